/*
 * Ties the node table to its saved files: LoadList fills it from the node list and then marks the
 * lost nodes, SaveList writes both files one save at a time, and each load or removal recounts
 * known and lost nodes and passes the counts to the observer.
 */
#include "heartbeat/nodes/nodes_monitor.h"

#include "common/log/log.h"
#include "heartbeat/nodes/node_list.h"
#include "platform/base/os.h"

namespace pulsewatch {

NodesMonitor::NodesMonitor(std::string list_path) : list_path_(std::move(list_path)) {}

std::int32_t NodesMonitor::Now() { return static_cast<std::int32_t>(os::WallSeconds()); }

int NodesMonitor::LoadList() {
  const int err = LoadNodeList(list_path_, Now(), &table_);
  // Must run after the list is loaded, since it only marks nodes already in the table; its error
  // is not returned.
  LoadLostList(LostListPath(list_path_), &table_);
  NodeTable::Access held(table_);
  CountNodes(held);
  return err;
}

void NodesMonitor::CountNodes(NodeTable::Access& held) {
  NodeCounts counts;
  counts.known = held.size();
  for (std::size_t i = 0; i < held.size(); ++i) counts.lost += held.At(i)->lost ? 1 : 0;
  known_ = counts.known;
  lost_ = counts.lost;
  if (observer_) observer_(counts);
}

int NodesMonitor::SaveList() {
  sentravo::MutexLock one_at_a_time(save_mutex_);
  // Where the list cannot be saved (logged once), neither can the file beside it.
  const int err = SaveNodeList(list_path_, &table_);
  return err != 0 ? err : SaveLostList(LostListPath(list_path_), &table_);
}

int NodesMonitor::DeleteNode(const char* name) {
  if (name != nullptr) {
    NodeTable::Access held(table_);
    if (held.Remove(name)) {
      CountNodes(held);
      return 1;
    }
  }
  WriteLog("Could not delete the node %s", name != nullptr ? name : "(null)");
  return 0;
}

}  // namespace pulsewatch
