// StationStats, the extension agent of the station's statistics: it serves
// what the trap service, AlertIntake, PulseWatch and the console's event
// stream count under the product's tree (sentravoStatistics of
// SENTRAVO-MIB), as SNMP managers ask the SNMP service.
//
// Each source's group has its state (object 1: running or notRunning) and
// its statistics; a source that does not run has no instance of them. The
// programs' counter blocks are read when asked, at most once a second
// apart, so an answer is never older than a second (kMaxAgeMs) and one walk
// sees one reading. ovtrapd is asked every second on a thread of the
// agent's own, so a console that is slow to answer never holds up a query.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "common/stats/station_statistics.h"
#include "platform/base/windef.h"
#include "platform/snmp/snmp.h"
#include "platform/snmpsvc/scalar_group.h"

namespace sentravo::statsagent {

// How old the counters served may be, and how often ovtrapd is asked.
inline constexpr std::uint64_t kMaxAgeMs = 1000;
inline constexpr std::uint64_t kConsolePollMs = 1000;

// Where the counters come from; tests give their own.
struct Readings {
  std::function<stats::SourceCounters(const char* block)> program = &stats::ReadProgramCounters;
  // Asked on the agent's thread; nullptr: the console is never asked.
  std::function<stats::SourceCounters()> console;
  // Milliseconds on a monotonic clock.
  std::function<std::uint64_t()> now_ms;
};
// The station's own: counter blocks, ovtrapd on its event socket, the
// platform's monotonic clock.
Readings StationReadings();

class StatisticsAgent {
 public:
  explicit StatisticsAgent(Readings readings);
  // Stops the console's thread.
  ~StatisticsAgent();
  StatisticsAgent(const StatisticsAgent&) = delete;
  StatisticsAgent& operator=(const StatisticsAgent&) = delete;

  // SnmpExtensionInit: no trap event; the view is the statistics'
  // identifier (it stays the agent's). Starts asking the console.
  BOOL Init(DWORD uptime_reference, HANDLE* trap_event, AsnObjectIdentifier* supported_view);
  // SnmpExtensionQuery: Get and GetNext of the statistics.
  BOOL Query(BYTE request_type, SnmpVarBindList* variables, AsnInteger32* error_status, AsnInteger32* error_index);
  // SnmpExtensionTrap: the agent gives no traps.
  BOOL Trap() { return FALSE; }

 private:
  // The counters of a source, read again when older than kMaxAgeMs.
  const stats::SourceCounters& Current(stats::Source source);
  bool ReadStatistic(const stats::Statistic& statistic, AsnAny* value);
  void AskConsole();

  Readings readings_;
  snmpsvc::ScalarGroup group_;
  // Queries come one at a time (the service holds the agent for each), so
  // the reading needs no lock of its own.
  stats::StationCounters current_;
  std::uint64_t read_at_ms_ = 0;
  bool read_once_ = false;

  std::mutex console_mutex_;
  std::condition_variable console_wake_;
  stats::SourceCounters console_;  // guarded by console_mutex_
  bool stopping_ = false;          // guarded by console_mutex_
  std::thread console_thread_;
};

}  // namespace sentravo::statsagent
