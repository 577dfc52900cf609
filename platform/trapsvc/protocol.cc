/*
 * Splits subscription-protocol messages into header and payload, checking the size, copying the
 * header out, and validating magic and kind.
 */
#include "platform/trapsvc/protocol.h"

#include <cstring>

#include "platform/station/station.h"

namespace trapsvc {

std::string SubscriptionSocketPath() { return station::JoinPath(station::RunDir(), "snmptrap.sock"); }

bool ParseMessage(std::span<const std::uint8_t> message, Header* header, std::span<const std::uint8_t>* datagram) {
  if (message.size() < sizeof(Header) || message.size() > kMaxMessage) return false;
  // Copied rather than cast, because the message bytes need not be aligned for Header.
  std::memcpy(header, message.data(), sizeof(Header));
  if (header->magic != kMagic) return false;
  *datagram = message.subspan(sizeof(Header));
  switch (header->kind) {
    case MessageKind::kDatagram:
      return true;
    case MessageKind::kStatus:
      return datagram->empty();
  }
  // Any other kind value read from the wire is rejected.
  return false;
}

}  // namespace trapsvc
