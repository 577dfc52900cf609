// MapPainter as a real process in the map session of a fresh station root:
// "ovmap serve" hosts the session, the nodes and their symbols are made with
// ovobj and ovmap, the test sends WM_STATUS_CHANGED to the painter's window
// as MapSync does and reads the symbols back with "ovmap symbols".
#include "openview/mappainter/mappainter.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/console/map/applications.h"
#include "platform/station/station.h"
#include "platform/winmsg/winuser.h"
#include "tests/support/background_program.h"
#include "tests/support/station_fixture.h"

namespace {

using namespace std::chrono_literals;
using sentravo::testing::BackgroundProgram;
using sentravo::testing::BinDir;
using sentravo::testing::PollUntil;
using sentravo::testing::ReadFile;

constexpr const char* kMap = "Sentravo";
// The exit code of a start-up that failed (-1), as the parent sees it.
constexpr int kStartFailed = 255;

sentravo::testing::RunResult Tool(const std::string& tool, std::vector<std::string> args) {
  args.insert(args.begin(), BinDir() + "/" + tool);
  return sentravo::testing::Run(args);
}

HWND PainterWindow() { return FindWindowExA(nullptr, nullptr, mappainter::kWindowClass, nullptr); }

class MapPainterTest : public sentravo::testing::StationTest {
 protected:
  void TearDown() override {
    painter_.Stop();
    host_.Stop();
  }

  // The database with the suite's fields and the map.
  void MakeDatabase(bool with_fields = true) {
    ASSERT_EQ(Tool("ovobj", {"init"}).exit_code, 0);
    if (with_fields) {
      ASSERT_EQ(Tool("ovobj", {"fields", BinDir() + "/../share/console/sentravo.fields"}).exit_code, 0);
    }
    auto made = Tool("ovmap", {"create", kMap});
    ASSERT_EQ(made.exit_code, 0) << made.err;
  }

  void AddNode(const std::string& name, const std::vector<std::string>& fields) {
    std::vector<std::string> args = {"add", name};
    args.insert(args.end(), fields.begin(), fields.end());
    auto added = Tool("ovobj", args);
    ASSERT_EQ(added.exit_code, 0) << added.err;
  }

  void Serve(bool read_only = false) {
    std::vector<std::string> args = {BinDir() + "/ovmap", "serve", kMap, "--no-applications"};
    if (read_only) args.push_back("--read-only");
    ASSERT_TRUE(host_.Start(args));
    ASSERT_TRUE(host_.WaitForOutput("ovmap: serving the map", 10s)) << host_.output();
  }

  void StartPainter() {
    ASSERT_TRUE(painter_.Start({BinDir() + "/MapPainter"}, {{console::map::kApplicationEnv, "MapPainter"}}));
  }

  // The painter's window once its first painting is done: a message sent to
  // it is handled only in the message loop, which starts after the painting.
  HWND PaintedWindow() {
    HWND window = nullptr;
    EXPECT_TRUE(PollUntil([&] { return (window = PainterWindow()) != nullptr || !painter_.running(); }, 10s));
    if (window != nullptr) SendMessageA(window, WM_NULL, 0, 0);
    return window;
  }

  // The statuses of the node's symbols on the map, by submap name.
  std::map<std::string, int> Statuses(const std::string& node) {
    auto listed = Tool("ovmap", {"symbols", kMap, node});
    EXPECT_EQ(listed.exit_code, 0) << listed.err;
    std::map<std::string, int> statuses;
    std::istringstream lines(listed.out);
    unsigned id = 0;
    std::string submap, name;
    int status = 0;
    while (lines >> id >> submap >> status >> name) statuses[submap] = status;
    return statuses;
  }

  OVwObjectId Object(const std::string& node) {
    EXPECT_EQ(OVwDbInit(), 0);
    return OVwDbSelectionNameToObjectId(node.c_str());
  }

  std::string Log() { return ReadFile(station::TempDir() + "MapPainter.log"); }

