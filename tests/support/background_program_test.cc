// The helper every integration test starts its programs with: what reaches
// the program, what comes back from it, and that it is gone when stopped,
// whether or not it heeds SIGTERM.
#include "tests/support/background_program.h"

#include <gtest/gtest.h>

#include <regex>

#include "tests/support/station_fixture.h"

namespace sentravo::testing {
namespace {

using namespace std::chrono_literals;

TEST(BackgroundProgramTest, PassesEnvironmentAndInputAndCollectsBothStreams) {
  BackgroundProgram program;
  ASSERT_TRUE(program.Start({"sh", "-c", "echo \"$PROBE\"; cat; echo late >&2; echo late >&2"}, {{"PROBE", "changed"}},
                            "typed\n"));
  EXPECT_TRUE(program.WaitForError("late", 20s, 2)) << program.err();
  EXPECT_EQ(program.Wait(20s), 0);
  EXPECT_EQ(program.out(), "changed\ntyped\n");
  EXPECT_FALSE(program.WaitForOutput("late", 20s)) << "it has ended: nothing more comes";
}

// Started again, the program's waits see the new run's output only: a wait
// for "serving" after a restart must not be answered by the last run's.
TEST(BackgroundProgramTest, AProgramStartedAgainCollectsOnlyTheNewRun) {
  BackgroundProgram program;
  ASSERT_TRUE(program.Start({"sh", "-c", "echo serving; echo old >&2"}));
  EXPECT_EQ(program.Wait(20s), 0);
  ASSERT_TRUE(program.Start({"sh", "-c", "read line; echo \"$line\"; echo serving"}, {}, "second\n"));
  EXPECT_TRUE(program.WaitForOutput("serving", 20s)) << program.output();
  EXPECT_EQ(program.Wait(20s), 0);
  EXPECT_EQ(program.out(), "second\nserving\n");
  EXPECT_EQ(program.err(), "");
}

TEST(BackgroundProgramTest, WaitForLineFindsTheLineOnEitherStream) {
  BackgroundProgram program;
  ASSERT_TRUE(program.Start({"sh", "-c", "echo 'ready: no'; echo 'ready: 42' >&2; exec sleep 600"}));
  auto line = program.WaitForLine(std::regex("^ready: [0-9]+$"), 20s);
  ASSERT_TRUE(line) << program.output();
  EXPECT_EQ(*line, "ready: 42");
  EXPECT_TRUE(program.running());
}

TEST(BackgroundProgramTest, StopEndsTheProgramWhetherItHeedsSigtermOrNot) {
  const struct {
    const char* script;
    std::chrono::milliseconds timeout;
    int exit_code;
  } cases[] = {
      {"trap 'exit 3' TERM; echo ready; while :; do sleep 0.1; done", 20s, 3},
      {"trap '' TERM; echo ready; exec sleep 600", 500ms, -1},  // killed after the time-out
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    BackgroundProgram program;
    ASSERT_TRUE(program.Start({"sh", "-c", c.script}));
    ASSERT_TRUE(program.WaitForOutput("ready", 20s)) << program.err();
    const pid_t pid = program.pid();
    EXPECT_EQ(program.Stop(c.timeout), c.exit_code);
    EXPECT_FALSE(program.running());
    EXPECT_TRUE(ProcessEnded(pid));
  }
}

}  // namespace
}  // namespace sentravo::testing
