// MapPainter in a station brought up with its console and one emulated card
// ("stationctl up --console --cards 1"): the map session ("ovmap serve")
// starts MapPainter from its registration; when the card's heartbeats stop
// reaching the station, MapSync sets the node's status to 7 and tells the
// painter, which paints 7 on every symbol of the node. With the map closed
// MapSync finds no painter's window and goes on.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/card/card_constants.h"
#include "common/dmiaccess/dmiaccess.h"
#include "openview/mappainter/mappainter.h"
#include "platform/console/console_paths.h"
#include "platform/console/ovw.h"
#include "platform/net/net.h"
#include "platform/winmsg/winuser.h"
#include "tests/support/background_program.h"
#include "tests/support/card_alert_target.h"
#include "tests/support/station_fixture.h"
#include "tests/support/stationctl_run.h"

namespace {

using namespace std::chrono_literals;
using sentravo::testing::BackgroundProgram;
using sentravo::testing::BinDir;
using sentravo::testing::PollUntil;
using sentravo::testing::WriteAlertTarget;
using stationctl_test::Stationctl;

constexpr const char* kCard = "127.0.0.11";
constexpr const char* kMap = "Sentravo";

sentravo::testing::RunResult Tool(const std::string& tool, std::vector<std::string> args) {
  args.insert(args.begin(), BinDir() + "/" + tool);
  return sentravo::testing::Run(args);
}

HWND PainterWindow() { return FindWindowExA(nullptr, nullptr, mappainter::kWindowClass, nullptr); }

bool MapSyncRunning() { return std::regex_search(Tool("ovstatus", {"MapSync"}).out, std::regex("MapSync\\s+RUNNING")); }

// The statuses of the node's symbols, one per submap.
std::vector<int> Statuses(const std::string& node) {
  std::istringstream lines(Tool("ovmap", {"symbols", kMap, node}).out);
  std::vector<int> statuses;
  unsigned id = 0;
  std::string submap, name;
  int status = 0;
  while (lines >> id >> submap >> status >> name) statuses.push_back(status);
  return statuses;
}

class MapPainterStationTest : public sentravo::testing::StationTest {
 protected:
  void TearDown() override {
    host_.Stop();
    if (up_) Stationctl({"down"});
  }
  bool up_ = false;
  BackgroundProgram host_;
};

TEST_F(MapPainterStationTest, ALostHeartbeatIsPaintedOnEverySymbolOfTheNode) {
  up_ = true;
  auto up = Stationctl({"up", "--console", "--cards", "1", "--heartbeat", "1", "--check-interval", "300"});
  ASSERT_EQ(up.exit_code, 0) << up.out << up.err;
  ASSERT_TRUE(PollUntil(MapSyncRunning, 30s));

  // The card's node, found alerting by MapSync, on the root submap and one
  // more.
  in_addr card_address{};
  card_address.s_addr = inet_addr(kCard);
  std::string node = net::HostNameOfAddress(card_address);
  if (node.empty()) node = kCard;
  ASSERT_EQ(Tool("ovmap", {"create", kMap}).exit_code, 0);
  ASSERT_EQ(Tool("ovmap", {"submap", kMap, kMap, "Lab"}).exit_code, 0);
  ASSERT_EQ(Tool("ovobj", {"add", node, "--host", kCard}).exit_code, 0);
  ASSERT_EQ(Tool("ovmap", {"place", kMap, "Lab", node}).exit_code, 0);
  ASSERT_EQ(OVwDbInit(), 0);
  const OVwObjectId object = OVwDbSelectionNameToObjectId(node.c_str());
  const OVwFieldId enabled = OVwDbFieldNameToFieldId(mappainter::kAlertEnabledField);
  ASSERT_TRUE(PollUntil([&] { return OVwDbGetFieldBooleanValue(object, enabled) != 0; }, 30s));

  // stationctl up registered the map applications with the console: the
  // session starts MapPainter from its registration.
  ASSERT_TRUE(std::filesystem::exists(console::RegistrationDir() + "MapPainter.app"));
  ASSERT_TRUE(std::filesystem::exists(console::RegistrationDir() + "MapLauncher.app"));
  ASSERT_TRUE(host_.Start({BinDir() + "/ovmap", "serve", kMap}));
  HWND window = nullptr;
  ASSERT_TRUE(PollUntil([&] { return (window = PainterWindow()) != nullptr; }, 30s)) << host_.output();
  SendMessageA(window, WM_NULL, 0, 0);  // the first painting is done
  ASSERT_EQ(Statuses(node).size(), 2u);
  ASSERT_NE(Statuses(node), (std::vector<int>{7, 7}));

  // The card's heartbeats go elsewhere: the station reports them lost.
  const std::vector<in_addr> station = net::ResolveHost(net::StationHostName());
  ASSERT_FALSE(station.empty());
  ASSERT_TRUE(WriteAlertTarget(kCard, inet_addr("10.9.9.9")));
  EXPECT_TRUE(PollUntil([&] { return Statuses(node) == std::vector<int>{7, 7}; }, 60s)) << host_.output();
  // Closing the map ends the painter: no window is left to be found.
  host_.Signal(SIGTERM);
  EXPECT_EQ(host_.Wait(10s), 0) << host_.output();
  EXPECT_TRUE(PollUntil([] { return PainterWindow() == nullptr; }, 10s));
  // The heartbeats come back: MapSync sets the status with no one to tell,
  // and goes on.
  const OVwFieldId status = OVwDbFieldNameToFieldId(mappainter::kDeviceStatusField);
  ASSERT_TRUE(WriteAlertTarget(kCard, station.front().s_addr));
  EXPECT_TRUE(PollUntil([&] { return OVwDbGetFieldEnumByValue(object, status) == 2; }, 60s));
  EXPECT_TRUE(MapSyncRunning());
  EXPECT_EQ(Statuses(node), (std::vector<int>{7, 7}));
}

}  // namespace
