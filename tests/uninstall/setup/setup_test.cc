// sentravo-setup install and uninstall on real stations in fresh roots.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/keys/registry_keys.h"
#include "platform/console/console_paths.h"
#include "platform/console/spm/registrations.h"
#include "platform/registry/registry.h"
#include "platform/services/service_db.h"
#include "platform/services/services.h"
#include "platform/station/station.h"
#include "tests/support/station_fixture.h"
#include "tests/support/stationctl_run.h"
#include "tools/stationctl/console.h"
#include "tools/stationctl/station_setup.h"

namespace {

namespace fs = std::filesystem;
using sentravo::testing::BinDir;
using sentravo::testing::Occurrences;
using sentravo::testing::ReadFile;
using sentravo::testing::RunResult;
using sentravo::testing::WriteFile;
using stationctl_test::Stationctl;

// The console's own event, as its configuration holds it (CR LF lines).
constexpr char kConsoleEvents[] =
    "# The console's own events\r\n"
    "EVENT NodeDown\r\n"
    "ENTERPRISE .1.3.6.1.4.1.11.2.17.1\r\n"
    "SPECIFIC 58916865\r\n"
    "CATEGORY Status Alarms\r\n"
    "SEVERITY Major\r\n"
    "FORMAT Node $2 down\r\n"
    "END\r\n";

constexpr const char* kSuiteLogs[] = {"MapPainter.log",  "TrapRelay.log",    "AlertIntake.log", "MapSync.log",
                                      "MapLauncher.log", "ConfigStatus.log", "PulseWatch.log",  "CleanSweep.log"};

RunResult SentravoSetup(const std::string& command, const std::string& from = BinDir()) {
  return sentravo::testing::Run({BinDir() + "/sentravo-setup", command, "--from", from}, "", 120000);
}

// The station as files and registry: path -> what it holds (and its mode,
// "mode of " path). Left out are
// the temporary directory (logs) and run/ (live objects of running
// programs), lock files, and the console's databases (objects, events),
// whose bytes change with every write: the fields and objects stand for them.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> snapshot;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    const std::string path = fs::relative(entry.path(), root).string();
    if (path.starts_with("Temp") || path.starts_with("run") || path.ends_with(".lock") ||
        path.starts_with("OpenView/databases/console.db") || path.starts_with("OpenView/databases/events.db") ||
        path == "registry.reg") {
      continue;
    }
    if (entry.is_symlink()) {
      snapshot[path] = "link to " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      snapshot[path] = "directory";
    } else {
      snapshot[path] = ReadFile(entry.path().string());
      struct stat st;
      char mode[16] = "-";
      if (::lstat(entry.path().c_str(), &st) == 0) std::snprintf(mode, sizeof mode, "%04o", st.st_mode & 07777);
      snapshot["mode of " + path] = mode;
    }
  }
  std::istringstream registry(ReadFile(root + "/registry.reg"));
  std::string key;
  for (std::string line; std::getline(registry, line);) {
    if (line.starts_with("[")) key = line;
    if (!line.empty() && line != "\r") snapshot["registry " + key + " " + line] = line;
  }
  if (fs::exists(console::DatabaseFile())) {
    snapshot["console fields"] = sentravo::testing::Run({BinDir() + "/ovobj", "fields"}).out;
    snapshot["console objects"] = sentravo::testing::Run({BinDir() + "/ovobj", "list"}).out;
  }
  return snapshot;
}

// The differences, one a line: "+ added", "- gone", "~ changed".
std::string Differences(const std::map<std::string, std::string>& before,
                        const std::map<std::string, std::string>& after) {
  std::string differences;
  for (const auto& [path, held] : before) {
    auto found = after.find(path);
    if (found == after.end()) {
      differences += "- " + path + "\n";
    } else if (found->second != held) {
      differences +=
          "~ " + path + (held.size() < 200 ? "\n    was: " + held + "\n    now: " + found->second : "") + "\n";
    }
  }
  for (const auto& [path, held] : after) {
    if (before.find(path) == before.end()) differences += "+ " + path + "\n";
  }
  return differences;
}

