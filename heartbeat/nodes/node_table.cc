#include "heartbeat/nodes/node_table.h"

#include <algorithm>
#include <string>

#include "platform/base/ascii.h"

namespace pulsewatch {

bool SameName(std::string_view a, std::string_view b) { return ascii::EqualNoCase(a, b); }

std::size_t NodeTable::FoldedHash::operator()(std::string_view name) const {
  std::size_t hash = 14695981039346656037ull;  // FNV-1a over the folded bytes
  for (char c : name) {
    hash ^= static_cast<unsigned char>(ascii::Lower(c));
    hash *= 1099511628211ull;
  }
  return hash;
}

bool NodeTable::FoldedEqual::operator()(std::string_view a, std::string_view b) const { return SameName(a, b); }

Node* NodeTable::Find(std::string_view name) {
  auto it = first_.find(name);
  return it == first_.end() ? nullptr : it->second;
}

Node* NodeTable::Append(std::unique_ptr<Node> node) {
  Node* added = node.get();
  nodes_.push_back(std::move(node));
  first_.try_emplace(added->name, added);  // a name already there keeps its first node
  return added;
}

bool NodeTable::Remove(std::string_view name) {
  auto found = first_.find(name);
  if (found == first_.end()) return false;
  Node* gone = found->second;
  const std::string gone_name = gone->name;  // name may view the node freed below
  first_.erase(found);                       // before the node whose name the key views is freed
  auto it = std::find_if(nodes_.begin(), nodes_.end(), [gone](const auto& n) { return n.get() == gone; });
  it = nodes_.erase(it);
  // A later node of the same name is now the first of it.
  auto next = std::find_if(it, nodes_.end(), [&gone_name](const auto& n) { return SameName(n->name, gone_name); });
  if (next != nodes_.end()) first_.emplace((*next)->name, next->get());
  return true;
}

}  // namespace pulsewatch
