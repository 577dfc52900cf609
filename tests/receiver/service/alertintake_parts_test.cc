// The receiver's parts that need no running service: the command line, the
// error texts, trap routing, installation and the trap destination.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "common/log/log.h"
#include "common/pet/pet_constants.h"
#include "platform/net/net.h"
#include "platform/registry/registry.h"
#include "platform/services/service_db.h"
#include "platform/services/services.h"
#include "platform/snmpsvc/extension_agent.h"
#include "platform/station/station.h"
#include "receiver/service/alert_intake.h"
#include "receiver/service/install.h"
#include "tests/support/station_fixture.h"

namespace alertintake {
namespace {

using sentravo::PetTrap;
using sentravo::testing::ReadFile;
using sentravo::testing::WriteFile;

// Each test opens AlertIntake.log, which LogMessages reads back from the station's temp directory;
// OpenLog must return 1.
class AlertIntakeTest : public sentravo::testing::StationTest {
 protected:
  void SetUp() override { ASSERT_EQ(OpenLog("AlertIntake.log"), 1); }
  void TearDown() override { CloseLog(); }

  // Drops everything up to the first tab of each log line; a line with no tab is kept whole.
  std::vector<std::string> LogMessages() const {
    std::istringstream log(ReadFile(station::TempDir() + "AlertIntake.log"));
    std::vector<std::string> messages;
    for (std::string line; std::getline(log, line);) {
      std::size_t tab = line.find('\t');
      messages.push_back(tab == std::string::npos ? line : line.substr(tab + 1));
    }
    return messages;
  }