class SetupTest : public sentravo::testing::StationTest {
 protected:
  // Whatever the uninstall started again (the services, the console) stops
  // before the root goes.
  void TearDown() override { Stationctl({"down"}); }

  // A station before the suite: its directories and network files, the SNMP
  // services registered, the console prepared with its own events, and the
  // station's trap service files.
  void PrepareStation(bool with_console) {
    std::string why;
    stationctl::StationPorts ports;
    ASSERT_TRUE(stationctl::PrepareRoot(&why) && stationctl::WriteNetworkFiles(&ports, &why) &&
                stationctl::RegisterServices(BinDir(), &why))
        << why;
    ASSERT_TRUE(WriteFile(station::SystemDir() + "snmptrap.exe", "the station's trap service"));
    ASSERT_TRUE(WriteFile(station::SystemDir() + "wsnmp32.dll", "the station's SNMP library"));
    // The station's program is executable, its library not: modes the
    // suite's replacements do not share.
    ASSERT_EQ(::chmod((station::SystemDir() + "snmptrap.exe").c_str(), 0755), 0);
    ASSERT_EQ(::chmod((station::SystemDir() + "wsnmp32.dll").c_str(), 0640), 0);
    if (!with_console) return;
    ASSERT_TRUE(stationctl::PrepareConsole(BinDir(), &why)) << why;
    ASSERT_TRUE(WriteFile(console::TrapdConfFile(), kConsoleEvents));
    ASSERT_TRUE(station::MakeDirs(console::InstallDir() + "lib"));
    ASSERT_TRUE(WriteFile(console::InstallDir() + "lib/wsnmp32.lib", "the console's import library"));
  }

  static bool MapSyncRegistered() {
    std::vector<spm::Registration> registrations;
    std::string why;
    EXPECT_TRUE(spm::LoadRegistrations(&registrations, &why)) << why;
    return spm::FindRegistration(registrations, "MapSync") != nullptr;
  }
};

// Install and uninstall leave the station's files and registry as they were
// before, but for the logs and the live objects of the services that the
// uninstall starts again.
TEST_F(SetupTest, InstallAndUninstallLeaveTheStationAsItWas) {
  PrepareStation(/*with_console=*/true);
  const std::map<std::string, std::string> before = Snapshot(root_.path());

  RunResult install = SentravoSetup("install");
  ASSERT_EQ(install.exit_code, 0) << install.out << install.err;
  services::ServiceRecord record;
  EXPECT_EQ(services::ReadRecord("AlertIntake", &record), ERROR_SUCCESS);
  EXPECT_TRUE(MapSyncRegistered());
  EXPECT_EQ(Occurrences(ReadFile(console::TrapdConfFile()), "CATEGORY PET Alarms\r\n"), 25);
  EXPECT_EQ(ReadFile(station::SystemDir() + "snmptrap.exe"),
            ReadFile(BinDir() + "/../share/setup/system/snmptrap.exe"));
  const std::string registrations = console::InstallDir() + "registration/C/";
  // The map applications' registrations and the help file of the build.
  for (const char* name : {"MapPainter.app", "MapLauncher.app"}) {
    const std::string built = ReadFile(BinDir() + "/" + name);
    EXPECT_FALSE(built.empty()) << name;
    EXPECT_EQ(ReadFile(registrations + name), built) << name;
  }
  const std::string guide = ReadFile(BinDir() + "/../share/help/Sentravo.hlp");
  EXPECT_FALSE(guide.empty());
  EXPECT_EQ(ReadFile(station::WindowsDir() + "Sentravo.hlp"), guide);
  EXPECT_NE(Differences(before, Snapshot(root_.path())), "");

  RunResult uninstall = SentravoSetup("uninstall");
  ASSERT_EQ(uninstall.exit_code, 0) << uninstall.out << uninstall.err;
  EXPECT_EQ(Differences(before, Snapshot(root_.path())), "") << uninstall.out << uninstall.err;
  for (const char* log : kSuiteLogs) EXPECT_FALSE(fs::exists(station::TempDir() + log)) << log;
}

