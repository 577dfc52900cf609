/*
 * Tests the node table both directly and through the monitor that owns it. MakeNode is checked for
 * how it turns an interval and a time into a deadline, and for how it treats a missing interval,
 * 32-bit wrap and long names. Find is checked for its ASCII-only case folding and for taking the
 * first match. A seeded random run compares Find against a plain walk of the list. DeleteNode is
 * checked for removing only the first of two same-named nodes, logging misses and freeing stored
 * variables.
 */
#include "heartbeat/nodes/node_table.h"

#include <gtest/gtest.h>

#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "common/pet/pet_constants.h"
#include "heartbeat/nodes/node.h"
#include "heartbeat/nodes/node_list.h"
#include "heartbeat/nodes/nodes_monitor.h"
#include "nodes_test_support.h"
#include "platform/base/os.h"

namespace pulsewatch {
namespace {

using NodeTableTest = testing::NodesTest;

// Holds the table's lock only while copying the names in list order, so callers compare the names
// after the lock is released.
std::vector<std::string> Names(NodeTable& table) {
  NodeTable::Access held(table);
  std::vector<std::string> names;
  for (std::size_t i = 0; i < held.size(); ++i) names.push_back(held.At(i)->name);
  return names;
}

TEST(MakeNodeTest, IntervalSetsDeadlineOtherwiseTheIntervalIsMissing) {
  auto with = MakeNode("10.0.0.5", 120, 1000);
  EXPECT_EQ(with->name, "10.0.0.5");
  EXPECT_EQ(with->interval, 120);
  EXPECT_EQ(with->last_heartbeat, 1000);
  // The deadline is last_heartbeat plus interval: 1000 + 120 = 1120.
  EXPECT_EQ(with->deadline, 1120);
  EXPECT_FALSE(with->interval_missing);
  EXPECT_FALSE(with->lost || with->variables_stored || with->suppressed);
  EXPECT_EQ(with->samples, 0u);
  EXPECT_EQ(with->variables.len, 0u);

  // A zero or negative interval counts as missing: the interval is stored as 0 and there is no
  // deadline.
  for (std::int32_t interval : {0, -5}) {
    auto without = MakeNode("10.0.0.6", interval, 1000);
    EXPECT_EQ(without->interval, 0);
    EXPECT_EQ(without->deadline, 0);
    EXPECT_EQ(without->last_heartbeat, 1000);
    EXPECT_TRUE(without->interval_missing);
  }
  // 32-bit time arithmetic wraps instead of overflowing.
  EXPECT_EQ(MakeNode("n", 10, 0x7FFFFFFF)->deadline, static_cast<std::int32_t>(0x80000009u));
  EXPECT_EQ(MakeNode(std::string(70, 'a'), 1, 0)->name, std::string(63, 'a'));
}

TEST(NodeTableOrderTest, FindIsCaseInsensitiveAndTakesTheFirstMatch) {
  NodeTable table;
  NodeTable::Access held(table);
  Node* first = held.Append(MakeNode("host-A", 10, 0));
  Node* second = held.Append(MakeNode("HOST-a", 20, 0));
  held.Append(MakeNode("other", 30, 0));
  EXPECT_EQ(held.Find("host-a"), first);
  EXPECT_EQ(held.Find("HOST-A"), first);
  // Matching is on the whole name, so neither a prefix nor a longer name is found.
  EXPECT_EQ(held.Find("host-"), nullptr);
  EXPECT_EQ(held.Find("host-aa"), nullptr);
  // Remove takes the first match, "host-A", so the next Find reaches "HOST-a".
  ASSERT_TRUE(held.Remove("Host-A"));
  EXPECT_EQ(held.Find("host-a"), second);
  // Folding is ASCII only: bytes above 0x7F compare as they are.
  held.Append(MakeNode("\xC4", 1, 0));
  EXPECT_EQ(held.Find("\xE4"), nullptr);
}

// The table finds nodes by an index beside the list; after any run of
// appends, removals and clears, Find answers as a walk of the list would.
TEST(NodeTableOrderTest, FindAgreesWithAWalkOfTheListThroughAppendsRemovalsAndClears) {
  const char* const kNames[] = {"10.0.0.1", "10.0.0.2", "Host-A", "HOST-a", "host-b", "\xC4", "\xE4", ""};
  // The fixed seed makes every run take the same steps, so a step number in a failure message can
  // be reproduced.
  std::mt19937 random(20261216);
  NodeTable table;
  NodeTable::Access held(table);
  // The reference answer is a linear scan with SameName that returns the first match in list
  // order.
  auto walk = [&held](std::string_view name) -> Node* {
    for (std::size_t i = 0; i < held.size(); ++i) {
      if (SameName(held.At(i)->name, name)) return held.At(i);
    }
    return nullptr;
  };
  for (int step = 0; step < 5000; ++step) {
    const std::string name = kNames[random() % std::size(kNames)];
    // 45% of the steps append, 45% remove, 1% clear, and the rest only probe; after each step,
    // every name in kNames is probed.
    const unsigned op = random() % 100;
    if (op < 45) {
      held.Append(MakeNode(name, step, 0));
    } else if (op < 90) {
      const bool there = walk(name) != nullptr;
      // Remove must report success exactly when the walk finds a node of that name.
      ASSERT_EQ(held.Remove(name), there) << "step " << step;
    } else if (op == 99) {
      held.Clear();
    }
    for (const char* probe : kNames) ASSERT_EQ(held.Find(probe), walk(probe)) << "step " << step << " " << probe;
  }
  // A node removed by its own name leaves the next of that name findable.
  held.Clear();
  held.Append(MakeNode("node", 1, 0));
  held.Append(MakeNode("NODE", 2, 0));
  // The name passed to Remove is the found node's own field, and "NODE" (interval 2) must still be
  // found afterwards.
  ASSERT_TRUE(held.Remove(held.Find("node")->name));
  EXPECT_EQ(held.Find("node")->interval, 2);
}

TEST_F(NodeTableTest, DeleteNodeRemovesOnlyTheFirstOfTwoAndKeepsTheOrder) {
  os::FakeClock clock(1000000, 0);
  NodesMonitor monitor(NodeListPath());
  {
    NodeTable::Access held(monitor.table());
    held.Append(MakeNode("10.0.0.5", 60, 0));
    held.Append(MakeNode("10.0.0.7", 60, 0));
    held.Append(MakeNode("10.0.0.5", 90, 0));
    held.Append(MakeNode("10.0.0.8", 60, 0));
  }
  EXPECT_EQ(monitor.DeleteNode("10.0.0.5"), 1);
  EXPECT_EQ(Names(monitor.table()), (std::vector<std::string>{"10.0.0.7", "10.0.0.5", "10.0.0.8"}));
  {
    NodeTable::Access held(monitor.table());
    EXPECT_EQ(held.Find("10.0.0.5")->interval, 90);
  }
  EXPECT_TRUE(LogMessages().empty());

  EXPECT_EQ(monitor.DeleteNode("10.0.0.9"), 0);
  // A null name is refused with 0 and is logged as "(null)".
  EXPECT_EQ(monitor.DeleteNode(nullptr), 0);
  EXPECT_EQ(LogMessages(),
            (std::vector<std::string>{"Could not delete the node 10.0.0.9", "Could not delete the node (null)"}));
  EXPECT_EQ(Names(monitor.table()).size(), 3u);
}

TEST_F(NodeTableTest, DeleteNodeFreesTheStoredVariables) {
  NodesMonitor monitor(NodeListPath());
  {
    NodeTable::Access held(monitor.table());
    Node* node = held.Append(MakeNode("10.0.0.5", 60, 0));
    // A deep copy of a trap's bindings, as a node stores it; the leak checker
    // reports it if the removal forgets it.
    SnmpVarBind bind{};
    ASSERT_TRUE(snmp::OidFromText(sentravo::kPetEnterpriseText, &bind.name));
    bind.value.asnType = ASN_INTEGER;
    bind.value.asnValue.number = 7;
    SnmpVarBindList trap{&bind, 1};
    // The copy is deep, so the local OID is freed right away and the node owns its own bindings.
    ASSERT_EQ(SnmpUtilVarBindListCpy(&node->variables, &trap), SNMPAPI_NOERROR);
    SnmpUtilOidFree(&bind.name);
    node->variables_stored = true;
  }
  EXPECT_EQ(monitor.DeleteNode("10.0.0.5"), 1);
}

}  // namespace
}  // namespace pulsewatch
