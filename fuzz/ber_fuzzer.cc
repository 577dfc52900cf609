// Any datagram either decodes as an SNMPv1 trap or is refused with a reason
// that points inside it. What decodes encodes again (a message that fitted a
// datagram still fits), decodes to the same trap, and encodes to the same
// bytes the second time.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "platform/snmpber/ber.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  snmpber::TrapMessage first;
  snmpber::BerStatus status = snmpber::DecodeTrapMessage(std::span<const BYTE>(data, size), &first);
  if (!status.ok()) {
    if (status.offset > size || status.detail.empty()) std::abort();
    if (first.variables.list != nullptr || first.enterprise.ids != nullptr || first.community.stream != nullptr) {
      std::abort();
    }
    return 0;
  }
  std::vector<BYTE> encoded;
  status = snmpber::EncodeTrapMessage(first, &encoded);
  if (!status.ok()) {
    if (status.error == snmpber::BerError::kMessageTooLarge && size > snmpber::kMaxMessageSize) return 0;
    std::abort();
  }
  if (encoded.size() > size) std::abort();  // the shortest forms never grow a message
  snmpber::TrapMessage second;
  if (!snmpber::DecodeTrapMessage(encoded, &second).ok()) std::abort();
  if (!snmpber::SameTrap(first, second)) std::abort();
  std::vector<BYTE> again;
  if (!snmpber::EncodeTrapMessage(second, &again).ok() || again != encoded) std::abort();
  return 0;
}