// A station root with a blank in its path: MapSync's registration is taken
// out all the same. A console tool that fails (here the station's own
// ovdelobj, found first) is said, and the uninstall does not count as done.
TEST_F(SetupTest, UninstallTakesMapSyncOutOfARootWithABlankAndSaysWhenItCannot) {
  const std::string root = root_.path() + "/station root";
  ASSERT_TRUE(station::MakeDirs(root));
  ASSERT_EQ(::setenv("SENTRAVO_ROOT", root.c_str(), 1), 0);
  PrepareStation(/*with_console=*/true);
  RunResult install = SentravoSetup("install");
  ASSERT_EQ(install.exit_code, 0) << install.out << install.err;
  ASSERT_TRUE(MapSyncRegistered());
  RunResult uninstall = SentravoSetup("uninstall");
  EXPECT_EQ(uninstall.exit_code, 0) << uninstall.out << uninstall.err;
  EXPECT_FALSE(MapSyncRegistered()) << uninstall.out;

  install = SentravoSetup("install");
  ASSERT_EQ(install.exit_code, 0) << install.out << install.err;
  const std::string broken = station::SystemDir() + "ovdelobj";
  ASSERT_TRUE(WriteFile(broken, "#!/bin/sh\necho 'ovdelobj: broken' >&2\nexit 1\n"));
  ASSERT_EQ(::chmod(broken.c_str(), 0755), 0);
  uninstall = SentravoSetup("uninstall");
  EXPECT_EQ(uninstall.exit_code, 1) << uninstall.out << uninstall.err;
  EXPECT_TRUE(MapSyncRegistered());
  EXPECT_NE(uninstall.out.find("CleanSweep did not finish: MapSync is still registered"), std::string::npos)
      << uninstall.out;
  EXPECT_EQ(uninstall.out.find("registrations and events taken out"), std::string::npos) << uninstall.out;
  EXPECT_NE(uninstall.err.find("the uninstall is not complete"), std::string::npos) << uninstall.err;
}

// A backup that stays is said with the reason CleanSweep left it for; the
// receiver's node list goes with the receiver.
TEST_F(SetupTest, UninstallSaysWhyABackupStaysAndRemovesTheNodeList) {
  struct Case {
    const char* what;
    bool console;
    std::function<void()> after_install;
    std::string reason;
  };
  const std::string snmptrap = "Windows/System32/snmptrap.exe";
  const std::vector<Case> cases = {
      {"stamp changed", true,
       [&] {
         const timespec now[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
         ASSERT_EQ(::utimensat(AT_FDCWD, (station::Root() + "/" + snmptrap).c_str(), now, 0), 0);
       },
       "the station's snmptrap.exe was changed since setup (its time stamp differs)"},
      {"flag clear", true,
       [] {
         HKEY key = nullptr;
         ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, sentravo::keys::kProductKey, 0, KEY_ALL_ACCESS, &key),
                   ERROR_SUCCESS);
         EXPECT_EQ(RegDeleteValueA(key, "bSnmpTrap"), ERROR_SUCCESS);
         RegCloseKey(key);
       },
       "the product key's flag \"bSnmpTrap\" is clear"},
      {"no console key", false, [] {},
       std::string("the console's registry key HKEY_LOCAL_MACHINE\\") + console::kConsoleKey + " is absent"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string root = root_.path() + "/case" + std::to_string(++n);
    ASSERT_TRUE(station::MakeDirs(root));
    ASSERT_EQ(::setenv("SENTRAVO_ROOT", root.c_str(), 1), 0);
    PrepareStation(c.console);
    RunResult install = SentravoSetup("install");
    ASSERT_EQ(install.exit_code, 0) << install.out << install.err;
    c.after_install();
    const std::string node_list = station::WindowsDir() + "Nodes.lst";
    ASSERT_TRUE(WriteFile(node_list, std::string(64, '\0')));  // as the receiver saved it
    ASSERT_TRUE(WriteFile(node_list + ".lost", "127.0.0.9\r\n"));
    RunResult uninstall = SentravoSetup("uninstall");
    EXPECT_EQ(uninstall.exit_code, 0) << uninstall.out << uninstall.err;
    EXPECT_NE(uninstall.out.find("Kept " + root + "/Zorv/Sentravo/snmptrapbk.exe: " + c.reason), std::string::npos)
        << uninstall.out;
    EXPECT_FALSE(fs::exists(node_list)) << uninstall.out;
    EXPECT_FALSE(fs::exists(node_list + ".lost")) << uninstall.out;
    Stationctl({"down"});
  }
}

