// What the heartbeat monitor owns of its nodes and settings: the node table
// with its lock, the node list file and the registry settings, with the
// operations offered to other callers (SetPollInterval, SetNumRetries,
// DeleteNode). One object per monitor; no globals.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "heartbeat/nodes/node_table.h"
#include "heartbeat/nodes/settings.h"
#include "platform/base/thread_annotations.h"
#include "platform/base/windef.h"

namespace pulsewatch {

// How many machines the monitor watches, and how many of them are lost.
struct NodeCounts {
  std::uint64_t known = 0;
  std::uint64_t lost = 0;
  bool operator==(const NodeCounts&) const = default;
};

class NodesMonitor {
 public:
  // list_path: the node list file (NodeListPath() for the station's).
  explicit NodesMonitor(std::string list_path);
  NodesMonitor(const NodesMonitor&) = delete;
  NodesMonitor& operator=(const NodesMonitor&) = delete;

  // Fills the table from the node list file (see LoadNodeList), and marks
  // lost the nodes the lost nodes' file beside it names (LoadLostList).
  // Returns 0 or errno of the node list.
  int LoadList();
  // Writes the table back, replacing the file whole or not at all (see
  // SaveNodeList), and the lost nodes' file beside it. Saves from several
  // threads follow one another, so the files always end with the latest
  // table. Returns 0 or errno.
  int SaveList();
  // Reads "Interval" and "Retries" from the registry (see Settings::Read).
  void ReadSettings() { settings_.Read(); }

  // The exported operations. Each returns what the export returns.
  DWORD SetPollInterval(DWORD ms) { return settings_.SetPollInterval(ms); }
  DWORD SetNumRetries(DWORD retries) { return settings_.SetNumRetries(retries); }
  // Under the node-table lock, removes and frees the first node of that name
  // (any letter case). Returns 1 when one was removed; otherwise logs "Could
  // not delete the node <name>" and returns 0.
  int DeleteNode(const char* name);

  // Counts the nodes and the lost ones and tells the observer. Called,
  // with the table held, by whatever changed the table's nodes or a node's
  // lost state (loading, adding, deleting, a loss, a return).
  void CountNodes(NodeTable::Access& held);
  NodeCounts counts() const { return {known_.load(), lost_.load()}; }
  // Told the counts at every change; set before the list is loaded.
  void set_counts_observer(std::function<void(NodeCounts)> observer) { observer_ = std::move(observer); }

  NodeTable& table() { return table_; }
  const Settings& settings() const { return settings_; }
  // The time new nodes are stamped with: seconds since 1970 on the platform's
  // wall clock (os::WallSeconds), as the C runtime's time() gives them.
  static std::int32_t Now();

 private:
  std::string list_path_;
  sentravo::Mutex save_mutex_;  // one save at a time: they share the new file's name
  NodeTable table_;
  Settings settings_;
  std::atomic<std::uint64_t> known_{0};
  std::atomic<std::uint64_t> lost_{0};
  std::function<void(NodeCounts)> observer_;
};

}  // namespace pulsewatch
