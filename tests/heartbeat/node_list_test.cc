#include "heartbeat/nodes/node_list.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include "heartbeat/nodes/nodes_monitor.h"
#include "nodes_test_support.h"
#include "platform/base/os.h"

namespace pulsewatch {
namespace {

using sentravo::testing::ReadFile;
using sentravo::testing::WriteFile;

constexpr std::int32_t kNow = 1700000000;

// One record as it lies on disk before text mode: the name NUL-filled to 64
// bytes and the interval little-endian.
std::string Record(const std::string& name, std::uint32_t interval) {
  std::string record = name;
  record.resize(64, '\0');
  for (int i = 0; i < 4; ++i) record.push_back(static_cast<char>(interval >> (8 * i)));
  return record;
}

class NodeListTest : public testing::NodesTest {
 protected:
  void TearDown() override {
    os::ResetForTests();
    NodesTest::TearDown();
  }

  void Add(const std::string& name, std::int32_t interval) {
    NodeTable::Access held(monitor_.table());
    held.Append(MakeNode(name, interval, 1000));
  }

  struct Loaded {
    std::string name;
    std::int32_t interval;
    bool interval_missing;
    bool operator==(const Loaded&) const = default;
  };
  // Loads the station's list into a fresh monitor.
  std::vector<Loaded> LoadFresh(int* result = nullptr) {
    NodesMonitor fresh(NodeListPath());
    int rc = fresh.LoadList();
    if (result != nullptr) *result = rc;
    std::vector<Loaded> nodes;
    NodeTable::Access held(fresh.table());
    for (std::size_t i = 0; i < held.size(); ++i) {
      const Node& n = *held.At(i);
      EXPECT_EQ(n.last_heartbeat, kNow);
      EXPECT_EQ(n.deadline, n.interval_missing ? 0 : kNow + n.interval);
      nodes.push_back({n.name, n.interval, n.interval_missing});
    }
    return nodes;
  }

