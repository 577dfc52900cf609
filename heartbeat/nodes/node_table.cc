#include "heartbeat/nodes/node_table.h"

#include <algorithm>

#include "platform/base/ascii.h"

namespace pulsewatch {
namespace {

auto FindIn(std::vector<std::unique_ptr<Node>>& nodes, std::string_view name) {
  return std::find_if(nodes.begin(), nodes.end(), [name](const auto& n) { return SameName(n->name, name); });
}

}  // namespace

bool SameName(std::string_view a, std::string_view b) {
  return ascii::EqualNoCase(a, b);
}

Node* NodeTable::Find(std::string_view name) {
  auto it = FindIn(nodes_, name);
  return it == nodes_.end() ? nullptr : it->get();
}

Node* NodeTable::Append(std::unique_ptr<Node> node) {
  nodes_.push_back(std::move(node));
  return nodes_.back().get();
}

bool NodeTable::Remove(std::string_view name) {
  auto it = FindIn(nodes_, name);
  if (it == nodes_.end()) return false;
  nodes_.erase(it);
  return true;
}

}  // namespace pulsewatch
