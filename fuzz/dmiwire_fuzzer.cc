// What a client sends to the provider is outside input: any byte stream is
// cut into frames or refused, every frame is decoded or refused, and every
// request is answered with a response that encodes and decodes unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/dmi/mif.h"
#include "platform/dmi/provider.h"
#include "platform/dmi/wire.h"

namespace {

// A small machine with a plain group, a read-only attribute and a table.
constexpr const char* kMachine = R"(
Start Component
  Name = "Card"
  Start Group
    Name = "Alerts" Class = "Zorv|Alert Settings|001" ID = 73
    Start Attribute Name = "Interval" ID = 15 Access = Read-Write Type = Integer Value = 60 End Attribute
    Start Attribute Name = "Target" ID = 3 Access = Read-Write Type = OctetString(4) Value = "\0\0\0\0" End Attribute
    Start Attribute Name = "Model" ID = 1 Type = String(16) Value = "NIC" End Attribute
    Start Attribute Name = "Reset" ID = 2 Access = Write-Only Type = Integer End Attribute
  End Group
  Start Group
    Name = "Log" Class = "aZorv|Log|001" Key = 1, 2
    Start Attribute Name = "N" ID = 1 Type = Integer End Attribute
    Start Attribute Name = "S" ID = 2 Type = String(8) End Attribute
    Start Attribute Name = "When" ID = 3 Access = Read-Write Type = Date Value = "00000000000000.000000+000" End Attribute
  End Group
  Start Table Class = "aZorv|Log|001" ID = 3 {1, "a"} {2, "b"} {2, "c"} End Table
End Component
)";

dmi::Provider MakeProvider() {
  std::vector<dmi::Component> components;
  dmi::MifError error;
  if (!dmi::ParseMif(kMachine, "machine.mif", &components, &error)) std::abort();
  return dmi::Provider(std::move(components), "");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Each input starts from the same machine: writes of one input do not
  // leak into the next.
  static const dmi::Provider machine = MakeProvider();
  dmi::Provider provider = machine;
  std::string_view stream(reinterpret_cast<const char*>(data), size);
  while (!stream.empty()) {
    std::string_view payload;
    std::size_t used = 0;
    auto result = dmi::wire::ParseFrame(stream, dmi::wire::kMaxRequestBytes, &payload, &used);
    if (result != dmi::wire::FrameResult::kGood) break;
    if (used < dmi::wire::kFrameHeaderBytes + 1 || used > stream.size()) std::abort();
    stream.remove_prefix(used);

    dmi::wire::Request request;
    std::string why;
    if (!dmi::wire::DecodeRequest(payload, &request, &why)) {
      if (why.empty()) std::abort();  // a refusal always says why
      continue;
    }
    dmi::wire::Request again;
    if (!dmi::wire::DecodeRequest(dmi::wire::EncodeRequest(request), &again) || !(again == request)) std::abort();

    dmi::wire::Response response = provider.Handle(request);
    dmi::wire::Response back;
    if (!dmi::wire::DecodeResponse(dmi::wire::EncodeResponse(response), &back) || !(back == response)) std::abort();
  }
  return 0;
}
