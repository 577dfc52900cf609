/*
 * Makes the nodes the table holds, and frees the variable bindings each one owns when the node
 * goes.
 */
#include "heartbeat/nodes/node.h"

namespace pulsewatch {

Node::~Node() { SnmpUtilVarBindListFree(&variables); }

std::unique_ptr<Node> MakeNode(std::string_view name, std::int32_t interval, std::int32_t now) {
  auto node = std::make_unique<Node>();
  node->name = std::string(name.substr(0, kMaxNodeNameLength));
  node->last_heartbeat = now;
  if (interval > 0) {
    node->interval = interval;
    // The unsigned sum wraps: now 2147483000 plus interval 1000 gives deadline -2147483296.
    node->deadline = static_cast<std::int32_t>(static_cast<std::uint32_t>(now) + static_cast<std::uint32_t>(interval));
  } else {
    node->interval_missing = true;
  }
  return node;
}

}  // namespace pulsewatch
