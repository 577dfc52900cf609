// The station's statistics: what the trap service, AlertIntake, PulseWatch
// and the console's event stream (ovtrapd) count, read as they stand now.
// The three programs of the station show their counters in counter blocks
// (counter_names.h); ovtrapd tells its counters when asked on its event
// socket. The table below names each statistic as SENTRAVO-MIB and
// "stationctl status --json" name it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/stats/counter_names.h"
#include "platform/console/events/link.h"
#include "platform/trapsvc/protocol.h"

namespace sentravo::stats {

enum class Source : std::size_t { kTrapService, kReceiver, kHeartbeatMonitor, kConsole };
inline constexpr std::size_t kSourceCount = 4;

// A source's group under the statistics' identifier (sentravoStatistics.
// group): object 1 tells whether the source runs, the others are its
// statistics.
struct SourceInfo {
  Source source;
  std::uint32_t group;
  const char* key;         // in stationctl's status
  const char* block;       // its counter block; nullptr: asked of ovtrapd
  const char* mib_name;    // the group
  const char* state_name;  // its object 1
};
inline constexpr SourceInfo kSources[] = {
    {Source::kTrapService, 1, "trap_service", trapsvc::kServiceName, "sentravoTrapServiceStats",
     "sentravoTrapServiceState"},
    {Source::kReceiver, 2, "receiver", kReceiverBlock, "sentravoReceiverStats", "sentravoReceiverState"},
    {Source::kHeartbeatMonitor, 3, "heartbeat_monitor", kMonitorBlock, "sentravoMonitorStats", "sentravoMonitorState"},
    {Source::kConsole, 4, "console", nullptr, "sentravoConsoleStats", "sentravoConsoleState"},
};
static_assert(std::size(kSources) == kSourceCount);

// The value of a state object.
inline constexpr std::int32_t kStateRunning = 1;
inline constexpr std::int32_t kStateNotRunning = 2;

enum class Kind { kCounter, kGauge };

struct Statistic {
  Source source;
  std::uint32_t item;   // sentravoStatistics.group.item, its instance .0
  const char* counter;  // as the source names it
  const char* key;      // in stationctl's status
  const char* mib_name;
  Kind kind;
};
// In identifier order.
inline constexpr Statistic kStatistics[] = {
    {Source::kTrapService, 2, "received", "received", "sentravoTrapsReceived", Kind::kCounter},
    {Source::kTrapService, 3, "malformed", "malformed", "sentravoTrapsMalformed", Kind::kCounter},
    {Source::kTrapService, 4, "port_drops", "port_drops", "sentravoTrapPortDrops", Kind::kCounter},
    {Source::kTrapService, 5, "subscriber_drops", "subscriber_drops", "sentravoTrapSubscriberDrops", Kind::kCounter},
    {Source::kReceiver, 2, "traps", "traps", "sentravoReceiverTraps", Kind::kCounter},
    {Source::kReceiver, 3, "malformed", "malformed", "sentravoReceiverMalformed", Kind::kCounter},
    {Source::kReceiver, 4, "foreign", "foreign", "sentravoReceiverForeign", Kind::kCounter},
    {Source::kReceiver, 5, "heartbeats", "heartbeats", "sentravoReceiverHeartbeats", Kind::kCounter},
    {Source::kReceiver, 6, "decoded", "decoded", "sentravoReceiverDecoded", Kind::kCounter},
    {Source::kReceiver, 7, "invalid", "invalid", "sentravoReceiverInvalid", Kind::kCounter},
    {Source::kReceiver, 8, "forwarded", "forwarded", "sentravoReceiverForwarded", Kind::kCounter},
    {Source::kReceiver, 9, "unsent", "unsent", "sentravoReceiverUnsent", Kind::kCounter},
    {Source::kReceiver, 10, "service_drops", "service_drops", "sentravoReceiverServiceDrops", Kind::kCounter},
    {Source::kReceiver, 11, "queue_drops", "queue_drops", "sentravoReceiverQueueDrops", Kind::kCounter},
    {Source::kHeartbeatMonitor, 2, "nodes_known", "nodes_known", "sentravoNodesKnown", Kind::kGauge},
    {Source::kHeartbeatMonitor, 3, "nodes_lost", "nodes_lost", "sentravoNodesLost", Kind::kGauge},
    {Source::kConsole, 2, "datagrams", "datagrams", "sentravoConsoleDatagrams", Kind::kCounter},
    {Source::kConsole, 3, "undecodable", "malformed", "sentravoConsoleMalformed", Kind::kCounter},
    {Source::kConsole, 4, "service_drops", "service_drops", "sentravoConsoleServiceDrops", Kind::kCounter},
    {Source::kConsole, 5, "stored", "stored", "sentravoConsoleStored", Kind::kCounter},
    {Source::kConsole, 6, "store_failures", "store_failures", "sentravoConsoleStoreFailures", Kind::kCounter},
    {Source::kConsole, 7, "session_drops", "queue_drops", "sentravoConsoleQueueDrops", Kind::kCounter},
    {Source::kConsole, 8, "sessions", "sessions", "sentravoConsoleSessions", Kind::kGauge},
};

const SourceInfo& InfoOf(Source source);

// One source's counters as read.
struct SourceCounters {
  bool running = false;
  std::vector<std::pair<std::string, std::uint64_t>> values;
  // Why the counters of a source that runs could not be read (then it
  // counts as not running); empty otherwise.
  std::string error;

  // The value of the counter of that name, if the source gave one.
  std::optional<std::uint64_t> Find(const std::string& name) const;
};
using StationCounters = std::array<SourceCounters, kSourceCount>;

// The counters of the program whose counter block that is.
SourceCounters ReadProgramCounters(const char* block);

// ovtrapd's counters from its status text: one "name value" line each
// (other lines, such as those of its sessions, are skipped).
SourceCounters ParseConsoleStatus(const std::string& text);

// Asks ovtrapd for its counters on a link kept open between questions (and
// opened again when ovtrapd has gone). Not running when it cannot be
// reached. One question at a time: not for several threads at once.
class ConsoleReader {
 public:
  SourceCounters Read();

 private:
  console::events::Link link_;
};

// Every source's counters now (ovtrapd asked on a link of its own).
StationCounters ReadStationCounters();

}  // namespace sentravo::stats
