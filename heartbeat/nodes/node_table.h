// The nodes in the order in which their machines were first seen or loaded,
// with the one lock that guards the table's membership and every node's
// fields. Names are not kept unique here: callers look up before appending.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "heartbeat/nodes/node.h"

namespace pulsewatch {

class NodeTable {
 public:
  // The node-table lock. Every method below REQUIRES it to be held by the
  // caller, so that a lookup and the append that follows it are one step and
  // no node is freed while another thread uses it.
  std::mutex& lock() { return mutex_; }

  // The first node whose name equals name without regard to ASCII letter
  // case, or null. The node stays valid while the lock is held.
  Node* Find(std::string_view name);

  // Appends node at the end; returns it.
  Node* Append(std::unique_ptr<Node> node);

  // Removes the first node found by Find(name) and frees it with its stored
  // variables; the others keep their order. False when there was none.
  bool Remove(std::string_view name);

  std::size_t size() const { return nodes_.size(); }
  // The index-th node in table order; REQUIRES index < size().
  Node* At(std::size_t index) { return nodes_[index].get(); }

  // Frees all nodes.
  void Clear() {
    first_.clear();
    nodes_.clear();
  }

 private:
  struct FoldedHash {
    std::size_t operator()(std::string_view name) const;
  };
  struct FoldedEqual {
    bool operator()(std::string_view a, std::string_view b) const;
  };

  std::mutex mutex_;
  std::vector<std::unique_ptr<Node>> nodes_;  // GUARDED_BY(mutex_)
  // The first node of each name in table order, so that a heartbeat finds
  // its node in one step however many machines are watched. The keys view
  // the nodes' own names, which do not change once a node is in the table.
  std::unordered_map<std::string_view, Node*, FoldedHash, FoldedEqual> first_;  // GUARDED_BY(mutex_)
};

// Compares two names as the original platform's _stricmp does for equality:
// ASCII letters without regard to case, never the locale.
bool SameName(std::string_view a, std::string_view b);

}  // namespace pulsewatch
