// MapLauncher as a real process in a map session that the test hosts: it
// connects with its registration's name, the operator's action reaches it
// with the selected nodes and starts one AlertTuner (a stand-in in the
// station's system directory that records its arguments), and the end of the
// session ends it with 0 after a normal end, 1 otherwise.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "openview/maplauncher/maplauncher.h"
#include "platform/console/console_paths.h"
#include "platform/console/map/session_host.h"
#include "platform/net/net.h"
#include "platform/station/station.h"
#include "tests/support/background_program.h"
#include "tests/support/station_fixture.h"

namespace {

using namespace std::chrono_literals;
using console::map::SessionHost;
using sentravo::testing::BackgroundProgram;
using sentravo::testing::BinDir;
using sentravo::testing::PollUntil;
using sentravo::testing::ReadFile;
using sentravo::testing::WriteFile;

constexpr const char* kMap = "Sentravo";

int Tool(const std::string& tool, std::vector<std::string> args) {
  args.insert(args.begin(), BinDir() + "/" + tool);
  return sentravo::testing::Run(args).exit_code;
}

class Quiet : public SessionHost::Observer {
 public:
  void SymbolStatusChanged(OVwSymbolId, OVwObjectId, int) override {}
  void MapChanged() override {}
};

class MapLauncherSessionTest : public sentravo::testing::StationTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(Tool("ovobj", {"init"}), 0);
    ASSERT_EQ(Tool("ovmap", {"create", kMap}), 0);
    for (const char* node : {"node-a", "node-b"}) ASSERT_EQ(Tool("ovobj", {"add", node}), 0);
    ASSERT_TRUE(WriteFile(net::HostsFile(), "127.0.0.11 node-a\n127.0.0.12 node-b\n"));
    ASSERT_EQ(OVwDbInit(), 0);
    std::filesystem::copy_file(BinDir() + "/MapLauncher.app", console::RegistrationDir() + "MapLauncher.app");
    const std::string tuner = station::SystemDir() + "AlertTuner";
    ASSERT_TRUE(WriteFile(tuner, "#!/bin/sh\n{ printf '%s\\n' \"$@\"; echo end; } >> \"$0.args\"\n"));
    ASSERT_EQ(::chmod(tuner.c_str(), 0755), 0);
    os::Status status;
    host_ = SessionHost::Open(kMap, false, /*start_applications=*/false, &observer_, &status);
    ASSERT_NE(host_, nullptr) << status.context();
    ASSERT_TRUE(launcher_.Start({BinDir() + "/MapLauncher"}, {{console::map::kApplicationEnv, "MapLauncher"}}));
    ASSERT_TRUE(Serve([&] { return Serves(maplauncher::kConfigureAction) && Serves(maplauncher::kHelpAction); }))
        << launcher_.output();
  }
  void TearDown() override {
    launcher_.Stop();
    host_.reset();
    OVwDbDone();
  }

  // Runs the session until done() holds; false at the deadline.
  template <typename Done>
  bool Serve(Done done) {
    return PollUntil(
        [&] {
          pollfd fd{host_->Descriptor(), POLLIN, 0};
          while (::poll(&fd, 1, 0) > 0) host_->Process();
          return done();
        },
        10s);
  }

  bool Serves(const std::string& action) {
    for (const console::map::ApplicationState& app : host_->Applications()) {
      if (app.decl.name == "MapLauncher" && app.Serves(action)) return true;
    }
    return false;
  }

  Quiet observer_;
  std::unique_ptr<SessionHost> host_;
  BackgroundProgram launcher_;
};

TEST_F(MapLauncherSessionTest, TheOperatorsActionStartsOneAlertTunerAndANormalEndEndsItWith0) {
  const std::vector<OVwObjectId> nodes = {OVwDbSelectionNameToObjectId("node-a"),
                                          OVwDbSelectionNameToObjectId("node-b")};
  std::string why;
  ASSERT_TRUE(host_->SendAction("MapLauncher", "IPMICompliant", "Configure Alert Settings...", nodes, &why)) << why;
  const std::string args = station::SystemDir() + "AlertTuner.args";
  ASSERT_TRUE(Serve([&] { return ReadFile(args).find("end\n") != std::string::npos; })) << launcher_.output();
  EXPECT_EQ(ReadFile(args), "-a\n127.0.0.11\n127.0.0.12\nend\n");
  host_->End(true);
  EXPECT_EQ(launcher_.Wait(10s), 0) << launcher_.output();
}

TEST_F(MapLauncherSessionTest, ASessionThatGoesAwayOtherwiseEndsItWith1) {
  host_->End(false);
  EXPECT_EQ(launcher_.Wait(10s), 1) << launcher_.output();
}

// The station's own session ("ovmap serve") starts MapLauncher from its
// registration, and the operator's menu choice ("ovmap action") reaches it,
// the action's name in any letter case.
TEST(MapLauncherRegisteredTest, TheSessionStartsItAndHandsItTheMenusActions) {
  sentravo::testing::StationRoot root;
  ASSERT_EQ(Tool("ovobj", {"init"}), 0);
  for (const char* node : {"node-a", "node-b"}) ASSERT_EQ(Tool("ovobj", {"add", node}), 0);
  ASSERT_TRUE(WriteFile(net::HostsFile(), "127.0.0.11 node-a\n127.0.0.12 node-b\n"));
  std::filesystem::copy_file(BinDir() + "/MapLauncher.app", console::RegistrationDir() + "MapLauncher.app");
  for (const char* name : {"AlertTuner", "winhlp32"}) {
    const std::string path = station::SystemDir() + name;
    ASSERT_TRUE(WriteFile(path, "#!/bin/sh\n{ printf '%s\\n' \"$@\"; echo end; } >> \"$0.args\"\n"));
    ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
  }
  BackgroundProgram host;
  ASSERT_TRUE(host.Start({BinDir() + "/ovmap", "serve", "default"}));
  // Handed over once MapLauncher has connected and registered its callback.
  ASSERT_TRUE(PollUntil(
      [] {
        return Tool("ovmap", {"action", "MapLauncher", "ipmicompliant", "node-b", "node-a"}) == 0;
      },
      10s))
      << host.output();
  const std::string tuner = station::SystemDir() + "AlertTuner.args";
  ASSERT_TRUE(sentravo::testing::WaitForFileText(tuner, "end\n", 10s));
  EXPECT_EQ(ReadFile(tuner), "-a\n127.0.0.12\n127.0.0.11\nend\n");
  ASSERT_EQ(Tool("ovmap", {"action", "MapLauncher", "VelmoHelp"}), 0);
  const std::string help = station::SystemDir() + "winhlp32.args";
  ASSERT_TRUE(sentravo::testing::WaitForFileText(help, "end\n", 10s));
  EXPECT_EQ(ReadFile(help), "Sentravo.hlp\nend\n");
  host.Stop();
}

}  // namespace
