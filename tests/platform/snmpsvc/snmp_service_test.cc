// The SNMP service as a station runs it: the real snmpsvc program in a fresh
// station root loads TrapRelay from the registry, and every record written
// to the forwarding channel comes out as a formatted trap that net-snmp's
// snmptrapd decodes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "common/channel/channel_names.h"
#include "common/keys/registry_keys.h"
#include "common/pet/pet_constants.h"
#include "platform/kobj/kobj.h"
#include "platform/net/net.h"
#include "platform/registry/registry.h"
#include "platform/snmpsvc/extension_agent.h"
#include "platform/station/station.h"
#include "tests/support/background_program.h"
#include "tests/support/channel_writer.h"
#include "tests/support/station_fixture.h"
#include "tests/support/trap_daemon.h"

namespace {

using sentravo::ChannelTrapInfo;
using sentravo::testing::ChannelWriter;
using sentravo::testing::HeartbeatLostRecord;
using sentravo::testing::TrapDaemon;

using sentravo::keys::kTrapRelayKey;

bool SetText(const std::string& key_path, const std::string& name, const std::string& text) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key_path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                      &key, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  LONG result = RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                               static_cast<DWORD>(text.size() + 1));
  RegCloseKey(key);
  return result == ERROR_SUCCESS;
}

std::string Product() { return std::string(".") + sentravo::kProductEnterpriseText; }

// A value as snmptrapd prints binary octets.
std::string Hex(const std::uint8_t* bytes, std::size_t size) {
  std::string text = "Hex-STRING:";
  char byte[4];
  for (std::size_t i = 0; i < size; ++i) {
    std::snprintf(byte, sizeof byte, " %02X", bytes[i]);
    text += byte;
  }
  return text;
}

std::string TrimRight(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

class SnmpServiceTest : public sentravo::testing::StationTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(::access("/usr/sbin/snmptrapd", X_OK), 0)
        << "snmptrapd is missing: scripts/ensure-deps.sh installs it (Debian package snmptrapd)";
    std::string directory = station::TempDir() + "snmptrapd";
    ASSERT_TRUE(station::MakeDirs(directory, 0700));
    ASSERT_TRUE(daemon_.Start(directory)) << "snmptrapd did not start:\n" << daemon_.output();

    // The station's own name is 127.0.0.1, its trap port the daemon's.
    std::string name = net::StationHostName();
    ASSERT_FALSE(name.empty());
    ASSERT_TRUE(sentravo::testing::WriteFile(net::HostsFile(), "127.0.0.1 " + name + "\n"));
    ASSERT_TRUE(
        sentravo::testing::WriteFile(net::ServicesFile(), "snmp-trap " + std::to_string(daemon_.port()) + "/udp\n"));
    ASSERT_TRUE(SetText(snmpsvc::kTrapConfigurationKey + std::string("\\public"), "1", "127.0.0.1"));
  }

  void TearDown() override {
    if (service_started_) {
      EXPECT_EQ(service_.Stop(), 0) << service_.output();
    }
  }

  // Registers TrapRelay as value `number` of ExtensionAgents, by the
  // relative path the installation writes.
  static void RegisterTrapRelay(const std::string& number) {
    ASSERT_TRUE(SetText(snmpsvc::kExtensionAgentsKey, number, kTrapRelayKey));
    ASSERT_TRUE(SetText(kTrapRelayKey, snmpsvc::kPathnameValue, "libTrapRelay.so"));
  }

  // Starts snmpsvc and waits until it runs; the number of agents it loaded,
  // or -1 when it did not come up.
  int StartService() {
    if (!service_.Start({sentravo::testing::BinDir() + "/snmpsvc"})) return -1;
    service_started_ = true;
    std::smatch match;
    auto line =
        service_.WaitForLine(std::regex("^snmpsvc: running with [0-9]+ extension agents"), std::chrono::seconds(20));
    if (!line) return -1;
    std::regex_search(*line, match, std::regex("[0-9]+"));
    return std::stoi(match.str());
  }

  static std::string Log(const std::string& name) { return sentravo::testing::ReadFile(station::TempDir() + name); }

  TrapDaemon daemon_;
  sentravo::testing::BackgroundProgram service_;
  bool service_started_ = false;
};

