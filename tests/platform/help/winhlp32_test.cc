// winhlp32, the real program: the built guide printed whole and by context
// number, a bare file name found in the station's Windows directory, and a
// clear error for a missing file, a malformed one, an unknown context and a
// bad command line.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/station/station.h"
#include "tests/support/background_program.h"
#include "tests/support/station_fixture.h"

namespace {

using namespace std::chrono_literals;
using sentravo::testing::BinDir;
using sentravo::testing::ReadFile;
using sentravo::testing::Run;
using sentravo::testing::RunResult;
using sentravo::testing::StationTest;
using sentravo::testing::WriteFile;

std::string Guide() { return BinDir() + "/../share/help/Sentravo.hlp"; }

RunResult Winhlp32(std::vector<std::string> args) {
  args.insert(args.begin(), BinDir() + "/winhlp32");
  return Run(args);
}

class Winhlp32Test : public StationTest {};

TEST_F(Winhlp32Test, TheGuideHasTheContentsAndATopicForEachPageOfAlertTuner) {
  struct Case {
    const char* context;  // "" for none: the contents
    const char* title;
  };
  const Case cases[] = {
      {"", "Contents"},
      {"0x20084", "AlertTuner: the Alerts page"},
      {"0x20081", "AlertTuner: the Alert Target IP Addresses page"},
      {"0x20082", "AlertTuner: the Remote Wake-up page"},
      {"131203", "AlertTuner: the Keep Alive page"},
  };
  const RunResult whole = Winhlp32({"--print", Guide()});
  ASSERT_EQ(whole.exit_code, 0) << whole.err;
  EXPECT_EQ(whole.err, "");
  EXPECT_EQ(whole.out.rfind("Sentravo User's Guide\n", 0), 0u) << whole.out.substr(0, 200);
  for (const Case& c : cases) {
    EXPECT_NE(whole.out.find(std::string(c.title) + "\n"), std::string::npos) << c.title;
    if (c.context[0] == '\0') continue;
    const RunResult topic = Winhlp32({"--print", "-n", c.context, Guide()});
    ASSERT_EQ(topic.exit_code, 0) << c.context << ": " << topic.err;
    // The topic alone: its title first, and no other topic after it.
    EXPECT_EQ(topic.out.rfind(std::string(c.title) + "\n=", 0), 0u) << c.context << ": " << topic.out.substr(0, 200);
    EXPECT_EQ(topic.out.find("\n\n\n"), std::string::npos) << c.context;
    EXPECT_NE(whole.out.find(topic.out), std::string::npos) << c.context;
  }
  // The Keep Alive page's topic tells of its settings by the labels on the page.
  const RunResult keep = Winhlp32({"--print", "-n", "0x20083", Guide()});
  for (const char* label : {"Refresh MAC Address", "Respond to ARP Requests", "Renew DHCP Lease",
                            "Respond to Netware Watchdog", "Refresh Master Browser", "Respond to Ping Request"}) {
    EXPECT_NE(keep.out.find(label), std::string::npos) << label;
  }
}

TEST_F(Winhlp32Test, ABareFileNameIsLookedForInTheStationsWindowsDirectory) {
  ASSERT_TRUE(WriteFile(station::WindowsDir() + "Sentravo.hlp", ReadFile(Guide())));
  const RunResult named = Winhlp32({"--print", "-n", "0x20082", "Sentravo.hlp"});
  EXPECT_EQ(named.exit_code, 0) << named.err;
  EXPECT_EQ(named.out.rfind("AlertTuner: the Remote Wake-up page\n", 0), 0u) << named.out.substr(0, 200);
  // Without a file: Sentravo.hlp.
  const RunResult plain = Winhlp32({"--print"});
  EXPECT_EQ(plain.exit_code, 0) << plain.err;
  EXPECT_EQ(plain.out, Winhlp32({"--print", Guide()}).out);
}

TEST_F(Winhlp32Test, MissingMalformedFilesAndUnknownContextsAreClearErrors) {
  const std::string windows = station::WindowsDir();
  ASSERT_TRUE(WriteFile(windows + "Broken.hlp", "SENTRAVO HELP 1\n@topic 1 a A\nSee [[nowhere]].\n"));
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string err;
  };
  const Case cases[] = {
      {{"--print", "NoSuch.hlp"}, 1, "winhlp32: " + windows + "NoSuch.hlp: no such file\n"},
      {{"--print", "Broken.hlp"}, 1, "winhlp32: " + windows + "Broken.hlp:3: link to an unknown topic \"nowhere\"\n"},
      {{"--print", "-n", "0x20085", Guide()},
       1,
       "winhlp32: " + Guide() + ": no topic has the context number 0x20085\n"},
      {{"--print", "-n", "page", Guide()}, 2, "winhlp32: -n needs a context number"},
      {{"--print", "--colour"}, 2, "winhlp32: unknown option --colour"},
      {{"--print", "a.hlp", "b.hlp"}, 2, "winhlp32: one help file at a time"},
  };
  for (const Case& c : cases) {
    const RunResult result = Winhlp32(c.args);
    EXPECT_EQ(result.exit_code, c.exit_code) << c.args.back();
    EXPECT_EQ(result.err.rfind(c.err, 0), 0u) << result.err;
    EXPECT_EQ(result.out, "");
  }
  const RunResult usage = Winhlp32({"--help"});
  EXPECT_EQ(usage.exit_code, 0);
  EXPECT_EQ(usage.out.rfind("usage: winhlp32 [-n CONTEXT] [FILE]\n", 0), 0u) << usage.out;
}

