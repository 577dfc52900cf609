// The nodes in the order in which their machines were first seen or loaded,
// with the one lock that guards the table's membership and every node's
// fields: they are reached only through a NodeTable::Access, which holds it.
// Names are not kept unique here: callers look up before appending.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "heartbeat/nodes/node.h"
#include "platform/base/thread_annotations.h"

namespace pulsewatch {

class NodeTable {
 public:
  // The table while its lock is held: the only way to its nodes. Holding it
  // makes a lookup and the append that follows one step, and no node is
  // freed while another thread uses it. Nodes reached through it stay valid
  // while it lives.
  class SCOPED_CAPABILITY Access {
   public:
    explicit Access(NodeTable& table) ACQUIRE(table.mutex_) : table_(table), hold_(table.mutex_) {}
    ~Access() RELEASE() = default;
    Access(const Access&) = delete;
    Access& operator=(const Access&) = delete;

    // The first node whose name equals name without regard to ASCII letter
    // case, or null.
    Node* Find(std::string_view name) {
      table_.mutex_.AssertHeld();
      return table_.Find(name);
    }
    // Appends node at the end; returns it.
    Node* Append(std::unique_ptr<Node> node) {
      table_.mutex_.AssertHeld();
      return table_.Append(std::move(node));
    }
    // Removes the first node found by Find(name) and frees it with its
    // stored variables; the others keep their order. False when there was
    // none.
    bool Remove(std::string_view name) {
      table_.mutex_.AssertHeld();
      return table_.Remove(name);
    }
    std::size_t size() const {
      table_.mutex_.AssertHeld();
      return table_.size();
    }
    // The index-th node in table order; REQUIRES index < size().
    Node* At(std::size_t index) {
      table_.mutex_.AssertHeld();
      return table_.At(index);
    }
    // Frees all nodes.
    void Clear() {
      table_.mutex_.AssertHeld();
      table_.Clear();
    }

   private:
    // Each call tells the analysis that the table's lock is held: this
    // holds it from its making to its end.
    NodeTable& table_;
    sentravo::MutexLock hold_;
  };

 private:
  struct FoldedHash {
    std::size_t operator()(std::string_view name) const;
  };
  struct FoldedEqual {
    bool operator()(std::string_view a, std::string_view b) const;
  };

  // Reached through an Access only.
  Node* Find(std::string_view name) REQUIRES(mutex_);
  Node* Append(std::unique_ptr<Node> node) REQUIRES(mutex_);
  bool Remove(std::string_view name) REQUIRES(mutex_);
  std::size_t size() const REQUIRES(mutex_) { return nodes_.size(); }
  Node* At(std::size_t index) REQUIRES(mutex_) { return nodes_[index].get(); }
  void Clear() REQUIRES(mutex_) {
    first_.clear();
    nodes_.clear();
  }

  sentravo::Mutex mutex_;
  std::vector<std::unique_ptr<Node>> nodes_ GUARDED_BY(mutex_);
  // The first node of each name in table order, so that a heartbeat finds
  // its node in one step however many machines are watched. The keys view
  // the nodes' own names, which do not change once a node is in the table.
  std::unordered_map<std::string_view, Node*, FoldedHash, FoldedEqual> first_ GUARDED_BY(mutex_);
};

// Compares two names as the original platform's _stricmp does for equality:
// ASCII letters without regard to case, never the locale.
bool SameName(std::string_view a, std::string_view b);

}  // namespace pulsewatch
