// MapLauncher's actions against a real object database in a fresh station
// root: the selected nodes' names resolve through the station's hosts file,
// and stand-ins for AlertTuner and winhlp32 in the station's system
// directory (found before any other) record the arguments they were started
// with.
#include "openview/maplauncher/maplauncher.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "common/log/log.h"
#include "platform/base/os.h"
#include "platform/console/console_paths.h"
#include "platform/net/net.h"
#include "platform/station/station.h"
#include "tests/support/station_fixture.h"

namespace {

using namespace std::chrono_literals;
using sentravo::testing::BinDir;
using sentravo::testing::ReadFile;

using sentravo::testing::WaitForFileText;
using sentravo::testing::WriteFile;

int Ovobj(std::vector<std::string> args) {
  args.insert(args.begin(), BinDir() + "/ovobj");
  return sentravo::testing::Run(args).exit_code;
}

constexpr const char* kUnresolved = "MapLauncher : Unable to get selection name, gethostbyname failed";

class MapLauncherTest : public sentravo::testing::StationTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(Ovobj({"init"}), 0);
    for (const char* node : {"node-a", "node-b", "no-such-node.invalid"}) {
      ASSERT_EQ(Ovobj({"add", node}), 0);
    }
    ASSERT_TRUE(WriteFile(net::HostsFile(), "127.0.0.11 node-a\n127.0.0.12 node-b\n"));
    ASSERT_EQ(OVwDbInit(), 0);
    ASSERT_EQ(OpenLog("MapLauncher.log"), 1);
  }
  void TearDown() override {
    CloseLog();
    OVwDbDone();
    os::ResetForTests();
  }

  // A program of that name in the station's system directory that appends
  // its arguments, one a line, then "end", to <name>.args beside it.
  std::string StandIn(const std::string& name) {
    const std::string path = station::SystemDir() + name;
    EXPECT_TRUE(WriteFile(path, "#!/bin/sh\n{ printf '%s\\n' \"$@\"; echo end; } >> \"$0.args\"\n"));
    EXPECT_EQ(::chmod(path.c_str(), 0755), 0);
    return path + ".args";
  }

  OVwObjectId Node(const char* name) { return OVwDbSelectionNameToObjectId(name); }

  // Runs the action callback as the session would for argv and the nodes.
  void Act(std::vector<std::string> args, std::vector<OVwObjectId> nodes) {
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    OVwObjectIdList selections{static_cast<int>(nodes.size()), nodes.data()};
    maplauncher::ActionCallback(nullptr, args.empty() ? "" : args[0].c_str(), "menu", &selections,
                                static_cast<int>(argv.size()), argv.data());
  }

  std::string Log() { return ReadFile(station::TempDir() + "MapLauncher.log"); }
};

TEST_F(MapLauncherTest, ConfigureStartsOneAlertTunerWithEveryAddressInAnyLetterCase) {
  const std::string args = StandIn("AlertTuner");
  struct Case {
    const char* action;
    std::vector<const char*> nodes;
    std::string expected;  // what the stand-in records
    bool unresolved;       // the log tells of a name that did not resolve
  };
  const std::vector<Case> cases = {
      {"IPMICompliant", {"node-a", "node-b"}, "-a\n127.0.0.11\n127.0.0.12\nend\n", false},
      {"ipmicompliant", {"node-b", "node-a"}, "-a\n127.0.0.12\n127.0.0.11\nend\n", false},
      {"IPMICOMPLIANT", {"no-such-node.invalid", "node-a"}, "-a\nno-such-node.invalid\n127.0.0.11\nend\n", true},
  };
  for (const Case& c : cases) {
    ::unlink(args.c_str());
    const std::size_t log_before = Log().size();
    std::vector<OVwObjectId> nodes;
    for (const char* name : c.nodes) nodes.push_back(Node(name));
    Act({c.action}, nodes);
    ASSERT_TRUE(WaitForFileText(args, "end\n", 10s)) << c.action;
    EXPECT_EQ(ReadFile(args), c.expected) << c.action;
    const std::string log = Log().substr(log_before);
    const std::size_t unresolved = log.find(kUnresolved);
    EXPECT_EQ(unresolved != std::string::npos, c.unresolved) << log;
    // The name is passed on after the log line that tells it did not resolve.
    if (c.unresolved) {
      EXPECT_LT(unresolved, log.find("AlertTuner -a no-such-node.invalid 127.0.0.11")) << log;
    }
  }
}

TEST_F(MapLauncherTest, ManySelectedNodesReachAlertTunerWholeInOneCommandLine) {
  // Far more than a fixed list of 2047 characters, or a command line of 1023,
  // would hold; names of 200 characters, more than an entry of 63.
  std::string hosts;
  std::vector<OVwObjectId> nodes;
  std::string expected = "-a\n";
  for (int i = 0; i < 40; ++i) {
    const std::string name = "node-" + std::string(190, 'x') + "-" + std::to_string(i);
    const std::string address = "127.0.1." + std::to_string(i + 1);
    ASSERT_EQ(Ovobj({"add", name}), 0);
    nodes.push_back(Node(name.c_str()));
    // Every tenth stays unresolved and is passed on by its long name.
    if (i % 10 != 0) hosts += address + " " + name + "\n";
    expected += (i % 10 == 0 ? name : address) + "\n";
  }
  ASSERT_TRUE(WriteFile(net::HostsFile(), hosts));
  const std::string args = StandIn("AlertTuner");
  Act({"IPMICompliant"}, nodes);
  ASSERT_TRUE(WaitForFileText(args, "end\n", 10s));
  EXPECT_EQ(ReadFile(args), expected + "end\n");
}

