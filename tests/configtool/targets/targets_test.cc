// The target list from the command line and from a target file.
#include "configtool/targets/targets.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/net/net.h"
#include "tests/support/station_fixture.h"

namespace {

using alerttuner::ParseTargets;
using alerttuner::TargetsOutcome;
using sentravo::testing::WriteFile;
using Targets = std::vector<std::string>;

class ScriptedPrompter : public alerttuner::Prompter {
 public:
  int MessageBox(const std::string& text, const std::string& caption, UINT type) override {
    texts.push_back(text);
    captions.push_back(caption);
    types.push_back(type);
    return IDOK;
  }
  std::vector<std::string> texts, captions;
  std::vector<UINT> types;
};

// Works in the station root and names files relative to it: the command
// line is searched for "-a" anywhere, and a random directory name may hold it.
class TargetsTest : public sentravo::testing::StationTest {
 protected:
  void SetUp() override { ASSERT_EQ(::chdir(root_.path().c_str()), 0); }
  static std::string Path(const std::string& name) { return name; }
};

TEST_F(TargetsTest, CommandLines) {
  ASSERT_TRUE(WriteFile(Path("my-apps.lst"), "10.0.0.9\n"));
  struct Case {
    std::string line;
    TargetsOutcome outcome;
    Targets targets;
  };
  const Case cases[] = {
      {"-a 10.0.0.1 10.0.0.2", TargetsOutcome::kOk, {"10.0.0.1", "10.0.0.2"}},
      {"-a10.0.0.1", TargetsOutcome::kOk, {"10.0.0.1"}},
      {"-a", TargetsOutcome::kUsage, {}},
      {"-a ", TargetsOutcome::kUsage, {}},
      {"-a  10.0.0.1", TargetsOutcome::kOk, {"", "10.0.0.1"}},
      {"-a 10.0.0.1 ", TargetsOutcome::kOk, {"10.0.0.1", ""}},
      {"-a node7  node8", TargetsOutcome::kOk, {"node7", "", "node8"}},
      {"now -a 10.0.0.1", TargetsOutcome::kOk, {"10.0.0.1"}},  // "-a" anywhere
      {"-A 10.0.0.1", TargetsOutcome::kUnreadable, {}},        // a file name: the switch is lower case
      // A file name holding "-a" is the "-a" form: the rest after it is a target.
      {Path("my-apps.lst"), TargetsOutcome::kOk, {"pps.lst"}},
      {Path("missing.lst"), TargetsOutcome::kUnreadable, {}},
      {"\"" + Path("quoted.lst") + "\"", TargetsOutcome::kUnreadable, {}},  // quotes are part of the name
  };
  for (const Case& c : cases) {
    alerttuner::TargetList list = ParseTargets(c.line);
    EXPECT_EQ(list.outcome, c.outcome) << c.line;
    EXPECT_EQ(list.targets, c.targets) << c.line;
  }
}

TEST_F(TargetsTest, TargetFilesAreReadInTextModeInPiecesOf23Characters) {
  struct Case {
    std::string content;
    Targets targets;
  };
  const Case cases[] = {
      {"10.0.0.1\n10.0.0.2\n", {"10.0.0.1", "10.0.0.2"}},
      {"10.0.0.1\r\n\r\n10.0.0.3", {"10.0.0.1", "", "10.0.0.3"}},  // blank line; last line without line feed
      {"", {}},
      {"123456789012345678901234567890\n", {"12345678901234567890123", "4567890"}},  // 30 characters
      {"12345678901234567890123\n", {"12345678901234567890123", ""}},  // the line feed is a piece of its own
      {"1234567890123456789012\n", {"1234567890123456789012"}},
      {"10.0.0.1\n\x1a"
       "10.0.0.2\n",
       {"10.0.0.1"}},                                    // 0x1A ends the text
      {"10.0.0.1\r10.0.0.2\n", {"10.0.0.1\r10.0.0.2"}},  // a lone CR stays
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string path = Path("targets" + std::to_string(n++) + ".lst");
    ASSERT_TRUE(WriteFile(path, c.content));
    alerttuner::TargetList list = ParseTargets(path);
    EXPECT_EQ(list.outcome, TargetsOutcome::kOk) << path;
    EXPECT_EQ(list.targets, c.targets) << testing::PrintToString(c.content);
    EXPECT_EQ(sentravo::testing::ReadFile(path), c.content);  // nothing written
  }
}

TEST_F(TargetsTest, AReadOnlyTargetFileIsRefused) {
  std::string path = Path("readonly.lst");
  ASSERT_TRUE(WriteFile(path, "10.0.0.1\n"));
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  if (::geteuid() != 0) {
    EXPECT_EQ(ParseTargets(path).outcome, TargetsOutcome::kUnreadable);
    return;
  }
  // Root may write any file: the refusal is seen by an ordinary user.
  ASSERT_EQ(::chmod(root_.path().c_str(), 0755), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    if (::access(path.c_str(), R_OK) != 0) ::_exit(4);  // readable: refused only for want of writing
    ::_exit(ParseTargets(path).outcome == TargetsOutcome::kUnreadable ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(TargetsTest, StartUpFailuresAreToldAndEndWithMinusOne) {
  ScriptedPrompter prompter;
  Targets targets = {"untouched"};
  EXPECT_EQ(alerttuner::BuildTargetList("-a", prompter, &targets), -1);
  EXPECT_EQ(alerttuner::BuildTargetList(Path("missing.lst"), prompter, &targets), -1);
  EXPECT_EQ(prompter.texts,
            (Targets{"Usage:\nAlertTuner -a IPAddress \nAlertTuner FileName.", "Unable to open file."}));
  EXPECT_EQ(prompter.captions, (Targets{"ERROR", "ERROR"}));
  EXPECT_EQ(prompter.types, (std::vector<UINT>{MB_ICONSTOP, MB_ICONSTOP}));
  EXPECT_EQ(targets, Targets{"untouched"});

  EXPECT_EQ(alerttuner::BuildTargetList("-a 10.0.0.1 10.0.0.2", prompter, &targets), 0);
  EXPECT_EQ(targets, (Targets{"10.0.0.1", "10.0.0.2"}));
  EXPECT_EQ(prompter.texts.size(), 2u);
}

TEST_F(TargetsTest, AnEmptyCommandLineIsTheLocalMachine) {
  char name[64];
  ASSERT_EQ(::gethostname(name, sizeof name), 0);
  ASSERT_TRUE(WriteFile(net::HostsFile(), std::string("192.0.2.44 ") + name + "\n"));
  alerttuner::TargetList list = ParseTargets("");
  EXPECT_EQ(list.outcome, TargetsOutcome::kOk);
  EXPECT_EQ(list.targets, Targets{"192.0.2.44"});
}

}  // namespace
