// Registration files are written by hand, and the manager's store is read
// back by every tool: whatever either holds, the reader refuses it with a
// line and a reason, or what it read writes out and reads back unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console/spm/lrf.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  spm::Registration registration;
  spm::LrfError error;
  if (spm::ParseLrf(text, "fuzz.lrf", &registration, &error)) {
    spm::Registration again;
    if (!spm::ParseLrf(spm::FormatLrf(registration), "fuzz.lrf", &again, &error)) std::abort();
    if (!(again == registration)) std::abort();
  } else if (error.reason.empty() || error.line < 0) {
    std::abort();  // a refusal always says why
  }
  std::vector<spm::Registration> store;
  if (spm::ParseStore(text, "store", &store, &error)) {
    std::vector<spm::Registration> again;
    if (!spm::ParseStore(spm::FormatStore(store), "store", &again, &error)) std::abort();
    if (again != store) std::abort();
  } else if (error.reason.empty()) {
    std::abort();
  }
  return 0;
}