TEST_F(MapLauncherTest, ANameWithABlankOrAQuoteIsLoggedAndLeftOut) {
  // AlertTuner cuts its list at every blank: none of these can be one target.
  const std::string args = StandIn("AlertTuner");
  const std::vector<std::string> names = {"odd name", "say \"hi\"", "quote\"only", "trailing\\ \\"};
  std::vector<OVwObjectId> nodes = {Node("node-a")};
  for (const std::string& name : names) {
    ASSERT_EQ(Ovobj({"add", name}), 0);
    nodes.push_back(Node(name.c_str()));
  }
  nodes.push_back(Node("node-b"));
  Act({"IPMICompliant"}, nodes);
  ASSERT_TRUE(WaitForFileText(args, "end\n", 10s));
  EXPECT_EQ(ReadFile(args), "-a\n127.0.0.11\n127.0.0.12\nend\n");
  const std::string log = Log();
  for (const std::string& name : names) {
    EXPECT_NE(
        log.find("MapLauncher : " + name + " cannot be one AlertTuner target (it holds a blank or a quote); left out"),
        std::string::npos)
        << log;
  }
  EXPECT_NE(log.find("AlertTuner -a 127.0.0.11 127.0.0.12\n"), std::string::npos) << log;
}

TEST_F(MapLauncherTest, HelpStartsTheHelpViewerOnTheSuitesHelpFile) {
  const std::string args = StandIn("winhlp32");
  Act({"VelmoHelp"}, {Node("node-a")});
  ASSERT_TRUE(WaitForFileText(args, "end\n", 10s));
  EXPECT_EQ(ReadFile(args), "Sentravo.hlp\nend\n");
  ::unlink(args.c_str());
  Act({"velmohelp"}, {});
  ASSERT_TRUE(WaitForFileText(args, "end\n", 10s));
  EXPECT_EQ(ReadFile(args), "Sentravo.hlp\nend\n");
}

TEST_F(MapLauncherTest, NoArgumentOrAnotherActionStartsNothing) {
  StandIn("AlertTuner");
  StandIn("winhlp32");
  // Counts the processes this one starts (never fails).
  os::FailNthCall(os::Call::fork, LONG_MAX, 0, false, os::Scope::kThisThread);
  Act({}, {Node("node-a")});
  Act({"Configure"}, {Node("node-a")});
  Act({"IPMICompliantX"}, {Node("node-a")});
  Act({""}, {Node("node-a")});
  EXPECT_EQ(os::CallsSinceArmed(os::Call::fork), 0);
  EXPECT_EQ(Log(), "");
}

TEST_F(MapLauncherTest, AMissingProgramOnlyLeavesTheLogLine) {
  // Nothing of either name where programs are looked for.
  const char* path = std::getenv("PATH");
  const std::string saved = path != nullptr ? path : "";
  ::setenv("PATH", station::TempDir().c_str(), 1);
  Act({"IPMICompliant"}, {Node("node-a")});
  Act({"VelmoHelp"}, {});
  ::setenv("PATH", saved.c_str(), 1);
  const std::string log = Log();
  EXPECT_NE(log.find("MapLauncher : Unable to launch AlertTuner"), std::string::npos) << log;
  EXPECT_NE(log.find("MapLauncher : Unable to launch Help for Sentravo"), std::string::npos) << log;
}

TEST_F(MapLauncherTest, AStoredNameWithControlCharactersCannotForgeLogLines) {
  // A database made before names were checked may hold any byte in one: a
  // name with blanks (left out) and one without (passed on).
  const std::string forged = "gone\n2026-01-01 12:00:00 TIME: forged\x1b[2J";
  const std::string passed = "gone\nTIME:forged\x1b[2J";
  ASSERT_EQ(Ovobj({"add", "second-node.invalid"}), 0);
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(console::DatabaseFile().c_str(), &db), SQLITE_OK);
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"no-such-node.invalid", forged},
                                   std::pair<std::string, std::string>{"second-node.invalid", passed}}) {
      sqlite3_stmt* rename = nullptr;
      ASSERT_EQ(sqlite3_prepare_v2(db, "UPDATE objects SET selection_name = ?1 WHERE selection_name = ?2", -1, &rename,
                                   nullptr),
                SQLITE_OK);
      sqlite3_bind_text(rename, 1, to.data(), static_cast<int>(to.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(rename, 2, from.data(), static_cast<int>(from.size()), SQLITE_TRANSIENT);
      EXPECT_EQ(sqlite3_step(rename), SQLITE_DONE);
      EXPECT_EQ(sqlite3_changes(db), 1);
      sqlite3_finalize(rename);
    }
    sqlite3_close(db);
  }
  const OVwObjectId node = Node(forged.c_str());
  ASSERT_FALSE(OVwIsIdNull(node));
  const std::string args = StandIn("AlertTuner");
  Act({"IPMICompliant"}, {node, Node(passed.c_str()), Node("node-a")});
  ASSERT_TRUE(WaitForFileText(args, "end\n", 10s));
  EXPECT_EQ(ReadFile(args), "-a\n" + passed + "\n127.0.0.11\nend\n");

  // Five lines: the two names that did not resolve, the one left out, the
  // address list and the command line, each with control characters escaped.
  const std::string log = Log();
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 5) << log;
  EXPECT_EQ(log.find('\x1b'), std::string::npos) << log;
  EXPECT_NE(log.find("MapLauncher : gone\\x0a2026-01-01 12:00:00 TIME: forged\\x1b[2J cannot be one AlertTuner target"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Address list : gone\\x0aTIME:forged\\x1b[2J 127.0.0.11\n"), std::string::npos) << log;
  EXPECT_NE(log.find("AlertTuner -a gone\\x0aTIME:forged\\x1b[2J 127.0.0.11\n"), std::string::npos) << log;
}

}  // namespace
