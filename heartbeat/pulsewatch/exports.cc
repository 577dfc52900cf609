// The library's one monitor behind its exports.
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "common/channel/channel_names.h"
#include "common/log/log.h"
#include "common/stats/counter_names.h"
#include "heartbeat/channel/channel_forwarder.h"
#include "heartbeat/monitor/pulse_watch.h"
#include "heartbeat/nodes/node_list.h"
#include "heartbeat/pulsewatch/pulsewatch.h"
#include "platform/base/thread_annotations.h"
#include "platform/counters/counter_block.h"

#define PULSEWATCH_EXPORT __attribute__((visibility("default")))

namespace {

struct Monitor {
  Monitor()
      : forwarder(sentravo::kTrapCopiedTimeoutMs),
        watch(pulsewatch::NodeListPath(), &pulsewatch::DefaultHeartbeatSystem(), &forwarder) {}
  pulsewatch::ChannelForwarder forwarder;
  // The node counts as the station's other programs read them; none when
  // the block could not be made (logged). Outlives the watch, which tells it.
  std::unique_ptr<counters::CounterBlock> counters;
  pulsewatch::PulseWatch watch;
  HANDLE checker = INVALID_HANDLE_VALUE;
};

// Made before the node list is loaded, so that its first count is shown.
void ShowCounts(Monitor* monitor) {
  using namespace sentravo::stats;
  os::Status status;
  monitor->counters = counters::CounterBlock::Create(
      kMonitorBlock, std::vector<std::string>(std::begin(kMonitorCounterNames), std::end(kMonitorCounterNames)),
      &status);
  if (monitor->counters == nullptr) {
    WriteLog("PulseWatch : the node counts cannot be shown to the station (%s)", status.ToString().c_str());
    return;
  }
  monitor->watch.nodes().set_counts_observer([block = monitor->counters.get()](pulsewatch::NodeCounts counts) {
    block->Set(kMonitorNodesKnown, counts.known);
    block->Set(kMonitorNodesLost, counts.lost);
  });
}

// Init and Clear come from the receiver's service thread; the other exports
// from any thread. Each export holds the monitor while it runs, so Clear
// cannot free it under them.
sentravo::Mutex g_lifecycle;
std::shared_ptr<Monitor> g_monitor GUARDED_BY(g_lifecycle);

std::shared_ptr<Monitor> Current() {
  sentravo::MutexLock hold(g_lifecycle);
  return g_monitor;
}

}  // namespace

extern "C" {

PULSEWATCH_EXPORT HANDLE InitPulseWatch() {
  sentravo::MutexLock hold(g_lifecycle);
  if (g_monitor) return g_monitor->checker;
  OpenLog("PulseWatch.log");
  g_monitor = std::make_shared<Monitor>();
  ShowCounts(g_monitor.get());
  g_monitor->checker = g_monitor->watch.Init();
  return g_monitor->checker;
}

PULSEWATCH_EXPORT void ClearPulseWatch() {
  std::shared_ptr<Monitor> monitor;
  {
    sentravo::MutexLock hold(g_lifecycle);
    monitor = std::move(g_monitor);
  }
  if (!monitor) return;
  monitor->watch.Clear();
  monitor.reset();  // callers still inside an export keep it until they return
  CloseLog();
}

PULSEWATCH_EXPORT int CheckForEntityPresence(sentravo::PetTrap* trap) {
  auto monitor = Current();
  if (!monitor || trap == nullptr) return 0;
  return monitor->watch.CheckForEntityPresence(*trap);
}

PULSEWATCH_EXPORT int Refresh() {
  auto monitor = Current();
  return monitor ? monitor->watch.Refresh() : 0;
}

PULSEWATCH_EXPORT void UpdateTimeInterval(const char* name) {
  if (auto monitor = Current()) monitor->watch.UpdateTimeInterval(name);
}

PULSEWATCH_EXPORT DWORD SetPollInterval(DWORD milliseconds) {
  auto monitor = Current();
  return monitor ? monitor->watch.nodes().SetPollInterval(milliseconds) : 0;
}

PULSEWATCH_EXPORT DWORD SetNumRetries(DWORD retries) {
  auto monitor = Current();
  return monitor ? monitor->watch.nodes().SetNumRetries(retries) : 0;
}

PULSEWATCH_EXPORT int DeleteNode(const char* name) {
  auto monitor = Current();
  return monitor ? monitor->watch.nodes().DeleteNode(name) : 0;
}

}  // extern "C"
