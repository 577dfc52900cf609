// How the trap service hands datagrams to its subscribers.
//
// A subscriber connects to the service's socket in the station's run
// directory (a Unix SOCK_SEQPACKET socket, so each message arrives whole and
// in order, and neither side can lose one silently). From then on the service
// sends it messages, each a Header followed, for a datagram, by the
// datagram's bytes exactly as they came in on the trap port. The subscriber
// sends nothing.
//
// Every message carries the service's counters as they stand when it is
// queued for the subscriber, so a subscriber can account for every datagram:
// what the kernel dropped at the trap port before the service could read it,
// and what the service dropped for this subscriber because it did not keep up.
// A status message (no datagram) comes right after connecting and whenever
// the subscriber's queue in the service has drained after drops.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace trapsvc {

// The service name under which the station knows the trap service.
inline constexpr const char* kServiceName = "SNMPTRAP";
// The port's service name in the services file, and its default.
inline constexpr const char* kTrapPortService = "snmp-trap";
inline constexpr int kDefaultTrapPort = 162;

// While it runs the service keeps its counters in the counter block
// (platform/counters) named kServiceName: datagrams read from the trap port,
// of those no SNMPv1 trap, dropped by the kernel at the port, and dropped
// for subscribers that fell behind.
enum CounterIndex : std::size_t { kReceivedCounter, kMalformedCounter, kPortDropsCounter, kSubscriberDropsCounter };
inline constexpr const char* kCounterNames[] = {"received", "malformed", "port_drops", "subscriber_drops"};

// <run directory>/snmptrap.sock
std::string SubscriptionSocketPath();

enum class MessageKind : std::uint16_t {
  kDatagram = 1,  // a datagram from the trap port follows the header
  kStatus = 2,    // counters only
};

inline constexpr std::uint32_t kMagic = 0x31525453;  // "STR1"

struct Counters {
  std::uint64_t received = 0;          // datagrams the service read from the trap port
  std::uint64_t port_drops = 0;        // datagrams the kernel dropped at the trap port
  std::uint64_t subscriber_drops = 0;  // datagrams dropped for this subscriber
};

struct Header {
  std::uint32_t magic = kMagic;
  MessageKind kind = MessageKind::kStatus;
  std::uint16_t sender_port = 0;  // host order
  in_addr sender{};               // network order
  std::uint32_t reserved = 0;
  Counters counters;
};
static_assert(sizeof(Header) == 40);

// The largest message: header and the largest UDP datagram.
inline constexpr std::size_t kMaxDatagram = 65535;
inline constexpr std::size_t kMaxMessage = sizeof(Header) + kMaxDatagram;

// Splits a received message into header and datagram. False for anything
// that is not a message of this protocol (wrong size, magic or kind, or a
// status message with bytes after its header).
bool ParseMessage(std::span<const std::uint8_t> message, Header* header, std::span<const std::uint8_t>* datagram);

}  // namespace trapsvc
