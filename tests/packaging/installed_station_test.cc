// The suite as `make install` lays it out (the build this test runs in,
// installed under SENTRAVO_INSTALLED_PREFIX by the fixture install_tree.sh),
// with nothing taken from the build: its programs find their libraries in
// the installed tree; `stationctl up --console` from there brings a station
// up that takes a card's PET event through to the console's event stream;
// and the installed systemd units' programs, run as systemd runs them, are
// the station's services.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/pet/pet_constants.h"
#include "platform/console/ovsnmp.h"
#include "platform/station/station.h"
#include "tests/support/background_program.h"
#include "tests/support/station_fixture.h"
#include "tests/support/stationctl_run.h"
#include "tests/support/supervisor_socket.h"

namespace {

using namespace std::chrono_literals;
using sentravo::testing::BackgroundProgram;
using sentravo::testing::ReadFile;
using sentravo::testing::RunResult;
using sentravo::testing::SupervisorSocket;

std::string Prefix() {
  const char* prefix = std::getenv("SENTRAVO_INSTALLED_PREFIX");
  return prefix != nullptr ? prefix : "";
}

std::string ProgramDir() { return Prefix() + "/lib/sentravo/bin"; }

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
  }
  return names;
}

bool IsElf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char magic[4] = {};
  return in.read(magic, 4) && magic[0] == 0x7f && std::memcmp(magic + 1, "ELF", 3) == 0;
}

// The run paths an ELF file names (RUNPATH and RPATH), as readelf shows them.
std::vector<std::string> RunPaths(const std::string& path) {
  RunResult r = sentravo::testing::Run({"readelf", "-d", path});
  std::vector<std::string> paths;
  for (std::size_t at = r.out.find("path: ["); at != std::string::npos; at = r.out.find("path: [", at + 1)) {
    std::size_t start = at + 7;
    paths.push_back(r.out.substr(start, r.out.find(']', start) - start));
  }
  return paths;
}

// What a unit runs, read as systemd reads it: its ExecStart line and the
// variables of its Environment= lines. A word "$NAME" of the line stands
// for the words of NAME's value, none when it has none (as here, where no
// /etc/default/sentravo is read).
struct Unit {
  std::vector<std::string> exec_start;
  std::map<std::string, std::string> environment;
};

Unit ReadUnit(const std::string& path) {
  Unit unit;
  std::istringstream lines(ReadFile(path));
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("Environment=")) {
      const std::string setting = line.substr(std::strlen("Environment="));
      const std::size_t equals = setting.find('=');
      unit.environment[setting.substr(0, equals)] = setting.substr(equals + 1);
    } else if (line.starts_with("ExecStart=")) {
      std::istringstream words(line.substr(std::strlen("ExecStart=")));
      for (std::string word; words >> word;) {
        if (!word.starts_with('$')) {
          unit.exec_start.push_back(word);
          continue;
        }
        std::istringstream value(unit.environment[word.substr(1)]);
        for (std::string part; value >> part;) unit.exec_start.push_back(part);
      }
    }
  }
  return unit;
}

// What the console's event session has received.
struct Seen {
  int count = 0;
  std::string first_value;
};

void Record(int, OVsnmpSession*, OVsnmpPdu* pdu, void* data) {
  auto* seen = static_cast<Seen*>(data);
  if (seen->count++ == 0 && pdu->variables != nullptr && pdu->variables->type == OVSNMP_OCTETSTRING) {
    seen->first_value.assign(reinterpret_cast<const char*>(pdu->variables->val.string), pdu->variables->val_len);
  }
}

class InstalledTreeTest : public sentravo::testing::StationTest {
 protected:
  void SetUp() override {
    ASSERT_FALSE(Prefix().empty()) << "SENTRAVO_INSTALLED_PREFIX names no installed tree";
    // Nothing may come from the build: the programs find each other beside
    // themselves, as they are installed.
    ::unsetenv("SENTRAVO_BIN");
  }
  void TearDown() override {
    for (OVsnmpSession* session : sessions_) OVsnmpClose(session);
    if (up_) sentravo::testing::Run({Prefix() + "/bin/stationctl", "down"}, "", 60000);
  }

  bool up_ = false;
  std::vector<OVsnmpSession*> sessions_;
};

