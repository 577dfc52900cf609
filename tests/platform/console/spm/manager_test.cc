// The process manager as people and stationctl use it: registrations made
// with ovaddobj, the manager started by ovstart, processes that speak the
// protocol (spm_test_process) or not, stops, failures passed on to
// dependants, and a program started by hand. Each test has its own station
// root and ends with everything stopped.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "platform/console/spm/control.h"
#include "tests/support/background_program.h"
#include "tests/support/station_fixture.h"

namespace {

using sentravo::testing::BackgroundProgram;
using sentravo::testing::BinDir;
using sentravo::testing::ReadFile;
using sentravo::testing::RunResult;
using sentravo::testing::WaitForFileText;
using sentravo::testing::WriteFile;
using namespace std::chrono_literals;

// Each test drives the real tools in BinDir against its own station root.
class ProcessManagerTest : public sentravo::testing::StationTest {
 protected:
  // ovstop ends the processes and the manager. SIGKILL follows only if a manager still holds on,
  // so no test leaves one running for the next.
  void TearDown() override {
    Tool({"ovstop"});
    pid_t pid = 0;
    if (spm::ManagerRunning(&pid) && pid > 0) ::kill(pid, SIGKILL);
  }

  // argv[0] is a tool name resolved in BinDir. The tool runs with empty input and a bound of
  // 60000.
  RunResult Tool(std::vector<std::string> argv) {
    argv[0] = BinDir() + "/" + argv[0];
    return sentravo::testing::Run(argv, "", 60000);
  }

  // The file where the test process writes the lines it records for name.
  std::string RecordPath(const std::string& name) { return root_.path() + "/" + name + ".record"; }

  // A registration file for the test process under name; extra lines
  // (Argument, DependsOn) follow. Returns its path.
  std::string WriteLrf(const std::string& name, const std::string& extra = "", bool well_behaved = true) {
    std::string path = root_.path() + "/" + name + ".lrf";
    // SPM_TEST_PROCESS is a string literal joined at compile time with "\nProgram: ". Each line of
    // extra must end in "\n", since WellBehaved is appended right after it.
    std::string text = "# test process " + name + "\nName: " + name + "\nProgram: " SPM_TEST_PROCESS "\n" +
                       "Argument: --record\nArgument: " + RecordPath(name) + "\n" + extra +
                       "WellBehaved: " + (well_behaved ? "yes" : "no") + "\n";
    EXPECT_TRUE(WriteFile(path, text));
    return path;
  }

  // ovaddobj must exit 0, or the test stops with its output.
  void Register(const std::string& name, const std::string& extra = "") {
    RunResult added = Tool({"ovaddobj", WriteLrf(name, extra)});
    ASSERT_EQ(added.exit_code, 0) << added.out << added.err;
  }

  // Polls the record file for up to 20 s until it contains text.
  bool WaitRecord(const std::string& name, const std::string& text) {
    return WaitForFileText(RecordPath(name), text, 20s);
  }