  static std::string Text(const char* key, const char* name) {
    char value[512] = {};
    DWORD size = sizeof value;
    if (RegGetValueA(HKEY_LOCAL_MACHINE, key, name, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS) {
      return "<none>";
    }
    return value;
  }
  // A DWORD value, or 0xFFFFFFFF when it is missing, a value that no check here expects.
  static DWORD Number(const char* key, const char* name) {
    DWORD value = 0;
    DWORD size = sizeof value;
    if (RegGetValueA(HKEY_LOCAL_MACHINE, key, name, RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS) {
      return 0xFFFFFFFF;
    }
    return value;
  }
  // Creates the key and any missing parents with write access, then closes it.
  static void CreateKey(const std::string& path) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
};

// The first character is dropped whatever it is, and the rest must equal a command word, ignoring
// case: "xInStAlL" installs, "install" leaves "nstall" and matches nothing, "-installed" is too
// long, and "-" leaves nothing. No argument or an empty one means run.
TEST_F(AlertIntakeTest, FirstArgumentSkipsItsSwitchCharacterAndIgnoresCase) {
  struct Case {
    const char* argument;
    Command command;
  };
  const Case cases[] = {
      {nullptr, Command::kRun},        {"", Command::kRun},
      {"-install", Command::kInstall}, {"/INSTALL", Command::kInstall},
      {"xInStAlL", Command::kInstall}, {"-remove", Command::kRemove},
      {"/Remove", Command::kRemove},   {"install", Command::kNone},
      {"-installed", Command::kNone},  {"-", Command::kNone},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseCommand(c.argument), c.command) << (c.argument != nullptr ? c.argument : "(none)");
  }
}

TEST_F(AlertIntakeTest, ErrorTextIsTheSystemsMessageWithItsCode) {
  // The system's message text, then the code in hex; 0x424 is ERROR_SERVICE_DOES_NOT_EXIST.
  EXPECT_EQ(ErrorText(ERROR_SERVICE_DOES_NOT_EXIST),
            "The specified service does not exist as an installed service. (0x424)");
  EXPECT_EQ(ErrorText(ERROR_ACCESS_DENIED), "Access is denied. (0x5)");
  // An unknown code gives an empty string, with no code appended either.
  EXPECT_EQ(ErrorText(0xDEAD), "");  // no text for it
}

// The manager interface's view of one trap, and what routing did with it.
struct Delivered {
  // Enterprise object identifier, agent address bytes and specific trap number of one trap.
  std::vector<UINT> enterprise;
  std::vector<BYTE> address;
  AsnInteger32 specific;
};

std::vector<std::string> g_presence;  // addresses handed to the heartbeat monitor
// What RecordPresence answers: 1 means the monitor took the trap, and 0 makes routing forward it
// instead.
int g_presence_answer = 1;
int RecordPresence(PetTrap* trap) {
  g_presence.push_back(trap->agent_address());
  return g_presence_answer;
}

class RecordingForwarder : public sentravo::TrapForwarder {
 public:
  // Records "address number" for each trap that decodes and returns 1; a trap that fails to decode
  // returns 0.
  int ParseAndSend(PetTrap& trap) override {
    DecodedPetEvent decoded{};
    if (!trap.Decode(&decoded)) return 0;
    forwarded.push_back(trap.agent_address() + " " + std::to_string(decoded.formatted_specific));
    trap.Release();
    return 1;
  }
  std::vector<std::string> forwarded;
};

// Copies the vectors because the SNMP structs take non-const pointers; the generic trap number 6
// is the enterprise-specific kind, and the time stamp is fixed.
Routed Route(const Routes& routes, const Delivered& d) {
  std::vector<UINT> ids = d.enterprise;
  AsnObjectIdentifier enterprise{static_cast<UINT>(ids.size()), ids.data()};
  std::vector<BYTE> address = d.address;
  AsnNetworkAddress agent{address.data(), static_cast<UINT>(address.size()), FALSE};
  SnmpVarBindList none{};
  return RouteTrap(routes, &enterprise, agent, 6, d.specific, 77, none);
}

TEST_F(AlertIntakeTest, TrapsAreRoutedByEnterpriseAndSpecificNumber) {
  // The PET enterprise; longer adds one arc, and it routes as foreign, so the whole identifier
  // must match, not just a prefix.
  const std::vector<UINT> pet(std::begin(sentravo::kPetEnterpriseOid), std::end(sentravo::kPetEnterpriseOid));
  std::vector<UINT> longer = pet;
  longer.push_back(5);
  const std::vector<UINT> other = {1, 3, 6, 1, 4, 1, 9, 1, 1};
  RecordingForwarder forwarder;
  // Presence traps go to RecordPresence and other PET traps to the forwarder.
  Routes routes{&RecordPresence, &forwarder};
  // Clears addresses from earlier tests, since the global outlives each test.
  g_presence.clear();

  struct Case {
    Delivered trap;
    Routed routed;
  };
  const Case cases[] = {
      {{other, {10, 0, 0, 1}, 0x010102}, Routed::kForeign},
      {{longer, {10, 0, 0, 1}, 0x010102}, Routed::kForeign},
      {{pet, {10, 1, 2, 3}, 0x010102}, Routed::kForwarded},
      {{pet, {10, 0, 0, 5}, sentravo::kHeartbeatSpecific}, Routed::kPresence},
      {{pet, {10, 0, 0, 6}, sentravo::kPresenceSpecific}, Routed::kPresence},
      // The monitor's own event, not a card's heartbeat: forwarded.
      {{pet, {10, 0, 0, 7}, sentravo::kHeartbeatLostSpecific}, Routed::kForwarded},
      {{pet, {10, 0, 0, 8}, 0x200000}, Routed::kInvalid},  // event type 0x20: no such category
  };
  // Hex output names the specific number of any failing case.
  for (const Case& c : cases) EXPECT_EQ(Route(routes, c.trap), c.routed) << std::hex << c.trap.specific;

  // Only the two presence traps reached the monitor, in case order.
  EXPECT_EQ(g_presence, (std::vector<std::string>{"10.0.0.5", "10.0.0.6"}));
  EXPECT_EQ(forwarder.forwarded, (std::vector<std::string>{"10.1.2.3 13", "10.0.0.7 24"}));
  std::vector<std::string> log = LogMessages();
  ASSERT_FALSE(log.empty());
  // The invalid trap left this error as the last log line.
  EXPECT_EQ(log.back(), "Error occurred while Parsing and sending the trap.");

  // A heartbeat the monitor did not take is forwarded as any other trap.
  g_presence_answer = 0;
  // The answer is put back right after this call because the global is shared with later tests.
  EXPECT_EQ(Route(routes, {pet, {10, 0, 0, 9}, sentravo::kHeartbeatSpecific}), Routed::kForwarded);
  g_presence_answer = 1;
  EXPECT_EQ(forwarder.forwarded.back(), "10.0.0.9 24");
}

TEST_F(AlertIntakeTest, TrapDestinationIsAddedOnceAndOnlyUnderAnExistingCommunityKey) {
  const std::string key = std::string(snmpsvc::kTrapConfigurationKey) + "\\public";
  ASSERT_TRUE(WriteFile(net::HostsFile(), "127.0.0.5 " + net::StationHostName() + "\n"));

  RegisterTrapDestination();  // no key: nothing is created
  HKEY probe = nullptr;
  // The community key is still absent.
  EXPECT_NE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &probe), ERROR_SUCCESS);