// A heartbeat record with a value in every PET field, through the whole
// road: channel, service, agent, UDP, snmptrapd.
TEST_F(SnmpServiceTest, ChannelRecordArrivesAsFormattedTrap) {
  RegisterTrapRelay("1");
  ASSERT_EQ(StartService(), 1) << service_.output() << Log("snmpsvc.log");

  ChannelTrapInfo record = HeartbeatLostRecord("10.1.2.3");
  std::uint8_t* pet = record.pet_record;
  for (int i = 0; i < 16; ++i) pet[i] = static_cast<std::uint8_t>(i * 0x11);  // GUID
  pet[16] = 0x00, pet[17] = 0x01;                                             // sequence number
  pet[18] = 0xFE, pet[19] = 0xFF, pet[20] = 0xFF, pet[21] = 0xFF;             // local time stamp
  pet[22] = 0xFF, pet[23] = 0xFF;                                             // UTC offset
  const std::uint8_t bytes24[] = {1, 2, 16, 4, 5, 6, 7};                      // 24 to 30, severity 16
  std::copy(std::begin(bytes24), std::end(bytes24), pet + 24);
  const std::uint8_t event_data[] = {0x00, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7};
  std::copy(std::begin(event_data), std::end(event_data), pet + 31);
  pet[39] = 25;                                                    // language code
  pet[40] = 0x57, pet[41] = 0x0C, pet[42] = 0x00, pet[43] = 0x80;  // manufacturer ID
  pet[44] = 0x34, pet[45] = 0x12;                                  // system ID
  pet[46] = 0xC1;                                                  // one OEM byte

  ChannelWriter writer;
  ASSERT_TRUE(writer.ok());
  ASSERT_TRUE(writer.WriteAndWaitForCopy(record, sentravo::kTrapCopiedTimeoutMs)) << Log("TrapRelay.log");

  auto trap = daemon_.NextTrap();
  ASSERT_TRUE(trap.has_value()) << daemon_.output() << Log("snmpsvc.log");
  EXPECT_EQ(trap->fields["security"], "TRAP, SNMP v1, community public");
  EXPECT_EQ(trap->fields["enterprise"], Product());
  EXPECT_EQ(trap->fields["agent"], "127.0.0.1");  // the station's own address
  EXPECT_EQ(trap->fields["generic"], "6");
  EXPECT_EQ(trap->fields["specific"], ".24");  // snmptrapd writes a dot before a v1 specific number

  const std::vector<std::string> expected = {
      "STRING: \"10.1.2.3\"",
      "STRING: \"Heartbeat\"",
      "STRING: \"PulseWatch\"",
      "STRING: \"Heartbeat Lost, Machine Down.\"",
      "\"\"",
      Hex(pet, 16),
      "INTEGER: 256",
      "INTEGER: -2",
      "INTEGER: 65535",
      "INTEGER: 1",
      "INTEGER: 2",
      "INTEGER: 16",
      "INTEGER: 4",
      "INTEGER: 5",
      "INTEGER: 6",
      "INTEGER: 7",
      Hex(event_data, 8),
      "INTEGER: 25",
      "INTEGER: " + std::to_string(static_cast<std::int32_t>(0x80000C57u)),
      "INTEGER: 4660",
      "Hex-STRING: C1",
  };
  ASSERT_EQ(trap->variables.size(), 21u) << daemon_.output();
  for (std::size_t n = 1; n <= 21; ++n) {
    EXPECT_EQ(trap->variables[n - 1].first, Product() + "." + std::to_string(n) + ".0");
    EXPECT_EQ(TrimRight(trap->variables[n - 1].second), expected[n - 1]) << "variable " << n;
  }
}

// A writer that waits for each acknowledgement loses nothing: ten records
// written one after another give ten traps, in order.
TEST_F(SnmpServiceTest, EveryAcknowledgedRecordGivesItsTrap) {
  RegisterTrapRelay("1");
  ASSERT_EQ(StartService(), 1) << service_.output();
  ChannelWriter writer;
  ASSERT_TRUE(writer.ok());
  for (int i = 1; i <= 10; ++i) {
    ChannelTrapInfo record = HeartbeatLostRecord("10.0.0." + std::to_string(i));
    ASSERT_TRUE(writer.WriteAndWaitForCopy(record, sentravo::kTrapCopiedTimeoutMs)) << i;
  }
  for (int i = 1; i <= 10; ++i) {
    auto trap = daemon_.NextTrap();
    ASSERT_TRUE(trap.has_value()) << i << "\n" << daemon_.output();
    ASSERT_FALSE(trap->variables.empty());
    EXPECT_EQ(trap->variables[0].second, "STRING: \"10.0.0." + std::to_string(i) + "\"");
  }
}

