/*
 * Serves the station's statistics as one scalar group. Scalars gives each source a getter for its
 * state and each statistic a getter for its count, and the constructor binds both kinds to this
 * agent, so group_ answers Get and GetNext through Current and ReadStatistic. Current reads every
 * program's counter block again once kMaxAgeMs has passed, and takes the console's counters from
 * console_. AskConsole refreshes console_ on the agent's own thread under console_mutex_. Init
 * starts that thread at most once, and the destructor sets stopping_, wakes the thread and joins
 * it.
 */
#include "emitters/statsagent/statistics_agent.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <limits>

#include "common/pet/pet_constants.h"
#include "platform/base/os.h"

namespace sentravo::statsagent {

namespace {

using stats::Kind;
using stats::Source;

std::size_t Index(Source source) { return static_cast<std::size_t>(source); }

std::vector<snmpsvc::ScalarGroup::Scalar> Scalars(
    const std::function<bool(const stats::SourceInfo&, AsnAny*)>& state,
    const std::function<bool(const stats::Statistic&, AsnAny*)>& statistic) {
  std::vector<snmpsvc::ScalarGroup::Scalar> scalars;
  for (const stats::SourceInfo& info : stats::kSources) {
    // Each getter holds a reference to its element of stats::kSources or stats::kStatistics, so
    // those elements must stay in place for as long as the group lives.
    scalars.push_back({{info.group, 1}, [&info, state](AsnAny* value) { return state(info, value); }});
  }
  for (const stats::Statistic& s : stats::kStatistics) {
    scalars.push_back(
        {{stats::InfoOf(s.source).group, s.item}, [&s, statistic](AsnAny* value) { return statistic(s, value); }});
  }
  return scalars;
}

}  // namespace

Readings StationReadings() {
  Readings readings;
  auto console = std::make_shared<stats::ConsoleReader>();
  // The reader sits behind a shared_ptr, so every copy of this std::function shares one reader.
  readings.console = [console] { return console->Read(); };
  readings.now_ms = [] { return os::MonotonicMs(); };
  return readings;
}

// The lambdas capture this while members are still being built; they run only when group_ answers
// a query.
StatisticsAgent::StatisticsAgent(Readings readings)
    : readings_(std::move(readings)),
      group_("statistics", std::vector<UINT>(std::begin(kStatisticsOid), std::end(kStatisticsOid)),
             Scalars(
                 [this](const stats::SourceInfo& info, AsnAny* value) {
                   *value = snmpsvc::IntegerValue(Current(info.source).running ? stats::kStateRunning
                                                                               : stats::kStateNotRunning);
                   return true;
                 },
                 [this](const stats::Statistic& s, AsnAny* value) { return ReadStatistic(s, value); })) {}

StatisticsAgent::~StatisticsAgent() {
  {
    std::lock_guard<std::mutex> hold(console_mutex_);
    stopping_ = true;
  }
  console_wake_.notify_all();
  if (console_thread_.joinable()) console_thread_.join();
}

BOOL StatisticsAgent::Init(DWORD /*uptime_reference*/, HANDLE* trap_event, AsnObjectIdentifier* supported_view) {
  *trap_event = nullptr;
  *supported_view = group_.view();
  // The joinable check keeps a second Init from assigning to a running std::thread, which would
  // call std::terminate.
  if (readings_.console && !console_thread_.joinable()) console_thread_ = std::thread([this] { AskConsole(); });
  return TRUE;
}

void StatisticsAgent::AskConsole() {
  std::unique_lock<std::mutex> hold(console_mutex_);
  while (!stopping_) {
    // The lock is dropped around the console read, so a slow console never blocks Current or the
    // destructor on console_mutex_.
    hold.unlock();
    stats::SourceCounters counters = readings_.console();
    hold.lock();
    console_ = std::move(counters);
    // The predicate makes the wait end as soon as the destructor sets stopping_; otherwise the
    // console is read again after kConsolePollMs.
    console_wake_.wait_for(hold, std::chrono::milliseconds(kConsolePollMs), [this] { return stopping_; });
  }
}

BOOL StatisticsAgent::Query(BYTE request_type, SnmpVarBindList* variables, AsnInteger32* error_status,
                            AsnInteger32* error_index) {
  return group_.Query(request_type, variables, error_status, error_index);
}

const stats::SourceCounters& StatisticsAgent::Current(Source source) {
  const std::uint64_t now = readings_.now_ms();
  // read_once_ forces the first read even though read_at_ms_ starts at 0. For example, a read at
  // 5000 is reused by a query at 5999, and a query at 6000 reads again.
  if (!read_once_ || now - read_at_ms_ >= kMaxAgeMs) {
    for (const stats::SourceInfo& info : stats::kSources) {
      // A source without a counter block keeps its slot here; the console's slot is filled from
      // console_ below.
      if (info.block != nullptr) current_[Index(info.source)] = readings_.program(info.block);
    }
    std::lock_guard<std::mutex> hold(console_mutex_);
    current_[Index(Source::kConsole)] = console_;
    read_at_ms_ = now;
    read_once_ = true;
  }
  return current_[Index(source)];
}

bool StatisticsAgent::ReadStatistic(const stats::Statistic& statistic, AsnAny* value) {
  const stats::SourceCounters& counters = Current(statistic.source);
  if (!counters.running) return true;  // no instance while its source does not run
  std::optional<std::uint64_t> count = counters.Find(statistic.counter);
  // A counter missing from the block also leaves *value untouched, just like a source that does
  // not run.
  if (!count) return true;
  // A count of 5,000,000,000 is served as 705032704 by a counter and as 4294967295 by a gauge,
  // which saturates instead of wrapping.
  if (statistic.kind == Kind::kCounter) {
    // A Counter32 wraps as the count passes 2^32.
    *value = snmpsvc::CounterValue(static_cast<std::uint32_t>(*count));
  } else {
    *value = snmpsvc::GaugeValue(
        static_cast<std::uint32_t>(std::min<std::uint64_t>(*count, std::numeric_limits<std::uint32_t>::max())));
  }
  return true;
}

}  // namespace sentravo::statsagent
