/*
 * Encodes and decodes the payload fields of the map session protocol and frames each message as a
 * fixed Header followed by its payload. Encoder appends raw fields to a growing buffer. Decoder
 * consumes a span from the front, and once a read runs short it stays failed. BuildMessage and
 * ParseMessage are the two ends of one message: the first copies a Header and the payload into one
 * buffer, and the second checks size, magic and kind before handing back a view of the payload.
 */
#include "platform/console/map/wire.h"

#include <cstring>

namespace console::map {

Encoder& Encoder::U32(std::uint32_t value) {
  // The value's own bytes are copied, so the field goes out in host byte order.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&value);
  bytes_.insert(bytes_.end(), bytes, bytes + sizeof value);
  return *this;
}

Encoder& Encoder::I32(std::int32_t value) { return U32(static_cast<std::uint32_t>(value)); }

Encoder& Encoder::Str(std::string_view text) {
  U32(static_cast<std::uint32_t>(text.size()));
  bytes_.insert(bytes_.end(), text.begin(), text.end());
  return *this;
}

std::uint32_t Decoder::U32() {
  std::uint32_t value = 0;
  // Once ok_ is false every later read fails as well, so a caller can read all fields and check
  // ok() once at the end.
  if (!ok_ || rest_.size() < sizeof value) {
    ok_ = false;
    return 0;
  }
  std::memcpy(&value, rest_.data(), sizeof value);
  rest_ = rest_.subspan(sizeof value);
  return value;
}

std::int32_t Decoder::I32() { return static_cast<std::int32_t>(U32()); }

std::string Decoder::Str() {
  std::uint32_t size = U32();
  // The claimed size is checked against what is left, so a bad count cannot read past the payload;
  // e.g. a count of 10 with 6 bytes left fails.
  if (!ok_ || rest_.size() < size) {
    ok_ = false;
    return {};
  }
  std::string text(reinterpret_cast<const char*>(rest_.data()), size);
  rest_ = rest_.subspan(size);
  return text;
}

std::vector<std::uint8_t> BuildMessage(Kind kind, std::uint32_t request, std::int32_t code,
                                       std::span<const std::uint8_t> payload) {
  Header header;
  header.kind = kind;
  header.request = request;
  header.code = code;
  std::vector<std::uint8_t> message(sizeof(Header) + payload.size());
  std::memcpy(message.data(), &header, sizeof(Header));
  if (!payload.empty()) std::memcpy(message.data() + sizeof(Header), payload.data(), payload.size());
  return message;
}

bool ParseMessage(std::span<const std::uint8_t> message, Header* header, std::span<const std::uint8_t>* payload) {
  // A message shorter than a Header or longer than kMaxSessionMessage is refused before anything
  // is copied.
  if (message.size() < sizeof(Header) || message.size() > kMaxSessionMessage) return false;
  std::memcpy(header, message.data(), sizeof(Header));
  if (header->magic != kSessionMagic) return false;
  // Only the listed kinds pass; any other number in the kind field refuses the message.
  switch (header->kind) {
    case Kind::kHello:
    case Kind::kGetMapInfo:
    case Kind::kGetSymbols:
    case Kind::kSetStatus:
    case Kind::kCallbacks:
    case Kind::kInvokeAction:
    case Kind::kBye:
    case Kind::kReply:
    case Kind::kAction:
    case Kind::kEndSession:
      break;
    default:
      return false;
  }
  *payload = message.subspan(sizeof(Header));
  return true;
}

}  // namespace console::map
