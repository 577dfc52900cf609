/*
 * Packs and unpacks the packets of the link between the manager and a process it started: a fixed
 * LinkHeader copied byte for byte, then the text. Encoding cuts the text to kMaxLinkText; decoding
 * accepts a packet only when magic, kind and length agree with its size.
 */
#include "platform/console/spm/link.h"

#include <cstring>

namespace spm {

std::vector<std::uint8_t> EncodeLinkMessage(const LinkMessage& message) {
  std::string_view text = message.text;
  // Cutting keeps the packet within kMaxLinkMessage, the most the decoder accepts; a 1500-byte
  // text goes out as its first 1024 bytes.
  if (text.size() > kMaxLinkText) text = text.substr(0, kMaxLinkText);
  LinkHeader header;
  header.kind = message.kind;
  header.code = message.code;
  header.length = static_cast<std::uint32_t>(text.size());
  std::vector<std::uint8_t> packet(sizeof header + text.size());
  std::memcpy(packet.data(), &header, sizeof header);
  if (!text.empty()) std::memcpy(packet.data() + sizeof header, text.data(), text.size());
  return packet;
}

bool DecodeLinkMessage(std::span<const std::uint8_t> packet, LinkMessage* message) {
  if (packet.size() < sizeof(LinkHeader) || packet.size() > kMaxLinkMessage) return false;
  LinkHeader header;
  // Copied rather than cast, since the packet's bytes need not be aligned for a LinkHeader.
  std::memcpy(&header, packet.data(), sizeof header);
  // The length must match exactly: a 16-byte header plus a 5-byte text is a 21-byte packet whose
  // length field is 5.
  if (header.magic != kLinkMagic || header.length != packet.size() - sizeof header) return false;
  switch (header.kind) {
    case LinkKind::kCommand:
      if (header.length != 0) return false;
      break;
    case LinkKind::kInitComplete:
    case LinkKind::kDone:
      break;
    default:
      return false;
  }
  message->kind = header.kind;
  message->code = header.code;
  message->text.assign(reinterpret_cast<const char*>(packet.data()) + sizeof header, header.length);
  return true;
}

}  // namespace spm