// Agents that cannot be used are logged and left out; the service runs on
// with the others.
TEST_F(SnmpServiceTest, AgentThatDoesNotLoadIsLoggedAndSkipped) {
  ASSERT_TRUE(SetText(snmpsvc::kExtensionAgentsKey, "1", "SOFTWARE\\Nowhere\\CurrentVersion"));
  ASSERT_TRUE(SetText("SOFTWARE\\Nowhere\\CurrentVersion", snmpsvc::kPathnameValue, "libNoSuchAgent.so"));
  ASSERT_TRUE(SetText(snmpsvc::kExtensionAgentsKey, "2", "SOFTWARE\\NoPathname"));
  RegisterTrapRelay("3");
  ASSERT_EQ(StartService(), 1) << service_.output();

  std::string log = Log("snmpsvc.log");
  EXPECT_NE(log.find("snmpsvc : cannot load extension agent " + sentravo::testing::BinDir() + "/libNoSuchAgent.so"),
            std::string::npos)
      << log;
  EXPECT_NE(
      log.find("snmpsvc : extension agent \"2\": no Pathname text under HKEY_LOCAL_MACHINE\\SOFTWARE\\NoPathname"),
      std::string::npos)
      << log;

  ChannelWriter writer;
  ASSERT_TRUE(writer.WriteAndWaitForCopy(HeartbeatLostRecord("10.1.2.3"), sentravo::kTrapCopiedTimeoutMs));
  auto trap = daemon_.NextTrap();
  ASSERT_TRUE(trap.has_value()) << daemon_.output();
  EXPECT_EQ(trap->fields["enterprise"], Product());
}

// SIGTERM ends the service cleanly, and the agent goes with it: its events
// are gone.
TEST_F(SnmpServiceTest, StopsOnSigtermAndUnloadsTheAgent) {
  RegisterTrapRelay("1");
  ASSERT_EQ(StartService(), 1) << service_.output();
  HANDLE issue = OpenEventA(EVENT_MODIFY_STATE, FALSE, sentravo::kIssueTrapEventName);
  ASSERT_NE(issue, nullptr);
  CloseHandle(issue);

  EXPECT_EQ(service_.Stop(), 0) << service_.output();
  EXPECT_NE(Log("snmpsvc.log").find("snmpsvc : stopped"), std::string::npos);
  EXPECT_EQ(OpenEventA(EVENT_MODIFY_STATE, FALSE, sentravo::kIssueTrapEventName), nullptr);
  EXPECT_EQ(OpenEventA(SYNCHRONIZE, FALSE, sentravo::kTrapCopiedEventName), nullptr);
}

// No shared memory at a signal (the receiver is not running): the agent
// logs it with the error the service's kernel-object layer set (the agent
// and its host share the thread's last error), sends nothing, and the next
// signal is handled as usual.
TEST_F(SnmpServiceTest, SignalWithoutSharedMemoryGivesNoTrap) {
  RegisterTrapRelay("1");
  ASSERT_EQ(StartService(), 1) << service_.output();
  HANDLE issue = OpenEventA(EVENT_MODIFY_STATE, FALSE, sentravo::kIssueTrapEventName);
  ASSERT_NE(issue, nullptr);
  ASSERT_TRUE(SetEvent(issue));
  CloseHandle(issue);
  std::string agent_log = station::TempDir() + "TrapRelay.log";
  ASSERT_TRUE(sentravo::testing::WaitForFileText(agent_log, "TrapRelay : OpenFileMapping returned 2\n",
                                                 std::chrono::seconds(20)))
      << sentravo::testing::ReadFile(agent_log);

  ChannelWriter writer;
  ASSERT_TRUE(writer.WriteAndWaitForCopy(HeartbeatLostRecord("10.9.9.9"), sentravo::kTrapCopiedTimeoutMs));
  auto trap = daemon_.NextTrap();
  ASSERT_TRUE(trap.has_value()) << daemon_.output();
  EXPECT_EQ(trap->variables.at(0).second, "STRING: \"10.9.9.9\"");
}

}  // namespace
