// The counters the suite's programs show the station while they run, each
// program in its counter block (platform/counters): the names and indices
// the writers use and the readers look for.
#pragma once

#include <cstddef>

namespace sentravo::stats {

// AlertIntake's: the datagrams the trap service handed it and of those no
// SNMPv1 trap; the traps of other enterprises; the heartbeat and presence
// traps taken by the heartbeat monitor; the PET traps decoded, those that
// could not be decoded, the formatted traps that went out and those that
// could not be sent; the datagrams the trap service dropped for the
// receiver and the traps dropped in its own queue.
inline constexpr char kReceiverBlock[] = "AlertIntake";
enum ReceiverCounter : std::size_t {
  kReceiverTraps,
  kReceiverMalformed,
  kReceiverForeign,
  kReceiverHeartbeats,
  kReceiverDecoded,
  kReceiverInvalid,
  kReceiverForwarded,
  kReceiverUnsent,
  kReceiverServiceDrops,
  kReceiverQueueDrops,
};
inline constexpr const char* kReceiverCounterNames[] = {
    "traps",   "malformed", "foreign", "heartbeats",    "decoded",
    "invalid", "forwarded", "unsent",  "service_drops", "queue_drops",
};

// PulseWatch's, inside AlertIntake: the machines it watches and how many of
// them are lost now.
inline constexpr char kMonitorBlock[] = "PulseWatch";
enum MonitorCounter : std::size_t { kMonitorNodesKnown, kMonitorNodesLost };
inline constexpr const char* kMonitorCounterNames[] = {"nodes_known", "nodes_lost"};

}  // namespace sentravo::stats