TEST_F(InstalledTreeTest, ProgramsFindTheirLibrariesBesideThemselvesAndTheCommandsAreLinked) {
  int elf_files = 0;
  for (const std::string& name : Entries(ProgramDir())) {
    const std::string path = ProgramDir() + "/" + name;
    if (!IsElf(path)) continue;
    ++elf_files;
    EXPECT_EQ(RunPaths(path), std::vector<std::string>{"$ORIGIN"}) << path;
  }
  EXPECT_GT(elf_files, 0) << ProgramDir();
  for (const char* name : {"libsentravo_platform.so", "libPulseWatch.so", "libWireSend.so", "libTrapRelay.so",
                           "libCleanSweep.so", "snmptrapsvc", "snmpsvc", "AlertIntake", "ovspmd", "ovtrapd", "MapSync",
                           "MapSync.lrf", "ovtrapd.lrf", "MapPainter.app", "MapLauncher.app"}) {
    EXPECT_EQ(::access((ProgramDir() + "/" + name).c_str(), R_OK), 0) << name;
  }
  // The data setup and the card emulator take from <program dir>/../share.
  for (const char* name : {"setup/sentravo.events", "setup/system/snmptrap.exe", "console/sentravo.fields",
                           "help/Sentravo.hlp", "mif/zorv-nic.mif"}) {
    EXPECT_EQ(::access((Prefix() + "/lib/sentravo/share/" + name).c_str(), R_OK), 0) << name;
  }
  // Each command in bin is a link that runs the installed program; the
  // daemons stay in the program directory.
  for (const char* name : {"stationctl", "sentravo-setup", "petdecode", "trapwatch", "ovstart", "cardsim"}) {
    const std::string link = Prefix() + "/bin/" + name;
    char target[4096] = {};
    ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0) << link;
    EXPECT_EQ(std::string(target), std::string("../lib/sentravo/bin/") + name);
    EXPECT_EQ(::access(link.c_str(), X_OK), 0) << link;
  }
  for (const char* daemon : {"snmptrapsvc", "AlertIntake", "ovspmd"}) {
    EXPECT_NE(::access((Prefix() + "/bin/" + daemon).c_str(), F_OK), 0) << daemon;
  }
  RunResult decoded = sentravo::testing::Run(
      {Prefix() + "/bin/petdecode", stationctl_test::kTemperatureSpecific, stationctl_test::kTemperatureRecord});
  EXPECT_EQ(decoded.exit_code, 0) << decoded.err;
  EXPECT_NE(decoded.out.find(stationctl_test::kTemperatureText), std::string::npos) << decoded.out;
}

TEST_F(InstalledTreeTest, StationctlUpFromTheInstalledTreeTakesAPetEventToTheConsole) {
  up_ = true;
  RunResult up = sentravo::testing::Run({Prefix() + "/bin/stationctl", "up", "--console", "--cards", "1"}, "", 120000);
  ASSERT_EQ(up.exit_code, 0) << up.out << up.err;
  EXPECT_NE(up.out.find("(programs from " + ProgramDir() + ","), std::string::npos) << up.out;
  EXPECT_NE(up.out.find("map applications MapPainter.app, MapLauncher.app"), std::string::npos) << up.out;
  EXPECT_NE(up.out.find("Installed the help file"), std::string::npos) << up.out;
  EXPECT_NE(up.out.find("Started the console"), std::string::npos) << up.out;

  Seen formatted;
  OVsnmpSession* session = OVsnmpEventOpen(nullptr, "installed_station_test", Record, &formatted,
                                           (std::string(".") + sentravo::kProductEnterpriseText + ".0.13-24").c_str());
  ASSERT_NE(session, nullptr) << OVsnmpErrorMessage();
  sessions_.push_back(session);

  RunResult sent = sentravo::testing::Run({Prefix() + "/bin/cardsim", "--address", "127.0.0.11", "--send",
                                           stationctl_test::kTemperatureSpecific, stationctl_test::kTemperatureRecord});
  ASSERT_EQ(sent.exit_code, 0) << sent.out << sent.err;
  ASSERT_TRUE(stationctl_test::ReadSessionsUntil([&] { return formatted.count > 0; }, 30s))
      << "no formatted trap in the event stream; AlertIntake.log:\n"
      << ReadFile(station::TempDir() + "AlertIntake.log") << "ovtrapd.log:\n"
      << ReadFile(station::TempDir() + "ovtrapd.log");
  EXPECT_NE(formatted.first_value.find(stationctl_test::kTemperatureText), std::string::npos) << formatted.first_value;

  RunResult down = sentravo::testing::Run({Prefix() + "/bin/stationctl", "down"}, "", 60000);
  up_ = false;
  EXPECT_EQ(down.exit_code, 0) << down.out << down.err;
}

