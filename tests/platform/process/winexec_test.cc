// WinExec: how a command line becomes a program and its arguments.
#include "platform/process/winexec.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/base/os.h"
#include "platform/station/station.h"
#include "tests/support/station_fixture.h"

namespace {

using sentravo::testing::PollUntil;
using sentravo::testing::ProcessEnded;
using sentravo::testing::ReadFile;
using sentravo::testing::StationTest;
using sentravo::testing::WriteFile;
using namespace std::chrono_literals;

// One command line and the words it must split into.
struct SplitCase {
  const char* line;
  std::vector<std::string> args;
};

TEST(SplitCommandLineTest, SplitsAsTheWindowsRuntimeDoes) {
  const SplitCase cases[] = {
      {"", {}},
      {" \t ", {}},
      {"prog", {"prog"}},
      {"  prog   a\tb  ", {"prog", "a", "b"}},
      {"AlertTuner -a 10.0.0.5 10.0.0.7", {"AlertTuner", "-a", "10.0.0.5", "10.0.0.7"}},
      {"net STOP \"SNMP Trap Service\" /y", {"net", "STOP", "SNMP Trap Service", "/y"}},
      {"xnmevents -delete A B C", {"xnmevents", "-delete", "A", "B", "C"}},
      // The program name: quotes group, backslashes are themselves.
      {"\"C:\\Program Files\\x.exe\" -a", {"C:\\Program Files\\x.exe", "-a"}},
      {"\"pro g\"x y", {"pro gx", "y"}},
      {"a\\\"b c", {"a\\b c"}},
      // The arguments: quotes group anywhere in a word.
      {"p a\"b c\"d", {"p", "ab cd"}},
      {"p \"\" x", {"p", "", "x"}},
      {"p \"open to the end", {"p", "open to the end"}},
      // Backslashes count only before a quote.
      {"p a\\\\b c\\", {"p", "a\\\\b", "c\\"}},
      {"p a\\\"b", {"p", "a\"b"}},
      {"p a\\\\\"b c\"", {"p", "a\\b c"}},
      {"p a\\\\\\\"b", {"p", "a\\\"b"}},
      {"p \"a\\\"b\"", {"p", "a\"b"}},
      // "" inside quotes is a quote, and the quotes go on.
      {"p \"a\"\"b c\" d", {"p", "a\"b c", "d"}},
      {"p ;|&>$(x)", {"p", ";|&>$(x)"}},
  };
  // Each case is checked on its own; the line is printed beside any mismatch.
  for (const SplitCase& c : cases) EXPECT_EQ(process::SplitCommandLine(c.line), c.args) << c.line;
}

// What argv_recorder wrote: pid, root, current directory, arguments.
std::vector<std::string> Fields(const std::string& record) {
  // Splits the recorder's output at each NUL. Every field the recorder writes ends in one, so none
  // is lost; text after a last NUL would be dropped. Index 0 is the pid, 1 the root, 2 the current
  // directory and 3 on the argv.
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (std::size_t nul; (nul = record.find('\0', start)) != std::string::npos; start = nul + 1) {
    fields.push_back(record.substr(start, nul - start));
  }
  return fields;
}

class WinExecTest : public StationTest {
 protected:
  // ARGV_RECORD_FILE is set before any program starts, so the child inherits it and argv_recorder
  // knows where to write. The chdir into work_ gives the child a known current directory and makes
  // "./" names resolve there.
  void SetUp() override {
    record_ = root_.path() + "/argv.record";
    ASSERT_EQ(::setenv("ARGV_RECORD_FILE", record_.c_str(), 1), 0);
    work_ = root_.path() + "/work";
    ASSERT_TRUE(station::MakeDirs(work_));
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    previous_cwd_ = cwd;
    ASSERT_EQ(::chdir(work_.c_str()), 0);
  }
  // Restores the directory SetUp left, so later tests do not run inside this root.
  void TearDown() override {
    EXPECT_EQ(::chdir(previous_cwd_.c_str()), 0);
    ::unsetenv("ARGV_RECORD_FILE");
  }

  // Puts the recorder into a directory under a name.
  static void Install(const std::string& dir, const std::string& name) {
    // Installs the recorder as a symlink, so a program found under any name is the same binary.
    ASSERT_EQ(::symlink(ARGV_RECORDER_PATH, station::JoinPath(dir, name).c_str()), 0);
  }

  // The recorder's fields once it has run.
  std::vector<std::string> Recorded() {
    // Waits up to ten seconds for the record. The recorder renames a finished file into place, so
    // existence means the whole record is there.
    EXPECT_TRUE(PollUntil([&] { return ::access(record_.c_str(), F_OK) == 0; }, 10s));
    return Fields(ReadFile(record_));
  }

