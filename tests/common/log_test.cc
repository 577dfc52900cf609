/*
 * Tests the program log: OpenLog, WriteLog and CloseLog on a log in the station's temporary
 * directory, and LogFile used directly. The checks cover the line format (TIME: hh:mm:ss, a tab,
 * the message and a line feed) and the cut at 2047 characters. They also cover reopening, which
 * keeps one previous run as .1, and a log still written by another, which is not moved. Further
 * checks cover writes outside an open log, owner-only permissions, refusing a symbolic link, path
 * joining, and whole lines from concurrent writers. TearDown closes the log so no test leaves it
 * open for the next.
 */
#include "common/log/log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/log/log_file.h"
#include "platform/station/station.h"
#include "tests/support/station_fixture.h"

namespace {

using sentravo::testing::ReadFile;
using sentravo::testing::StationTest;

class LogTest : public StationTest {
 protected:
  void TearDown() override { CloseLog(); }
  // Plain concatenation: this path expects TempDir to end with a separator.
  std::string LogPath() { return station::TempDir() + "AlertIntake.log"; }
};

TEST_F(LogTest, LinesCarryTimeTabAndMessage) {
  ASSERT_EQ(OpenLog("AlertIntake.log"), 1);
  WriteLog("AlertIntake : %s returned %d", "CreateFileMapping", 5);
  WriteLog("second");
  std::string text = ReadFile(LogPath());  // every line is flushed at once
  // Hours are held to 00 through 23, and minutes and seconds to 00 through 59. Group 2 captures
  // the message.
  std::regex line(R"(TIME: ([01]\d|2[0-3]):[0-5]\d:[0-5]\d\t(.*)\n)");
  auto it = std::sregex_iterator(text.begin(), text.end(), line);
  ASSERT_NE(it, std::sregex_iterator());
  EXPECT_EQ((*it)[2], "AlertIntake : CreateFileMapping returned 5");
  ++it;
  ASSERT_NE(it, std::sregex_iterator());
  EXPECT_EQ((*it)[2], "second");
  // Each line adds 16 bytes to its message: TIME and a space, eight clock characters, the tab and
  // the line feed. The messages have 42 and 6 characters, so the file must be 2 × 16 + 48 = 80
  // bytes, which rules out any other output.
  EXPECT_EQ(text.size(), 2 * std::string("TIME: 00:00:00\t\n").size() +
                             std::string("AlertIntake : CreateFileMapping returned 5second").size());
}

TEST_F(LogTest, LongMessageIsCutAt2047Characters) {
  ASSERT_EQ(OpenLog("AlertIntake.log"), 1);
  std::string long_message(3000, 'x');
  // The message goes in as a %s argument. Of the 3000 characters, 953 must be dropped.
  WriteLog("%s", long_message.c_str());
  std::string text = ReadFile(LogPath());
  auto tab = text.find('\t');
  ASSERT_NE(tab, std::string::npos);
  EXPECT_EQ(text.substr(tab + 1), std::string(2047, 'x') + "\n");
}

TEST_F(LogTest, ReopeningStartsAfreshAndKeepsThePreviousRunAsDotOne) {
  ASSERT_EQ(OpenLog("AlertIntake.log"), 1);
  WriteLog("first run");
  ASSERT_EQ(CloseLog(), 1);
  ASSERT_EQ(OpenLog("AlertIntake.log"), 1);
  WriteLog("second run");
  std::string text = ReadFile(LogPath());
  EXPECT_EQ(text.find("first run"), std::string::npos);
  EXPECT_NE(text.find("second run"), std::string::npos);
  // The first run's lines moved to the .1 copy when the log was opened again.
  EXPECT_NE(ReadFile(LogPath() + ".1").find("first run"), std::string::npos);
  // One copy: the next start replaces it; a run that wrote nothing leaves
  // the copy of the last that did.
  ASSERT_EQ(CloseLog(), 1);
  ASSERT_EQ(OpenLog("AlertIntake.log"), 1);
  ASSERT_EQ(CloseLog(), 1);
  ASSERT_EQ(OpenLog("AlertIntake.log"), 1);
  // The run just closed wrote nothing. Even so, the current log starts empty, and .1 still holds
  // the second run rather than that empty run.
  EXPECT_EQ(ReadFile(LogPath()), "");
  const std::string kept = ReadFile(LogPath() + ".1");
  EXPECT_NE(kept.find("second run"), std::string::npos);
  EXPECT_EQ(kept.find("first run"), std::string::npos);
  struct stat st;
  ASSERT_EQ(::stat((LogPath() + ".1").c_str(), &st), 0);
  // The kept copy has the same owner-only mode as the live log.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A log another program still writes (a second instance refused at its
// start opens it too) is neither emptied nor moved: the second writes on
// after the first's lines, and the first's go on landing in the same file.
TEST_F(LogTest, ALogStillWrittenIsWrittenOnNotMoved) {
  // Two LogFile objects on one file stand for two programs: the one already running, and a second
  // instance that opens the file later.
  sentravo::LogFile running, second;
  ASSERT_TRUE(running.Open(station::TempDir(), "snmptrapsvc.log"));
  running.WriteLine("running: started");
  ASSERT_TRUE(second.Open(station::TempDir(), "snmptrapsvc.log"));
  second.WriteLine("second: another runs");
  second.Close();
  running.WriteLine("running: stopped");
  const std::string path = station::TempDir() + "snmptrapsvc.log";
  EXPECT_EQ(std::regex_replace(ReadFile(path), std::regex("TIME: [0-9:]+\t"), ""),
            "running: started\nsecond: another runs\nrunning: stopped\n");
  struct stat st;
  // No .1 copy may exist, because the file was still in use when the second opened it.
  EXPECT_NE(::lstat((path + ".1").c_str(), &st), 0);
}

TEST_F(LogTest, WritesBeforeOpenAndAfterCloseDoNothing) {
  // With no log open, WriteLog and CloseLog return 0. The calls below show that they return 1
  // while one is open.
  EXPECT_EQ(WriteLog("before"), 0);
  EXPECT_EQ(CloseLog(), 0);
  ASSERT_EQ(OpenLog("AlertIntake.log"), 1);
  WriteLog("inside");
  EXPECT_EQ(CloseLog(), 1);
  EXPECT_EQ(WriteLog("after"), 0);
  EXPECT_EQ(CloseLog(), 0);
  std::string text = ReadFile(LogPath());
  EXPECT_EQ(text.find("before"), std::string::npos);
  EXPECT_EQ(text.find("after"), std::string::npos);
  EXPECT_NE(text.find("inside"), std::string::npos);
}

TEST_F(LogTest, FileIsPrivateToItsOwner) {
  ASSERT_EQ(OpenLog("AlertIntake.log"), 1);
  struct stat st;
  ASSERT_EQ(::stat(LogPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LogTest, SymbolicLinkAtTheLogPathIsNotFollowed) {
  std::string victim = root_.path() + "/victim.txt";
  ASSERT_TRUE(sentravo::testing::WriteFile(victim, "precious"));
  // The log path is made a link to a file outside the log's name. OpenLog must fail rather than
  // write through the link.
  ASSERT_EQ(::symlink(victim.c_str(), LogPath().c_str()), 0);
  EXPECT_EQ(OpenLog("AlertIntake.log"), 0);
  WriteLog("must not land anywhere");
  EXPECT_EQ(ReadFile(victim), "precious");
  // Nor is the link kept as the previous log.
  struct stat st;
  // lstat is used, not stat, so a link named .1 counts as present even if its target is gone.
  EXPECT_NE(::lstat((LogPath() + ".1").c_str(), &st), 0);
}

TEST(LogPathTest, NoSecondSeparatorWhenTheDirectoryEndsWithOne) {
  // Whether or not the directory has a trailing separator, the result has exactly one.
  EXPECT_EQ(station::JoinPath("/tmp/", "AlertIntake.log"), "/tmp/AlertIntake.log");
  EXPECT_EQ(station::JoinPath("/tmp", "AlertIntake.log"), "/tmp/AlertIntake.log");
}

TEST_F(LogTest, ConcurrentWritersProduceWholeLines) {
  sentravo::LogFile log;
  ASSERT_TRUE(log.Open(station::TempDir(), "PulseWatch.log"));
  constexpr int kThreads = 4, kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&log, t] {
      // Each thread writes 200 lines, each carrying 100 copies of its own letter, a through d. A
      // torn or interleaved line would then fail the pattern.
      for (int i = 0; i < kLines; ++i) log.WriteLine("thread %d line %d %s", t, i, std::string(100, 'a' + t).c_str());
    });
  }
  for (auto& th : threads) th.join();
  std::string text = ReadFile(log.path());
  // The back-reference \2{99} demands 99 more copies of the first letter, so only a whole line
  // matches.
  std::regex line(R"(TIME: \d\d:\d\d:\d\d\tthread (\d) line \d+ ([a-d])\2{99}\n)");
  int count = 0;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it) {
    // The letter must belong to the thread number on the same line; for example, thread 2 wrote c.
    EXPECT_EQ((*it)[2].str()[0], 'a' + std::stoi((*it)[1]));
    ++count;
  }
  // 800 matches means every line came out whole and none was lost.
  EXPECT_EQ(count, kThreads * kLines);
}

}  // namespace
