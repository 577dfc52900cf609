/*
 * Packs a Header and its payload into one message by copying raw bytes, and checks incoming
 * messages. ParseMessage refuses a message that is too short, longer than kMaxWireMessage, has the
 * wrong magic or carries an unknown kind.
 */
#include "platform/console/events/wire.h"

#include <cstring>

namespace console::events {

std::vector<std::uint8_t> BuildMessage(const Header& header, std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> message(sizeof(Header) + payload.size());
  std::memcpy(message.data(), &header, sizeof(Header));
  if (!payload.empty()) std::memcpy(message.data() + sizeof(Header), payload.data(), payload.size());
  return message;
}

// The payload set here points into message, so it is valid only while that buffer lives.
bool ParseMessage(std::span<const std::uint8_t> message, Header* header, std::span<const std::uint8_t>* payload) {
  if (message.size() < sizeof(Header) || message.size() > kMaxWireMessage) return false;
  std::memcpy(header, message.data(), sizeof(Header));
  if (header->magic != kWireMagic) return false;
  if (header->kind < Kind::kOpen || header->kind > Kind::kDropped) return false;
  *payload = message.subspan(sizeof(Header));
  return true;
}

}  // namespace console::events
