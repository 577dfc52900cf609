// Named counter blocks: what a reader finds while the writer runs, after it
// has gone, and when a new run takes over a block a reader still holds.
#include "platform/counters/counter_block.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/base/os.h"
#include "platform/kobj/kobj.h"
#include "tests/support/station_fixture.h"

namespace counters {
namespace {

using sentravo::testing::StationTest;

class CounterBlockTest : public StationTest {
 protected:
  std::vector<CounterValue> Read(const std::string& name, bool* present) {
    std::vector<CounterValue> values;
    os::Status status = ReadCounterBlock(name, &values, present);
    EXPECT_TRUE(status.ok()) << status.ToString();
    return values;
  }
};

TEST_F(CounterBlockTest, ReadersSeeTheCountersWhileTheWriterHoldsTheBlock) {
  bool present = true;
  EXPECT_TRUE(Read("Receiver", &present).empty());
  EXPECT_FALSE(present);

  os::Status status;
  auto block = CounterBlock::Create("Receiver", {"decoded", "forwarded", "nodes_known"}, &status);
  ASSERT_NE(block, nullptr) << status.ToString();
  block->Add(0, 3);
  block->Add(1);
  block->Set(2, 7);
  block->Add(3);  // past the last counter: nothing
  std::vector<CounterValue> expected = {{"decoded", 3}, {"forwarded", 1}, {"nodes_known", 7}};
  EXPECT_EQ(Read("Receiver", &present), expected);
  EXPECT_TRUE(present);

  // Writers on several threads lose no count.
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) block->Add(1);
    });
  }
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(block->Get(1), 40001u);
  EXPECT_EQ(Read("Receiver", &present)[1].value, 40001u);

  // The program has gone: so has its block.
  block.reset();
  EXPECT_TRUE(Read("Receiver", &present).empty());
  EXPECT_FALSE(present);
}

// A reader that still holds the block of an earlier run (or its file left
// behind) does not carry that run's counts into the next.
TEST_F(CounterBlockTest, ANewRunTakesOverABlockStillHeldAndStartsFromZero) {
  os::Status status;
  auto first = CounterBlock::Create("SNMPTRAP", {"received", "malformed"}, &status);
  ASSERT_NE(first, nullptr) << status.ToString();
  first->Add(0, 42);
  HANDLE held = OpenFileMappingA(FILE_MAP_READ, FALSE, "SentravoCounters-SNMPTRAP");
  ASSERT_NE(held, nullptr);
  first.reset();

  auto second = CounterBlock::Create("SNMPTRAP", {"received", "malformed", "port_drops"}, &status);
  ASSERT_NE(second, nullptr) << status.ToString();
  CloseHandle(held);
  bool present = false;
  std::vector<CounterValue> expected = {{"received", 0}, {"malformed", 0}, {"port_drops", 0}};
  EXPECT_EQ(Read("SNMPTRAP", &present), expected);
  EXPECT_TRUE(present);
}

TEST_F(CounterBlockTest, RefusedNamesAndFailuresAreReported) {
  const std::string too_long(kMaxNameLength + 1, 'a');
  std::vector<std::string> too_many(kMaxCounters + 1, "c");
  struct Case {
    const char* what;
    std::string block;
    std::vector<std::string> counters;
  };
  const Case cases[] = {
      {"empty block name", "", {"a"}},
      {"block name with a dot", "a.b", {"a"}},
      {"block name with a slash", "../x", {"a"}},
      {"counter name too long", "Block", {too_long}},
      {"empty counter name", "Block", {""}},
      {"too many counters", "Block", too_many},
  };
  for (const Case& c : cases) {
    os::Status status;
    EXPECT_EQ(CounterBlock::Create(c.block, c.counters, &status), nullptr) << c.what;
    EXPECT_EQ(status.error(), EINVAL) << c.what;
  }

  // The memory cannot be had: the status says so, and nothing is left.
  os::Status status;
  os::FailNthCall(os::Call::fallocate, 1, ENOSPC);
  EXPECT_EQ(CounterBlock::Create("Block", {"a"}, &status), nullptr);
  EXPECT_FALSE(status.ok());
  EXPECT_NE(status.context().find("create counter block Block"), std::string::npos) << status.ToString();
  bool present = true;
  std::vector<CounterValue> values;
  EXPECT_TRUE(ReadCounterBlock("Block", &values, &present).ok());
  EXPECT_FALSE(present);

  // A failure to read a block that is there is no "not running".
  auto block = CounterBlock::Create("Block", {"a"}, &status);
  ASSERT_NE(block, nullptr);
  os::FailNthCall(os::Call::mmap, 1, ENOMEM);
  status = ReadCounterBlock("Block", &values, &present);
  EXPECT_FALSE(status.ok());
  EXPECT_FALSE(present);
}

}  // namespace
}  // namespace counters
