// The field registration file is edited by hand: whatever it holds, reading
// it either refuses it with a line and a reason, or gives fields that write
// out and read back unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console/objdb/fieldfile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<console::FieldDecl> fields;
  console::FieldFileError error;
  if (!console::ParseFieldFile(text, &fields, &error)) {
    if (error.line < 1 || error.reason.empty()) std::abort();  // a refusal names its line and reason
    return 0;
  }
  std::string written = console::FormatFieldFile(fields);
  std::vector<console::FieldDecl> again;
  if (!console::ParseFieldFile(written, &again, &error)) std::abort();  // we wrote what we cannot read
  if (console::FormatFieldFile(again) != written) std::abort();         // the round trip changed something
  return 0;
}