  os::FakeClock clock_{1000000, kNow};  // new nodes are stamped kNow
  NodesMonitor monitor_{NodeListPath()};
};

TEST_F(NodeListTest, TheListLiesInTheWindowsDirectory) {
  EXPECT_EQ(NodeListPath(), root_.path() + "/Windows/Nodes.lst");
}

TEST_F(NodeListTest, MissingListLogsOneLineAndLeavesTheTableEmpty) {
  int rc = 0;
  EXPECT_TRUE(LoadFresh(&rc).empty());
  EXPECT_EQ(rc, ENOENT);
  EXPECT_EQ(LogMessages(), std::vector<std::string>{"PulseWatch : Could not open Nodes list file to read"});
}

TEST_F(NodeListTest, TwoNodesAreSavedAs136BytesAndLoadBackTheSame) {
  Add("10.0.0.5", 120);
  Add("10.0.0.6", 0);
  ASSERT_EQ(monitor_.SaveList(), 0);
  EXPECT_EQ(ReadFile(NodeListPath()), Record("10.0.0.5", 120) + Record("10.0.0.6", 0));
  EXPECT_EQ(LoadFresh(), (std::vector<Loaded>{{"10.0.0.5", 120, false}, {"10.0.0.6", 0, true}}));
  EXPECT_TRUE(LogMessages().empty());
}

TEST_F(NodeListTest, LineFeedByteInAnIntervalGetsACarriageReturnOnDiskAndLoadsBack) {
  Add("10.0.0.5", 10);
  Add("10.0.0.6", 0x0A0A);
  ASSERT_EQ(monitor_.SaveList(), 0);
  std::string disk = ReadFile(NodeListPath());
  ASSERT_EQ(disk.size(), 68u + 1 + 68 + 2);
  EXPECT_EQ(disk.substr(64, 5), std::string("\r\n\0\0\0", 5));
  EXPECT_EQ(LoadFresh(), (std::vector<Loaded>{{"10.0.0.5", 10, false}, {"10.0.0.6", 0x0A0A, false}}));
}

TEST_F(NodeListTest, EndOfTextByteInAnIntervalLoadsAndSavesBackByteForByte) {
  // 6,660 s (0x1A04, a 111-minute heartbeat) holds the byte text mode takes
  // for the end of the file; the list is read to its real end all the same,
  // so no machine after it is forgotten by the next save.
  const std::string disk = Record("10.0.0.5", 60) + Record("10.0.0.6", 6660) + Record("10.0.0.7", 60);
  ASSERT_TRUE(WriteFile(NodeListPath(), disk));
  ASSERT_EQ(monitor_.LoadList(), 0);
  ASSERT_EQ(monitor_.SaveList(), 0);
  EXPECT_EQ(ReadFile(NodeListPath()), disk);
  EXPECT_EQ(LoadFresh(),
            (std::vector<Loaded>{{"10.0.0.5", 60, false}, {"10.0.0.6", 6660, false}, {"10.0.0.7", 60, false}}));
  EXPECT_TRUE(LogMessages().empty());
}

TEST_F(NodeListTest, ShortLastRecordIsDropped) {
  ASSERT_TRUE(WriteFile(NodeListPath(), Record("10.0.0.8", 30) + Record("10.0.0.9", 30).substr(0, 67)));
  EXPECT_EQ(LoadFresh(), (std::vector<Loaded>{{"10.0.0.8", 30, false}}));
}

TEST_F(NodeListTest, RecordBytesAreReadAsWrittenByOtherPrograms) {
  std::string no_nul(64, 'n');
  // A CR LF pair inside a record counts as one byte; a lone CR as itself.
  std::string crlf = Record("10.0.0.5", 0x0A);
  crlf.insert(64, "\r");
  ASSERT_TRUE(WriteFile(NodeListPath(), no_nul + std::string("\x3C\0\0\0", 4) + crlf + Record("a\rb", 0x0D)));
  EXPECT_EQ(LoadFresh(), (std::vector<Loaded>{
                             {std::string(63, 'n'), 60, false},  // no NUL within 64 bytes: cut to 63
                             {"10.0.0.5", 10, false},
                             {"a\rb", 13, false},
                         }));
}

TEST_F(NodeListTest, NamesAreCutTo63CharactersSoTheNulAlwaysFits) {
  Add(std::string(63, 'x'), 5);
  ASSERT_EQ(monitor_.SaveList(), 0);
  EXPECT_EQ(ReadFile(NodeListPath()), Record(std::string(63, 'x'), 5));
}

TEST_F(NodeListTest, FailedSaveLeavesTheOldListWholeAndNoNewFileBehind) {
  using os::Call;
  struct Case {
    Call call;
    int err;
    const char* logged;
  } cases[] = {
      {Call::open, EMFILE, "PulseWatch : Could not open Nodes list file to write"},
      {Call::pwrite, ENOSPC, "PulseWatch : Could not write Nodes list file: No space left on device"},
      {Call::fsync, EIO, "PulseWatch : Could not write Nodes list file: Input/output error"},
      {Call::close, EIO, "PulseWatch : Could not write Nodes list file: Input/output error"},
      {Call::rename, EXDEV, "PulseWatch : Could not write Nodes list file: Invalid cross-device link"},
  };
  const std::string old_list = Record("10.0.0.1", 300) + Record("10.0.0.2", 0);
  // Enough nodes that the records take more than one write.
  for (int i = 0; i < 100; ++i) Add("10.0.1." + std::to_string(i), 60 + i);

  for (const Case& c : cases) {
    ASSERT_TRUE(WriteFile(NodeListPath(), old_list));
    ASSERT_EQ(OpenLog("PulseWatch.log"), 1);
    os::FailNthCall(c.call, 1, c.err);
    EXPECT_EQ(monitor_.SaveList(), c.err) << c.logged;
    os::ResetForTests();
    EXPECT_EQ(ReadFile(NodeListPath()), old_list) << c.logged;
    EXPECT_EQ(access((NodeListPath() + ".new").c_str(), F_OK), -1) << c.logged;
    EXPECT_EQ(LogMessages(), std::vector<std::string>{c.logged});
  }
  // A later write of the rest failing counts as much as the first.
  ASSERT_TRUE(WriteFile(NodeListPath(), old_list));
  os::FailNthCall(Call::pwrite, 2, ENOSPC);
  EXPECT_EQ(monitor_.SaveList(), ENOSPC);
  os::ResetForTests();
  EXPECT_EQ(ReadFile(NodeListPath()), old_list);

  ASSERT_EQ(monitor_.SaveList(), 0);
  EXPECT_EQ(ReadFile(NodeListPath()).size(), 100 * 68u);
  EXPECT_EQ(access((NodeListPath() + ".new").c_str(), F_OK), -1);
}

}  // namespace
}  // namespace pulsewatch