  BackgroundProgram host_;
  BackgroundProgram painter_;
};

TEST_F(MapPainterTest, PaintsAlertingNodesAtStartAndOneNodePerNotification) {
  MakeDatabase();
  AddNode("alerting", {"IsZorvAlertEnabled=true", "Zorv Device Status=7"});
  AddNode("quiet", {"IsZorvAlertEnabled=true"});  // status 1
  AddNode("plain", {"Zorv Device Status=6"});     // not enabled
  ASSERT_EQ(Tool("ovmap", {"submap", kMap, kMap, "Lab"}).exit_code, 0);
  ASSERT_EQ(Tool("ovmap", {"place", kMap, "Lab", "alerting", "quiet", "plain"}).exit_code, 0);
  // A status of the console's own, which status 1 leaves alone.
  ASSERT_EQ(Tool("ovmap", {"set-status", kMap, "quiet", "3"}).exit_code, 0);
  Serve();
  StartPainter();
  HWND window = PaintedWindow();
  ASSERT_NE(window, nullptr) << painter_.output() << Log();
  EXPECT_EQ(FindWindowExA(nullptr, nullptr, mappainter::kWindowClass, mappainter::kWindowTitle), window);

  using Painted = std::map<std::string, int>;
  EXPECT_EQ(Statuses("alerting"), (Painted{{kMap, 7}, {"Lab", 7}}));
  EXPECT_EQ(Statuses("quiet"), (Painted{{kMap, 3}, {"Lab", 3}}));
  EXPECT_EQ(Statuses("plain"), (Painted{{kMap, 1}, {"Lab", 1}}));

  // What MapSync does after a status change: each notification repaints its
  // node, and the answer comes once the node is painted.
  struct Step {
    const char* node;
    const char* status;
    Painted expected;
  };
  const std::vector<Step> steps = {
      {"alerting", "4", {{kMap, 4}, {"Lab", 4}}},
      {"alerting", "1", {{kMap, 4}, {"Lab", 4}}},  // 1 changes nothing
      {"plain", "7", {{kMap, 1}, {"Lab", 1}}},     // never painted
      {"quiet", "2", {{kMap, 2}, {"Lab", 2}}},
  };
  for (const Step& step : steps) {
    ASSERT_EQ(Tool("ovobj", {"change", step.node, std::string("Zorv Device Status=") + step.status}).exit_code, 0);
    EXPECT_EQ(SendMessageA(window, mappainter::WM_STATUS_CHANGED, Object(step.node), 0), 0);
    EXPECT_EQ(Statuses(step.node), step.expected) << step.node << " " << step.status;
  }
  // Now enabled, the node is painted on the next notification.
  ASSERT_EQ(Tool("ovobj", {"change", "plain", "IsZorvAlertEnabled=true"}).exit_code, 0);
  SendMessageA(window, mappainter::WM_STATUS_CHANGED, Object("plain"), 0);
  EXPECT_EQ(Statuses("plain"), (Painted{{kMap, 7}, {"Lab", 7}}));

  // The operator closes the map: a normal end.
  host_.Signal(SIGTERM);
  EXPECT_EQ(painter_.Wait(10s), 0) << painter_.output();
  EXPECT_EQ(PainterWindow(), nullptr);
}

TEST_F(MapPainterTest, ASessionThatDiesEndsItWith1) {
  MakeDatabase();
  AddNode("alerting", {"IsZorvAlertEnabled=true", "Zorv Device Status=7"});
  Serve();
  StartPainter();
  ASSERT_NE(PaintedWindow(), nullptr) << painter_.output() << Log();
  host_.Signal(SIGKILL);
  EXPECT_EQ(painter_.Wait(10s), 1) << painter_.output();
  EXPECT_EQ(PainterWindow(), nullptr);
}

TEST_F(MapPainterTest, APainterKilledWhereItStandsLeavesNoWindowToBeFound) {
  MakeDatabase();
  Serve();
  StartPainter();
  ASSERT_NE(PaintedWindow(), nullptr) << painter_.output() << Log();
  painter_.Signal(SIGKILL);
  painter_.Wait(10s);
  EXPECT_EQ(PainterWindow(), nullptr);
  // The session goes on without it.
  EXPECT_TRUE(host_.running());
}

TEST_F(MapPainterTest, OnAReadOnlyMapItEndsWith0AndMakesNoWindow) {
  MakeDatabase();
  AddNode("alerting", {"IsZorvAlertEnabled=true", "Zorv Device Status=7"});
  Serve(/*read_only=*/true);
  StartPainter();
  EXPECT_EQ(painter_.Wait(10s), 0) << painter_.output();
  EXPECT_EQ(PainterWindow(), nullptr);
  EXPECT_EQ(Statuses("alerting"), (std::map<std::string, int>{{kMap, 1}}));
}

TEST_F(MapPainterTest, AStartThatFailsEndsWithMinus1AndTheLogSaysWhy) {
  // No map session running.
  MakeDatabase();
  StartPainter();
  EXPECT_EQ(painter_.Wait(10s), kStartFailed) << painter_.output();
  EXPECT_EQ(Log().substr(Log().find('\t') + 1), "Zorv Manager : OVwInit failed.\n");
}

TEST_F(MapPainterTest, WithoutTheSuitesFieldsItEndsWithMinus1) {
  MakeDatabase(/*with_fields=*/false);
  Serve();
  StartPainter();
  EXPECT_EQ(painter_.Wait(10s), kStartFailed) << painter_.output();
  EXPECT_NE(Log().find("Zorv Manager : Could not get Field ID for IsZorvAlertEnabled"), std::string::npos) << Log();
  EXPECT_EQ(PainterWindow(), nullptr);
}

}  // namespace