TEST_F(Winhlp32Test, WithoutPrintTheErrorsReachStandardErrorWithOrWithoutADisplay) {
  // No display at all: the file's fault is told, and a good file cannot be shown.
  for (const auto& [file, err] : std::vector<std::pair<std::string, std::string>>{
           {"NoSuch.hlp", "no such file"}, {Guide(), "no display to show the help on"}}) {
    sentravo::testing::BackgroundProgram viewer;
    ASSERT_TRUE(viewer.Start({BinDir() + "/winhlp32", file},
                             {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}}));
    EXPECT_EQ(viewer.Wait(30s), 1) << viewer.output();
    EXPECT_NE(viewer.err().find(err), std::string::npos) << viewer.err();
  }
  // Qt's offscreen platform: the window program starts, and ends with the error.
  sentravo::testing::BackgroundProgram viewer;
  ASSERT_TRUE(viewer.Start({BinDir() + "/winhlp32", "-n", "7", Guide()}, {{"QT_QPA_PLATFORM", "offscreen"}}));
  EXPECT_EQ(viewer.Wait(30s), 1) << viewer.output();
  EXPECT_NE(viewer.err().find("no topic has the context number 0x7"), std::string::npos) << viewer.err();
}

// A guide of many topics, each linking to the next by its title and back by
// a text of its own: every link is looked up by name and every -n by number.
TEST_F(Winhlp32Test, AGuideOfManyTopicsPrintsWholeAndByContext) {
  constexpr int kTopics = 30000;
  std::string guide = "SENTRAVO HELP 1\n@title Many\n";
  for (int i = 0; i < kTopics; ++i) {
    guide += "@topic " + std::to_string(0x30000 + i) + " t" + std::to_string(i) + " Topic " + std::to_string(i) +
             "\nNext: [[t" + std::to_string((i + 1) % kTopics) + "]]; back: [[t" +
             std::to_string((i + kTopics - 1) % kTopics) + "|back]].\n";
  }
  const std::string path = root_.path() + "/Many.hlp";
  ASSERT_TRUE(WriteFile(path, guide));

  const RunResult whole = Winhlp32({"--print", path});
  ASSERT_EQ(whole.exit_code, 0) << whole.err;
  EXPECT_EQ(whole.out.rfind("Many\n****\n\nTopic 0\n=======\n\nNext: Topic 1; back: back.\n", 0), 0u);
  EXPECT_NE(whole.out.find("\n\n\nTopic 14999\n===========\n\nNext: Topic 15000; back: back.\n\n\n"),
            std::string::npos);
  const std::string last = "Topic 29999\n===========\n\nNext: Topic 0; back: back.\n";
  EXPECT_EQ(whole.out.substr(whole.out.size() - last.size()), last);

  for (int i : {0, 1, 17001, kTopics - 1}) {
    char context[16];
    std::snprintf(context, sizeof context, "0x%x", 0x30000 + i);
    const RunResult one = Winhlp32({"--print", "-n", context, path});
    ASSERT_EQ(one.exit_code, 0) << i << ": " << one.err;
    EXPECT_EQ(one.out.rfind("Topic " + std::to_string(i) + "\n=", 0), 0u) << one.out;
    EXPECT_NE(one.out.find("Next: Topic " + std::to_string((i + 1) % kTopics) + "; back: back.\n"), std::string::npos)
        << one.out;
  }

  // A topic name or number used again, or a link to no topic, is found
  // however far apart the two are.
  const int end = 2 + 2 * kTopics + 1;  // the line after the last topic
  struct Case {
    std::string tail;
    std::string err;
  };
  const Case cases[] = {
      {"@topic 0x90000 t0 Again\nx\n", ":" + std::to_string(end) + ": topic name \"t0\" is already used (line 3)"},
      {"@topic 0x3752F late Late\nx\n", ":" + std::to_string(end) +
                                            ": context number 0x3752F is already topic \"t29999\" (line " +
                                            std::to_string(end - 2) + ")"},
      {"@topic 0x90000 late Late\nSee [[t30000]].\n",
       ":" + std::to_string(end + 1) + ": link to an unknown topic \"t30000\""},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(WriteFile(path, guide + c.tail));
    const RunResult bad = Winhlp32({"--print", path});
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_EQ(bad.err, "winhlp32: " + path + c.err + "\n");
    EXPECT_EQ(bad.out, "");
  }
}

}  // namespace
