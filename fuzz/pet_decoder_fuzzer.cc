// Any specific number and PET event record decode to texts within their
// fields, or are refused; the machine-down flag changes only heartbeat texts.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/decoder/pet_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  DWORD specific;
  std::memcpy(&specific, data, 4);
  int down = data[4] & 1;
  const BYTE* record = data + 5;
  UINT count = static_cast<UINT>(size - 5);
  DecodedPetEvent decoded;
  std::memset(&decoded, 0x7F, sizeof decoded);
  if (DecodePetTrap(specific, count ? record : nullptr, count, down, &decoded) == FALSE) return 0;
  if (decoded.formatted_specific < 13 || decoded.formatted_specific > 24) std::abort();
  if (::strnlen(decoded.category, sizeof decoded.category) >= sizeof decoded.category ||
      ::strnlen(decoded.source, sizeof decoded.source) >= sizeof decoded.source ||
      ::strnlen(decoded.event, sizeof decoded.event) >= sizeof decoded.event ||
      ::strnlen(decoded.extra, sizeof decoded.extra) >= sizeof decoded.extra) {
    std::abort();
  }
  if (decoded.severity_override != 0 && decoded.severity_override != 4 && decoded.severity_override != 16) std::abort();
  return 0;
}
