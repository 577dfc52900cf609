#include "heartbeat/nodes/nodes_monitor.h"

#include <ctime>

#include "common/log/log.h"
#include "heartbeat/nodes/node_list.h"

namespace pulsewatch {

NodesMonitor::NodesMonitor(std::string list_path, Clock clock)
    : list_path_(std::move(list_path)), clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return static_cast<std::int32_t>(std::time(nullptr)); };
}

int NodesMonitor::LoadList() { return LoadNodeList(list_path_, clock_(), &table_); }

int NodesMonitor::SaveList() {
  sentravo::MutexLock one_at_a_time(save_mutex_);
  return SaveNodeList(list_path_, &table_);
}

int NodesMonitor::DeleteNode(const char* name) {
  if (name != nullptr) {
    NodeTable::Access held(table_);
    if (held.Remove(name)) return 1;
  }
  WriteLog("Could not delete the node %s", name != nullptr ? name : "(null)");
  return 0;
}

}  // namespace pulsewatch