  CreateKey(key);
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_WRITE, &k), ERROR_SUCCESS);
  const char other[] = "10.0.0.9";
  // The length leaves out the terminating zero.
  RegSetValueExA(k, "1", 0, REG_SZ, reinterpret_cast<const BYTE*>(other), sizeof other - 1);
  RegCloseKey(k);

  // The first call adds the station's address under the next free number, "2"; the second finds it
  // there and adds nothing, so "3" stays absent.
  RegisterTrapDestination();
  RegisterTrapDestination();
  EXPECT_EQ(Text(key.c_str(), "1"), "10.0.0.9");
  EXPECT_EQ(Text(key.c_str(), "2"), "127.0.0.5");
  EXPECT_EQ(Text(key.c_str(), "3"), "<none>");
}

TEST_F(AlertIntakeTest, InstallCreatesTheServiceOnceAndRemoveDeletesIt) {
  // Install registers the trap destination as well, so it needs the host mapping and the community
  // key.
  ASSERT_TRUE(WriteFile(net::HostsFile(), "127.0.0.5 " + net::StationHostName() + "\n"));
  CreateKey(std::string(snmpsvc::kTrapConfigurationKey) + "\\public");
  Install();
  Install();  // there already: nothing more
  const char* service = "SYSTEM\\CurrentControlSet\\Services\\AlertIntake";
  EXPECT_EQ(Text(service, "ImagePath"), "\"" + station::JoinPath(station::WindowsDir(), "AlertIntake.exe") + "\"");
  EXPECT_EQ(Text(service, "DisplayName"), "AlertIntake");
  EXPECT_EQ(Number(service, "Type"), 0x110u);
  EXPECT_EQ(Number(service, "Start"), static_cast<DWORD>(SERVICE_AUTO_START));
  EXPECT_EQ(Text(service, "DependOnService"), "SNMPTRAP");
  EXPECT_EQ(Text((std::string(snmpsvc::kTrapConfigurationKey) + "\\public").c_str(), "1"), "127.0.0.5");
  // A successful install logs nothing.
  EXPECT_TRUE(LogMessages().empty());

  Remove();  // stopped: deleted at once
  EXPECT_EQ(Text(service, "ImagePath"), "<none>");
  // Removing a service that no longer exists logs OpenService's failure in ErrorText's form.
  Remove();
  EXPECT_EQ(LogMessages().back(),
            "AlertIntake : OpenService failed - The specified service does not exist as an installed service. "
            "(0x424)");
}

// A station root "<dir>/x y" beside a program "<dir>/x": the installed program
// path reads as the station's AlertIntake only, where unquoted it would also
// read as "<dir>/x" with an argument.
TEST_F(AlertIntakeTest, InstalledProgramPathIsQuotedSoABlankInTheStationRootReadsOneWay) {
  const std::string dir = root_.path();
  ASSERT_TRUE(WriteFile(dir + "/x", "#!/bin/sh\n"));
  ASSERT_EQ(::chmod((dir + "/x").c_str(), 0755), 0);
  ASSERT_TRUE(station::MakeDirs(dir + "/x y"));
  ::setenv("SENTRAVO_ROOT", (dir + "/x y").c_str(), 1);  // put back by the fixture's root
  // The program under the new root, whose path contains the blank.
  const std::string program = station::WindowsDir() + "AlertIntake.exe";
  ASSERT_TRUE(WriteFile(program, "#!/bin/sh\n"));
  ASSERT_EQ(::chmod(program.c_str(), 0755), 0);

  Install();
  services::ServiceRecord record;
  ASSERT_EQ(services::ReadRecord(kServiceName, &record), ERROR_SUCCESS);
  // The stored path is quoted.
  EXPECT_EQ(record.image_path, "\"" + program + "\"");
  std::vector<std::string> argv;
  // The quoted path resolves to the program alone, with no arguments.
  EXPECT_EQ(services::ResolveImage(record.image_path, &argv), ERROR_SUCCESS);
  EXPECT_EQ(argv, std::vector<std::string>{program});
  // Unquoted, the same path is refused with ERROR_BAD_PATHNAME rather than resolved either way.
  EXPECT_EQ(services::ResolveImage(program, &argv), ERROR_BAD_PATHNAME);
}

}  // namespace
}  // namespace alertintake