  // The status line of one process: state, pid and message.
  struct Line {
    std::string state;
    // 0 when ovstatus shows "-" in the pid column.
    pid_t pid = 0;
    std::string message;
  };
  // Runs "ovstatus name" and scans every line for name, one of the seven states, a pid column and
  // the rest as message. For example, "Sync RUNNING 1234 Initialization Complete." gives RUNNING,
  // 1234 and the message. The name is compared exactly, so callers pass the registered spelling.
  // With no match it records a failure and returns an empty Line.
  Line Status(const std::string& name) {
    RunResult status = Tool({"ovstatus", name});
    std::smatch m;
    static const std::regex row(
        R"((\S+) +(NOT RUNNING|STARTING|NOT RESPONDING|RUNNING|STOPPING|DONE|FAILED) +(\S+) +(.*))");
    std::string out = status.out;
    for (std::sregex_iterator it(out.begin(), out.end(), row), end; it != end; ++it) {
      if ((*it)[1] == name) return {(*it)[2], (*it)[3] == "-" ? 0 : std::stoi((*it)[3]), (*it)[4]};
    }
    ADD_FAILURE() << "no status line for " << name << " in:\n" << status.out << status.err;
    return {};
  }
};

TEST_F(ProcessManagerTest, StartsShowsAndStopsAProcessThatSpeaksTheProtocol) {
  Register("Sync");
  RunResult status = Tool({"ovstatus"});
  // Before ovstart, ovstatus still answers and shows the manager itself as not running.
  EXPECT_NE(status.out.find("ovspmd NOT RUNNING"), std::string::npos) << status.out;
  EXPECT_EQ(Status("Sync").state, "NOT RUNNING");

  RunResult started = Tool({"ovstart"});
  ASSERT_EQ(started.exit_code, 0) << started.out << started.err;
  Line line = Status("Sync");
  EXPECT_EQ(line.state, "RUNNING");
  EXPECT_EQ(line.message, "Initialization Complete.");
  ASSERT_GT(line.pid, 0);
  EXPECT_TRUE(WaitRecord("Sync", "init 0 3\ncomplete 0\n")) << ReadFile(RecordPath("Sync"));
  pid_t manager = 0;
  ASSERT_TRUE(spm::ManagerRunning(&manager));

  // Starting again is harmless: same manager, same process.
  RunResult again = Tool({"ovstart"});
  EXPECT_EQ(again.exit_code, 0) << again.out << again.err;
  pid_t manager_again = 0;
  EXPECT_TRUE(spm::ManagerRunning(&manager_again));
  EXPECT_EQ(manager_again, manager);
  EXPECT_EQ(Status("Sync").pid, line.pid);

  // "sync" reaches the process registered as "Sync", so ovstop matches names without case.
  RunResult stopped = Tool({"ovstop", "sync"});
  EXPECT_EQ(stopped.exit_code, 0) << stopped.out << stopped.err;
  EXPECT_TRUE(WaitRecord("Sync", "receive 0 6\ndone 0\n")) << ReadFile(RecordPath("Sync"));
  line = Status("Sync");
  EXPECT_EQ(line.state, "DONE");
  EXPECT_EQ(line.pid, 0);
  EXPECT_EQ(line.message, "Exiting at operator request (exit status 0)");
  // Stopping one process leaves the manager alive.
  EXPECT_TRUE(sentravo::testing::ProcessEnded(manager) == false);

  // ovstart NAME starts it again; ovstop with no name ends all and the manager.
  ASSERT_EQ(Tool({"ovstart", "Sync"}).exit_code, 0);
  EXPECT_EQ(Status("Sync").state, "RUNNING");
  RunResult all = Tool({"ovstop"});
  EXPECT_EQ(all.exit_code, 0) << all.out << all.err;
  // ManagerRunning is already false when ovstop returns, but the manager's process may still be
  // ending, hence the poll below.
  EXPECT_FALSE(spm::ManagerRunning());
  // The manager lets go of its lock as it ends; the process itself is gone
  // a moment later.
  EXPECT_TRUE(sentravo::testing::PollUntil([&] { return sentravo::testing::ProcessEnded(manager); }, 10s));
  // One "receive 0 6" per stop, from the two ovstop calls in this test.
  EXPECT_EQ(sentravo::testing::Occurrences(ReadFile(RecordPath("Sync")), "receive 0 6"), 2);
  std::string log = ReadFile(root_.path() + "/Temp/ovspmd.log");
  EXPECT_NE(log.find("ovspmd : started Sync (pid "), std::string::npos) << log;
}

// Killing Base must reach App as command 7. App then exits with status 255 and shows FAILED, and
// Base keeps its last message with how it ended appended.
TEST_F(ProcessManagerTest, AFailedDependencyGivesCommand7ToItsDependants) {
  Register("Base");
  Register("App", "DependsOn: Base\n");
  RunResult started = Tool({"ovstart", "App"});
  ASSERT_EQ(started.exit_code, 0) << started.out << started.err;
  // Dependencies first.
  EXPECT_LT(started.out.find("Base"), started.out.find("App")) << started.out;
  Line base = Status("Base");
  ASSERT_EQ(base.state, "RUNNING");
  ASSERT_EQ(Status("App").state, "RUNNING");

  ASSERT_EQ(::kill(base.pid, SIGKILL), 0);
  EXPECT_TRUE(WaitRecord("App", "receive 0 7\ndone 0\n")) << ReadFile(RecordPath("App"));
  ASSERT_TRUE(sentravo::testing::PollUntil([&] { return Status("App").state == "FAILED"; }, 20s));
  EXPECT_EQ(Status("App").message, "Dependency Failed... Exiting (exit status 255)");
  base = Status("Base");
  EXPECT_EQ(base.state, "FAILED");
  // Its last message stays, with how it ended.
  EXPECT_EQ(base.message, "Initialization Complete. (killed by signal 9 (SIGKILL))");
}

// Stopping Base stops App, its dependant, first and leaves the unrelated Apart running. The log
// order of the two command 6 lines proves the order.
TEST_F(ProcessManagerTest, StoppingADependencyStopsItsDependantsFirst) {
  Register("Base");
  Register("App", "DependsOn: Base\n");
  Register("Apart");
  ASSERT_EQ(Tool({"ovstart"}).exit_code, 0);
  RunResult stopped = Tool({"ovstop", "Base"});
  EXPECT_EQ(stopped.exit_code, 0) << stopped.out << stopped.err;
  EXPECT_EQ(Status("App").state, "DONE");
  EXPECT_EQ(Status("Base").state, "DONE");
  EXPECT_EQ(Status("Apart").state, "RUNNING");
  std::string log = ReadFile(root_.path() + "/Temp/ovspmd.log");
  std::size_t app = log.find("stopping App: command 6");
  ASSERT_NE(app, std::string::npos) << log;
  EXPECT_LT(app, log.find("stopping Base: command 6")) << log;
}

// The manager runs in the foreground here. Stopping it must first send Sync command 6, shown by
// the full record, and then exit 0.
TEST_F(ProcessManagerTest, SigtermToTheManagerStopsEverythingFirst) {
  Register("Sync");
  BackgroundProgram manager;
  ASSERT_TRUE(manager.Start({BinDir() + "/ovspmd"}));
  ASSERT_TRUE(sentravo::testing::PollUntil([] { return spm::ManagerRunning(); }, 10s)) << manager.output();
  ASSERT_EQ(Tool({"ovstart", "Sync"}).exit_code, 0);
  EXPECT_EQ(manager.Stop(20s), 0);
  EXPECT_EQ(ReadFile(RecordPath("Sync")), "init 0 3\ncomplete 0\nreceive 0 6\ndone 0\n");
  EXPECT_FALSE(spm::ManagerRunning());
}

TEST_F(ProcessManagerTest, ADependencyThatFailsToStartKeepsItsDependantsDown) {
  // The test process is told to fail its init with the given text, so Base comes up FAILED.
  Register("Base", "Argument: --init\nArgument: fail\nArgument: --text\nArgument: OVwDbInit failed\n");
  Register("App", "DependsOn: Base\n");
  RunResult started = Tool({"ovstart", "App"});
  // ovstart exits 1 when a requested process could not be started.
  EXPECT_EQ(started.exit_code, 1) << started.out << started.err;
  Line base = Status("Base");
  EXPECT_EQ(base.state, "FAILED");
  // The message begins with the given text; 16 is that text's length.
  EXPECT_EQ(base.message.substr(0, 16), "OVwDbInit failed");
  Line app = Status("App");
  EXPECT_EQ(app.state, "NOT RUNNING");
  EXPECT_EQ(app.message, "not started: Base did not come up");
  // A zero wait checks once that App never ran its init.
  EXPECT_FALSE(WaitForFileText(RecordPath("App"), "init", 0ms));
}

TEST_F(ProcessManagerTest, OnlyTheFirstInitCompleteCounts) {
  // The test process sends a second init reply after the first.
  Register("Sync", "Argument: --second-init\nArgument: Couldn't assign Field ID\n");
  ASSERT_EQ(Tool({"ovstart", "Sync"}).exit_code, 0);
  EXPECT_TRUE(WaitRecord("Sync", "complete 0\nsecond 0\n"));
  // The later failure reply changes nothing, and nobody is told.
  Line line = Status("Sync");
  EXPECT_EQ(line.state, "RUNNING");
  EXPECT_EQ(line.message, "Initialization Complete.");
  EXPECT_NE(ReadFile(root_.path() + "/Temp/ovspmd.log").find("ignoring a later OVsInitComplete(2"), std::string::npos);
}

// The manager is started by hand with 300 ms bounds for init and stop. Mute never answers init and
// ignores command 6.
TEST_F(ProcessManagerTest, AProcessThatNeverAnswersIsShownAndStillStops) {
  Register("Mute", "Argument: --init\nArgument: none\nArgument: --ignore-stop\n");
  // The manager by hand, in the foreground, with short bounds.
  BackgroundProgram manager;
  ASSERT_TRUE(manager.Start({BinDir() + "/ovspmd", "--init-timeout-ms", "300", "--stop-timeout-ms", "300"}));
  ASSERT_TRUE(sentravo::testing::PollUntil([] { return spm::ManagerRunning(); }, 10s)) << manager.output();

  RunResult started = Tool({"ovstart", "Mute"});
  EXPECT_EQ(started.exit_code, 1) << started.out << started.err;
  Line line = Status("Mute");
  EXPECT_EQ(line.state, "NOT RESPONDING");
  // The 300 ms bound shows as 0.3 s.
  EXPECT_EQ(line.message, "no OVsInitComplete within 0.3 s");

  // It ignores command 6: SIGTERM follows after the bound.
  RunResult stopped = Tool({"ovstop", "Mute"});
  EXPECT_EQ(stopped.exit_code, 0) << stopped.out << stopped.err;
  // The record shows command 6 arrived; the process ended only by the SIGTERM that follows the
  // stop bound.
  EXPECT_TRUE(WaitRecord("Mute", "receive 0 6\n"));
  line = Status("Mute");
  EXPECT_EQ(line.state, "DONE");
  EXPECT_EQ(line.message, "no OVsInitComplete within 0.3 s (killed by signal 15 (SIGTERM))");
  EXPECT_EQ(Tool({"ovstop"}).exit_code, 0);
  // ovstop with no name also ends this hand-started manager, which exits 0.
  EXPECT_EQ(manager.Wait(10s), 0);
}

// With no WellBehaved line these do not speak the protocol. Argument 600 keeps sleep alive for the
// test. ovstart exits 1 because Missing cannot start, while the other two run.
TEST_F(ProcessManagerTest, ProgramsAreFoundAsTheRegistrationSays) {
  // A bare name on PATH, a path from the station root, and one found nowhere.
  ASSERT_EQ(::mkdir((root_.path() + "/tools").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("/bin/sleep", (root_.path() + "/tools/nap").c_str()), 0);
  const struct {
    const char* name;
    const char* program;
  } programs[] = {{"Sleeper", "sleep"}, {"Napper", "tools/nap"}, {"Missing", "no-such-program"}};
  for (const auto& p : programs) {
    std::string path = root_.path() + "/" + p.name + ".lrf";
    ASSERT_TRUE(WriteFile(path, std::string("Name: ") + p.name + "\nProgram: " + p.program + "\nArgument: 600\n"));
    ASSERT_EQ(Tool({"ovaddobj", path}).exit_code, 0);
  }
  RunResult started = Tool({"ovstart"});
  EXPECT_EQ(started.exit_code, 1) << started.out << started.err;
  for (const char* name : {"Sleeper", "Napper"}) {
    Line line = Status(name);
    EXPECT_EQ(line.state, "RUNNING") << name;
    EXPECT_GT(line.pid, 0) << name;
  }
  Line missing = Status("Missing");
  EXPECT_EQ(missing.state, "FAILED");
  EXPECT_EQ(missing.message, "cannot start: program \"no-such-program\" not found beside ovspmd or on PATH");

  // Not speaking the protocol, they are stopped with SIGTERM.
  ASSERT_EQ(Tool({"ovstop", "Sleeper"}).exit_code, 0);
  Line line = Status("Sleeper");
  EXPECT_EQ(line.state, "DONE");
  // No earlier message exists, so only how it ended is shown.
  EXPECT_EQ(line.message, "(killed by signal 15 (SIGTERM))");
}

// Started outside the manager, the test process still gets replies that succeed to its calls.
// SENTRAVO_SPM_LINK set to "0", which is no socket, makes the init fail and the process exit 255.
TEST_F(ProcessManagerTest, AProgramStartedByHandHasNoLinkAndItsRepliesSucceed) {
  BackgroundProgram by_hand;
  ASSERT_TRUE(by_hand.Start({SPM_TEST_PROCESS, "--record", RecordPath("Hand"), "--once"}));
  EXPECT_EQ(by_hand.Wait(20s), 0);
  EXPECT_EQ(ReadFile(RecordPath("Hand")), "init 0 -1\ncomplete 0\ndone 0\n");

  // A link that the environment names but that is no socket fails OVsInit.
  BackgroundProgram bad;
  ASSERT_TRUE(bad.Start({SPM_TEST_PROCESS, "--record", RecordPath("Bad"), "--once"}, {{"SENTRAVO_SPM_LINK", "0"}}));
  EXPECT_EQ(bad.Wait(20s), 255);
  EXPECT_EQ(ReadFile(RecordPath("Bad")), "init -1 -2\n");
}

// ovdelobj uses only the base name of its argument, so the nonexistent directory does not matter.
// Once Sync is gone, ovstatus, a second ovdelobj and ovstart for it all exit 1, and Other stays
// registered.
TEST_F(ProcessManagerTest, OvdelobjRemovesTheRegistrationByFileName) {
  Register("Sync");
  Register("Other");
  RunResult removed = Tool({"ovdelobj", "/nowhere/lrf/Sync.lrf"});
  EXPECT_EQ(removed.exit_code, 0) << removed.err;
  EXPECT_EQ(removed.out, "ovdelobj: removed Sync (Sync.lrf)\n");
  RunResult status = Tool({"ovstatus", "Sync"});
  EXPECT_EQ(status.exit_code, 1);
  EXPECT_EQ(Status("Other").state, "NOT RUNNING");
  RunResult again = Tool({"ovdelobj", "Sync.lrf"});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_EQ(again.err, "ovdelobj: no registration from Sync.lrf\n");
  RunResult start = Tool({"ovstart", "Sync"});
  EXPECT_EQ(start.exit_code, 1);
  EXPECT_EQ(start.err, "ovstart: no process Sync is registered\n");
}

// ovaddobj passes on the reader's "file:line: message" text with its own prefix and exits 1.
TEST_F(ProcessManagerTest, OvaddobjRefusesABadFileWithItsLine) {
  std::string path = root_.path() + "/Bad.lrf";
  ASSERT_TRUE(WriteFile(path, "Name: Bad\nProgram: x\nWellBehaved: sometimes\n"));
  RunResult added = Tool({"ovaddobj", path});
  EXPECT_EQ(added.exit_code, 1);
  EXPECT_EQ(added.err, "ovaddobj: " + path + ":3: WellBehaved must be yes or no, not \"sometimes\"\n");
}

}  // namespace
