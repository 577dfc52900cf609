// How the clients' sessions talk to ovtrapd over its socket
// (console::EventSocket(), a Unix SOCK_SEQPACKET socket: each message
// arrives whole and in order).
//
// Every message is a Header followed by its payload:
//   client -> ovtrapd
//     kOpen    value: kOpen* flags; payload: entity name, NUL, filter text
//     kSend    command: the PDU type; value: kSendNoWait or 0; payload: the
//              event as an SNMPv1 trap message
//     kStatus  no payload
//   ovtrapd -> client
//     kOpened  value: 0 or an OVSNMP_ERR_* code; payload: the reason when refused
//     kSent    value: 0 or an OVSNMP_ERR_* code; payload: the reason when refused
//     kEvent   command: the PDU type; time_ms: when ovtrapd took it (wall
//              clock); dropped: events dropped for this session so far;
//              value and reserved: the event's number in ovtrapd's store
//              (low and high 32 bits; 0 when it could not be stored);
//              payload: the event as an SNMPv1 trap message
//     kStatusReply  payload: ovtrapd's counters, one "name value" per line
//     kDropped dropped: events dropped for this session so far; sent when the
//              events that waited for the session have gone out after drops
// A client sends kOpen first and waits for kOpened; events then come until
// it closes. A kSend is answered by one kSent once the event is stored and
// handed to the sessions; events may come in between. A kSend with
// kSendNoWait is answered only when it is refused: its sender goes on without
// waiting, and ovtrapd stores it with the events around it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace console::events {

inline constexpr std::uint32_t kWireMagic = 0x31564345;  // "ECV1"

enum class Kind : std::uint16_t {
  kOpen = 1,
  kOpened = 2,
  kSend = 3,
  kSent = 4,
  kEvent = 5,
  kStatus = 6,
  kStatusReply = 7,
  kDropped = 8,
};

// kOpen flags: a session that only sends takes no events.
inline constexpr std::uint32_t kOpenSendOnly = 1;
// kSend flags: the sender does not wait for the answer.
inline constexpr std::uint32_t kSendNoWait = 1;

struct Header {
  std::uint32_t magic = kWireMagic;
  Kind kind = Kind::kOpen;
  std::uint16_t command = 0;
  std::uint32_t value = 0;
  std::uint32_t reserved = 0;
  std::int64_t time_ms = 0;
  std::uint64_t dropped = 0;
};
static_assert(sizeof(Header) == 32);

// The store number an event message carries.
inline std::int64_t EventNumber(const Header& header) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(header.reserved) << 32) | header.value);
}
inline void SetEventNumber(Header* header, std::int64_t number) {
  header->value = static_cast<std::uint32_t>(static_cast<std::uint64_t>(number) & 0xFFFFFFFFu);
  header->reserved = static_cast<std::uint32_t>(static_cast<std::uint64_t>(number) >> 32);
}

// Header and the largest trap message.
inline constexpr std::size_t kMaxWireMessage = sizeof(Header) + 65536;

std::vector<std::uint8_t> BuildMessage(const Header& header, std::span<const std::uint8_t> payload);
// False for anything that is not a message of this protocol.
bool ParseMessage(std::span<const std::uint8_t> message, Header* header, std::span<const std::uint8_t>* payload);

}  // namespace console::events