// An install from a directory that holds no suite is refused before the
// station is changed: no directory, record or registry value is left.
TEST_F(SetupTest, InstallFromNowhereLeavesTheStationAlone) {
  PrepareStation(/*with_console=*/true);
  const bool had_temp = fs::exists(root_.path() + "/Temp");
  const std::map<std::string, std::string> before = Snapshot(root_.path());
  const std::string registry = ReadFile(root_.path() + "/registry.reg");
  RunResult install = SentravoSetup("install", root_.path() + "/nonexistent");
  EXPECT_EQ(install.exit_code, 1);
  EXPECT_NE(install.err.find("no suite to install from " + root_.path() + "/nonexistent"), std::string::npos)
      << install.err;
  EXPECT_EQ(Differences(before, Snapshot(root_.path())), "");
  EXPECT_EQ(ReadFile(root_.path() + "/registry.reg"), registry);
  EXPECT_EQ(fs::exists(root_.path() + "/Temp"), had_temp);
  EXPECT_FALSE(fs::exists(root_.path() + "/Zorv"));
}

// With the station running: the receiver's service goes, the SNMP services
// run again, MapSync and the suite's fields are no longer known to the
// console, and of the event configuration exactly the lines that mention
// "PET Alarms" are gone.
TEST_F(SetupTest, UninstallTakesTheSuiteOutOfARunningStation) {
  const std::string others =
      "# PET Alarms of another product\r\n"
      "EVENT OtherCard\r\n"
      "ENTERPRISE .1.3.6.1.4.1.9999.1\r\n"
      "SPECIFIC 7\r\n"
      "CATEGORY PET Alarms\r\n"
      "SEVERITY Minor\r\n"
      "END\r\n";
  ASSERT_TRUE(WriteFile(console::TrapdConfFile(), kConsoleEvents + others));
  RunResult up = Stationctl({"up", "--console"});
  ASSERT_EQ(up.exit_code, 0) << up.out << up.err;
  ASSERT_EQ(stationctl::ServiceState("AlertIntake"), SERVICE_RUNNING);
  ASSERT_TRUE(MapSyncRegistered());
  ASSERT_NE(sentravo::testing::Run({BinDir() + "/ovobj", "fields"}).out.find("[Zorv Device Status]"),
            std::string::npos);
  ASSERT_EQ(Occurrences(ReadFile(console::TrapdConfFile()), "PET Alarms"), 27);

  RunResult uninstall = SentravoSetup("uninstall");
  ASSERT_EQ(uninstall.exit_code, 0) << uninstall.out << uninstall.err;
  services::ServiceRecord record;
  EXPECT_EQ(services::ReadRecord("AlertIntake", &record), ERROR_SERVICE_DOES_NOT_EXIST);
  EXPECT_EQ(stationctl::ServiceState("SNMP"), SERVICE_RUNNING);
  EXPECT_EQ(stationctl::ServiceState("SNMPTRAP"), SERVICE_RUNNING);
  EXPECT_FALSE(MapSyncRegistered());
  const std::string fields = sentravo::testing::Run({BinDir() + "/ovobj", "fields"}).out;
  EXPECT_EQ(fields.find("IsZorvAlertEnabled"), std::string::npos) << fields;
  EXPECT_EQ(fields.find("Zorv Device Status"), std::string::npos) << fields;
  EXPECT_EQ(ReadFile(console::TrapdConfFile()), std::string(kConsoleEvents) +
                                                    "EVENT OtherCard\r\n"
                                                    "ENTERPRISE .1.3.6.1.4.1.9999.1\r\n"
                                                    "SPECIFIC 7\r\n"
                                                    "SEVERITY Minor\r\n"
                                                    "END\r\n");
  for (const char* log : kSuiteLogs) EXPECT_FALSE(fs::exists(station::TempDir() + log)) << log;
  EXPECT_FALSE(fs::exists(station::JoinPath(root_.path(), "Zorv")));
}

}  // namespace