  std::string record_;
  std::string work_;
  std::string previous_cwd_;
};

TEST_F(WinExecTest, StartsTheProgramWithExactlyItsArgumentsAndNoShell) {
  Install(station::WindowsDir(), "AlertTuner");
  const char* line =
      "AlertTuner -a 10.0.0.5 \"two  words\" ; echo hi | cat $(touch pwned) > out & `id` \"q\\\"uote\" 'single'";
  // WinExec reports success with a value above 31; smaller values are errors.
  EXPECT_GT(WinExec(line, SW_SHOWNORMAL), 31u);
  std::vector<std::string> fields = Recorded();
  ASSERT_GE(fields.size(), 4u);
  // Skips pid, root, directory and program path, leaving only the arguments.
  const std::vector<std::string> args(fields.begin() + 4, fields.end());
  EXPECT_EQ(args, (std::vector<std::string>{"-a", "10.0.0.5", "two  words", ";", "echo", "hi", "|", "cat", "$(touch",
                                            "pwned)", ">", "out", "&", "`id`", "q\"uote", "'single'"}));
  // argv[0] is the full path found in the Windows directory, not the bare name on the line.
  EXPECT_EQ(fields[3], station::WindowsDir() + "AlertTuner");
  EXPECT_EQ(fields[1], root_.path());
  EXPECT_EQ(fields[2], work_);
  // Nothing a shell would have done was done.
  EXPECT_NE(::access((work_ + "/pwned").c_str(), F_OK), 0);
  EXPECT_NE(::access((work_ + "/out").c_str(), F_OK), 0);

  // Started detached: it ends without this process reaping it.
  pid_t pid = static_cast<pid_t>(std::stol(fields[0]));
  EXPECT_TRUE(PollUntil([&] { return ProcessEnded(pid); }, 10s));
  // ECHILD from waitpid(-1) shows this process has no child left to reap, even though it started
  // the program.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(WinExecTest, FindsAProgramWithoutItsExeEndingInTheSystemDirectoryFirst) {
  Install(station::SystemDir(), "AlertIntake");
  Install(station::WindowsDir(), "AlertIntake.exe");
  // The ".EXE" typed in capitals still finds the copy with no ending. The system directory is
  // searched before the Windows directory, which holds a copy with the ending.
  EXPECT_GT(WinExec("AlertIntake.EXE -remove", SW_HIDE), 31u);
  std::vector<std::string> fields = Recorded();
  ASSERT_EQ(fields.size(), 5u);
  EXPECT_EQ(fields[3], station::SystemDir() + "AlertIntake");
  EXPECT_EQ(fields[4], "-remove");
}

TEST_F(WinExecTest, AProgramWithAPathIsTakenAsItStands) {
  Install(work_, "tool");
  // A name with a slash is not searched for; it is resolved from the current directory, here
  // work_.
  EXPECT_GT(WinExec("./tool \"x y\"", SW_HIDE), 31u);
  std::vector<std::string> fields = Recorded();
  ASSERT_EQ(fields.size(), 5u);
  EXPECT_EQ(fields[3], "./tool");
  EXPECT_EQ(fields[4], "x y");
}

TEST_F(WinExecTest, SaysWhyAProgramCouldNotBeStarted) {
  // NotExecutable is left without the chmod that NoProgram gets. NoProgram has the execute bit but
  // holds no program, so it reports a bad format instead.
  ASSERT_TRUE(WriteFile(station::WindowsDir() + "NotExecutable", "#!/bin/sh\n"));
  ASSERT_TRUE(WriteFile(station::WindowsDir() + "NoProgram", "just some text\n"));
  ASSERT_EQ(::chmod((station::WindowsDir() + "NoProgram").c_str(), 0755), 0);
  ASSERT_TRUE(station::MakeDirs(work_ + "/dir"));
  struct Case {
    std::string line;
    UINT result;
  };
  const Case cases[] = {
      {"", ERROR_FILE_NOT_FOUND},
      {"SurelyNoSuchProgramAnywhere -a", ERROR_FILE_NOT_FOUND},
      {"./dir/missing", ERROR_FILE_NOT_FOUND},
      {"./no-such-dir/prog", ERROR_PATH_NOT_FOUND},
      {"NotExecutable", ERROR_ACCESS_DENIED},
      {"./dir", ERROR_ACCESS_DENIED},
      {"NoProgram.exe", ERROR_BAD_FORMAT},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WinExec(c.line.c_str(), SW_HIDE), c.result) << c.line;
    // The same code is also left as the last error.
    EXPECT_EQ(GetLastError(), c.result) << c.line;
  }
}

TEST_F(WinExecTest, NoProcessToBeHadIsOutOfResources) {
  Install(station::WindowsDir(), "AlertTuner");
  // Only the first fork fails, with EAGAIN. WinExec returns 0, and no record appears because no
  // program ran.
  os::FailNthCall(os::Call::fork, 1, EAGAIN);
  EXPECT_EQ(WinExec("AlertTuner -a 10.0.0.5", SW_SHOWNORMAL), 0u);
  os::ResetForTests();
  EXPECT_NE(::access(record_.c_str(), F_OK), 0);
}

// The wait ends with the program, and no later than the bound: a program
// still running then is left running and reported so.
TEST_F(WinExecTest, WaitsForTheProgramUntilItEndsAtMostTheBound) {
  bool ended = false;
  // The bounds are in milliseconds. `true` ends well within 20000, so ended is set.
  EXPECT_GT(process::WinExecAndWait("true", SW_HIDE, 20000, &ended), 31u);
  EXPECT_TRUE(ended);

  auto start = std::chrono::steady_clock::now();
  // A one-second sleep outlasts a 200 ms bound. The call returns well before the sleep ends, with
  // ended false and the program left running.
  EXPECT_GT(process::WinExecAndWait("sleep 1", SW_HIDE, 200, &ended), 31u);
  EXPECT_FALSE(ended);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 900ms);

  // Nothing was started, so there is nothing left running, and ended is true alongside the error.
  EXPECT_EQ(process::WinExecAndWait("SurelyNoSuchProgramAnywhere", SW_HIDE, 20000, &ended), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(ended);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

}  // namespace