// The units' services as systemd runs them: each unit's program with its
// environment (the station's root as /etc/default/sentravo would name it),
// in the foreground, started once the units it needs have said they are
// ready, and stopped with SIGTERM in the reverse order. They are the
// station's services, and a card's PET event goes through them.
TEST_F(InstalledTreeTest, TheUnitsRunTheServicesInTheForegroundAsSystemdStartsThem) {
  const std::string stationctl = Prefix() + "/bin/stationctl";
  // The station as its setup leaves it, with a card whose alert target it is.
  up_ = true;
  RunResult up = sentravo::testing::Run({stationctl, "up", "--cards", "1"}, "", 120000);
  ASSERT_EQ(up.exit_code, 0) << up.out << up.err;
  RunResult down = sentravo::testing::Run({stationctl, "down"}, "", 60000);
  up_ = false;
  ASSERT_EQ(down.exit_code, 0) << down.out << down.err;

  struct Started {
    std::unique_ptr<SupervisorSocket> supervisor;
    std::unique_ptr<BackgroundProgram> program;
  };
  std::vector<Started> started;
  for (const char* name : {"sentravo-snmptrapsvc", "sentravo-snmpsvc", "sentravo-alertintake"}) {
    Unit unit = ReadUnit(Prefix() + "/lib/systemd/system/" + name + ".service");
    ASSERT_FALSE(unit.exec_start.empty()) << name;
    ASSERT_EQ(unit.environment.count("SENTRAVO_ROOT"), 1u) << name;
    Started s{std::make_unique<SupervisorSocket>(station::TempDir() + name + ".notify"),
              std::make_unique<BackgroundProgram>()};
    ASSERT_TRUE(s.supervisor->bound()) << std::strerror(errno);
    unit.environment["SENTRAVO_ROOT"] = station::Root();
    unit.environment["NOTIFY_SOCKET"] = s.supervisor->path();
    ASSERT_TRUE(s.program->Start(unit.exec_start, unit.environment)) << name;
    ASSERT_EQ(s.supervisor->Next(20000), "READY=1") << name << ": " << s.program->output();
    started.push_back(std::move(s));
  }

  RunResult status = sentravo::testing::Run({stationctl, "status"});
  for (const std::string service : {"SNMPTRAP", "SNMP", "AlertIntake"}) {
    std::size_t at = status.out.find("\n  " + service + " ");
    ASSERT_NE(at, std::string::npos) << status.out;
    const std::string line = status.out.substr(at + 1, status.out.find('\n', at + 1) - at - 1);
    EXPECT_NE(line.find(" running "), std::string::npos) << status.out;
  }

  BackgroundProgram watch;
  ASSERT_TRUE(watch.Start({Prefix() + "/bin/trapwatch", "--seconds", "60"}));
  ASSERT_TRUE(watch.WaitForError("trapwatch : subscribed", 20s)) << watch.output();
  RunResult sent = sentravo::testing::Run({Prefix() + "/bin/cardsim", "--address", "127.0.0.11", "--send",
                                           stationctl_test::kTemperatureSpecific, stationctl_test::kTemperatureRecord});
  ASSERT_EQ(sent.exit_code, 0) << sent.out << sent.err;
  EXPECT_TRUE(watch.WaitForOutput(stationctl_test::kTemperatureText, 30s))
      << watch.output() << "AlertIntake.log:\n"
      << ReadFile(station::TempDir() + "AlertIntake.log");

  for (auto s = started.rbegin(); s != started.rend(); ++s) {
    s->program->Signal(SIGTERM);
    EXPECT_EQ(s->supervisor->Next(10000), "STOPPING=1") << s->program->output();
    EXPECT_EQ(s->program->Wait(15s), 0) << s->program->output();
  }
}

}  // namespace
