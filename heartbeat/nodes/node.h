// One machine whose card has sent heartbeat or presence traps.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/snmp/snmp.h"

namespace pulsewatch {

// Names are the machines' address texts; longer ones are cut.
inline constexpr std::size_t kMaxNodeNameLength = 63;

struct Node {
  Node() = default;
  // Frees the stored variable bindings with the node.
  ~Node();
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  std::string name;                 // at most kMaxNodeNameLength characters
  std::int32_t interval = 0;        // the card's heartbeat interval in seconds; 0 while missing
  std::int32_t last_heartbeat = 0;  // time() of the last heartbeat taken
  std::int32_t deadline = 0;        // last heartbeat + interval; 0 while the interval is missing
  bool lost = false;                // a heartbeat-lost event went out, no heartbeat since
  bool interval_missing = false;    // reading the card's interval failed; it may still be learned
  bool variables_stored = false;    // variables holds a copy of a trap's bindings
  bool suppressed = false;          // losses of this node are no longer reported
  SnmpVarBindList variables{};      // deep copy, owned by the node
  std::uint32_t samples = 0;        // heartbeats taken while the interval was missing
  bool short_gap_logged = false;    // heartbeats less than a minute apart were logged once
  // While the interval is missing, a heartbeat has the card read again off
  // the listening thread; the heartbeat is taken when the read ends, with
  // the time of the latest that came meanwhile.
  bool interval_read_pending = false;
  std::int32_t pending_heartbeat = 0;
};

// A new node: name (cut to kMaxNodeNameLength characters), last heartbeat =
// now; with interval above 0 the interval and deadline = now + interval
// (32-bit arithmetic, wrapping as the card's clock does), otherwise the
// interval is marked missing and interval and deadline stay 0.
std::unique_ptr<Node> MakeNode(std::string_view name, std::int32_t interval, std::int32_t now);

}  // namespace pulsewatch
