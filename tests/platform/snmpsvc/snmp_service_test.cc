// The SNMP service as a station runs it: the real snmpsvc program in a fresh
// station root loads TrapRelay from the registry, and every record written
// to the forwarding channel comes out as a formatted trap that net-snmp's
// snmptrapd decodes.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <regex>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "common/channel/channel_names.h"
#include "common/keys/registry_keys.h"
#include "common/pet/pet_constants.h"
#include "platform/kobj/kobj.h"
#include "platform/net/net.h"
#include "platform/registry/registry.h"
#include "platform/snmpber/pdu.h"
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
    // The agent port: any free one but the daemon's.
    for (int attempt = 0; attempt < 8 && (agent_port_ <= 0 || agent_port_ == daemon_.port()); ++attempt) {
      agent_port_ = sentravo::testing::FreeLoopbackPort(true);
    }
    ASSERT_NE(agent_port_, daemon_.port());
    ASSERT_TRUE(sentravo::testing::WriteFile(
        net::ServicesFile(),
        "snmp-trap " + std::to_string(daemon_.port()) + "/udp\nsnmp " + std::to_string(agent_port_) + "/udp\n"));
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
  int agent_port_ = 0;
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

// --- The agent port, asked with net-snmp's tools ---------------------------------

using sentravo::testing::RunResult;

constexpr char kSysDescr[] = ".1.3.6.1.2.1.1.1.0";
constexpr char kSysName[] = ".1.3.6.1.2.1.1.5.0";
constexpr char kInBadCommunityNames[] = ".1.3.6.1.2.1.11.4.0";
constexpr char kInBadCommunityUses[] = ".1.3.6.1.2.1.11.5.0";
constexpr char kInAsnParseErrs[] = ".1.3.6.1.2.1.11.6.0";
constexpr char kInBadVersions[] = ".1.3.6.1.2.1.11.3.0";

class AgentPortTest : public SnmpServiceTest {
 protected:
  void SetUp() override {
    SnmpServiceTest::SetUp();
    if (HasFatalFailure()) return;
    // net-snmp's tools keep their state in the station and read no MIBs.
    std::string home = station::JoinPath(station::Root(), "snmp-home");
    ASSERT_TRUE(station::MakeDirs(home, 0700));
    ::setenv("SNMP_PERSISTENT_DIR", home.c_str(), 1);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("SNMPCONFPATH", home.c_str(), 1);
    ::setenv("MIBS", "", 1);
    ASSERT_TRUE(SetRight("public", 4));  // read-only
  }

  static bool SetNumber(const std::string& key_path, const std::string& name, DWORD number) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key_path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                        &key, nullptr) != ERROR_SUCCESS) {
      return false;
    }
    LONG result =
        RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
    RegCloseKey(key);
    return result == ERROR_SUCCESS;
  }
  static bool SetRight(const std::string& community, DWORD right) {
    return SetNumber(snmpsvc::kValidCommunitiesKey, community, right);
  }

  // One of net-snmp's tools against the agent port: numeric names, one
  // try of half a second (an unanswered request ends it at once).
  RunResult Tool(const std::string& tool, const std::string& version, const std::string& community,
                 const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {"/usr/bin/" + tool,
                                     "-v",
                                     version,
                                     "-c",
                                     community,
                                     "-On",
                                     "-M",
                                     "/dev/null",
                                     "-m",
                                     "",
                                     "-t",
                                     "0.5",
                                     "-r",
                                     "0",
                                     "127.0.0.1:" + std::to_string(agent_port_)};
    argv.insert(argv.end(), args.begin(), args.end());
    return sentravo::testing::Run(argv, "", 30000);
  }

  // The names a walk printed with a value, in order (not the end of the
  // view, which an SNMPv2c walk of the whole tree prints last).
  static std::vector<std::string> Names(const std::string& walk) {
    std::vector<std::string> names;
    std::istringstream lines(walk);
    std::string line;
    while (std::getline(lines, line)) {
      if (line.rfind(".", 0) == 0 && line.find("= No more variables") == std::string::npos) {
        names.push_back(line.substr(0, line.find(' ')));
      }
    }
    return names;
  }

  // A counter of the snmp group as snmpget reads it; -1 when it cannot.
  std::int64_t Counter(const char* name) const {
    RunResult r = Tool("snmpget", "2c", "public", {"-Oqv", name});
    if (r.exit_code != 0) return -1;
    return std::stoll(r.out);
  }
};

// The system and snmp groups walk in order with every version and request
// kind; TrapRelay's view holds nothing to read (its query leaves variables
// unchanged), so nothing of it shows and a get there finds no instance.
TEST_F(AgentPortTest, WalksListTheSystemAndSnmpGroups) {
  RegisterTrapRelay("1");
  ASSERT_EQ(StartService(), 1) << service_.output() << Log("snmpsvc.log");

  RunResult walk = Tool("snmpwalk", "2c", "public", {".1"});
  ASSERT_EQ(walk.exit_code, 0) << walk.out << walk.err;
  EXPECT_NE(walk.out.find(std::string(kSysDescr) + " = STRING: \"Sentravo alert-management station: SNMP service\""),
            std::string::npos)
      << walk.out;
  EXPECT_NE(walk.out.find(".1.3.6.1.2.1.1.2.0 = OID: " + Product() + "\n"), std::string::npos) << walk.out;
  EXPECT_NE(walk.out.find(std::string(kSysName) + " = STRING: \"" + net::StationHostName() + "\""), std::string::npos)
      << walk.out;
  EXPECT_EQ(walk.out.find(Product() + "."), std::string::npos) << walk.out;
  std::vector<std::string> names = Names(walk.out);
  ASSERT_GE(names.size(), 7u + 30u) << walk.out;
  EXPECT_EQ(names.front(), kSysDescr);
  EXPECT_EQ(names[7], ".1.3.6.1.2.1.11.1.0");  // snmpInPkts follows sysServices
  EXPECT_EQ(names.back(), ".1.3.6.1.2.1.11.32.0");

  // The same names with SNMPv1 (GetNext) and with GetBulk of a few at a time.
  RunResult v1 = Tool("snmpwalk", "1", "public", {".1"});
  EXPECT_EQ(v1.exit_code, 0) << v1.err;
  EXPECT_EQ(Names(v1.out), names);
  RunResult bulk = Tool("snmpbulkwalk", "2c", "public", {"-Cr7", ".1"});
  EXPECT_EQ(bulk.exit_code, 0) << bulk.err;
  EXPECT_EQ(Names(bulk.out), names);

  RunResult get = Tool("snmpget", "2c", "public", {Product() + ".1.0", kSysName, ".1.3.6.1.9.9.0"});
  EXPECT_NE(get.out.find(Product() + ".1.0 = No Such Instance"), std::string::npos) << get.out;
  EXPECT_NE(get.out.find(std::string(kSysName) + " = STRING:"), std::string::npos) << get.out;
  EXPECT_NE(get.out.find(".1.3.6.1.9.9.0 = No Such Object"), std::string::npos) << get.out;
  RunResult get_v1 = Tool("snmpget", "1", "public", {kSysName, Product() + ".1.0"});
  EXPECT_NE(get_v1.err.find("noSuchName"), std::string::npos) << get_v1.out << get_v1.err;
  EXPECT_NE(get_v1.err.find("Failed object: " + Product() + ".1.0"), std::string::npos) << get_v1.err;
}

// A request from a community or manager the registry does not allow gets
// no answer: the tool times out, the refusal is counted, and with
// EnableAuthenticationTraps 1 the authentication-failure trap reaches the
// trap destinations.
TEST_F(AgentPortTest, RefusedRequestsGetNoAnswerAndSendTheAuthenticationTrap) {
  struct Case {
    const char* what;
    std::string community;
    std::string manager;  // the only permitted one; empty: any
    bool set;             // a set of sysName rather than a get
    const char* counter;  // counts it, read afterwards
  };
  const std::vector<Case> cases = {
      {"unknown community", "wrong", "", false, kInBadCommunityNames},
      {"community without the right to read", "notify", "", false, kInBadCommunityUses},
      {"set with a read-only community", "public", "", true, kInBadCommunityUses},
      {"manager not permitted", "public", "127.0.0.2", false, nullptr},
  };
  ASSERT_TRUE(SetRight("notify", 2));
  ASSERT_TRUE(SetNumber(snmpsvc::kParametersKey, snmpsvc::kEnableAuthenticationTrapsValue, 1));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.manager.empty()) {
      ASSERT_TRUE(SetText(snmpsvc::kPermittedManagersKey, "1", c.manager));
    }
    ASSERT_EQ(StartService(), 0) << service_.output() << Log("snmpsvc.log");

    RunResult refused = c.set ? Tool("snmpset", "2c", c.community, {kSysName, "s", "other"})
                              : Tool("snmpget", "2c", c.community, {kSysName});
    EXPECT_NE(refused.exit_code, 0);
    EXPECT_NE(refused.err.find("Timeout"), std::string::npos) << refused.out << refused.err;
    auto trap = daemon_.NextTrap();
    ASSERT_TRUE(trap.has_value()) << daemon_.output() << Log("snmpsvc.log");
    EXPECT_EQ(trap->fields["generic"], "4");
    EXPECT_EQ(trap->fields["enterprise"], Product());
    EXPECT_EQ(trap->fields["agent"], "127.0.0.1");
    if (c.counter != nullptr) {
      EXPECT_EQ(Counter(c.counter), 1);
    }

    EXPECT_EQ(service_.Stop(), 0) << service_.output();
    service_started_ = false;
  }
}

// Without EnableAuthenticationTraps a refused request sends nothing: the
// next trap the daemon sees is the one the channel gives.
TEST_F(AgentPortTest, NoAuthenticationTrapUnlessEnabled) {
  RegisterTrapRelay("1");
  ASSERT_EQ(StartService(), 1) << service_.output();
  RunResult refused = Tool("snmpget", "2c", "wrong", {kSysName});
  EXPECT_NE(refused.err.find("Timeout"), std::string::npos) << refused.err;
  ChannelWriter writer;
  ASSERT_TRUE(writer.WriteAndWaitForCopy(HeartbeatLostRecord("10.1.2.3"), sentravo::kTrapCopiedTimeoutMs));
  auto trap = daemon_.NextTrap();
  ASSERT_TRUE(trap.has_value()) << daemon_.output();
  EXPECT_EQ(trap->fields["generic"], "6");
  EXPECT_EQ(Counter(kInBadCommunityNames), 1);
}

// Datagrams that are no request of a version served are dropped unanswered
// and counted: the first answer the sender gets is the one to its good
// request sent after them.
TEST_F(AgentPortTest, MalformedRequestsAreDroppedAndCounted) {
  ASSERT_EQ(StartService(), 0) << service_.output();
  const std::vector<std::vector<BYTE>> malformed = {
      {0x30, 0x03, 0x02, 0x01},                                    // cut short
      {0x30, 0x05, 0x02, 0x01, 0x03, 0x04, 0x00},                  // SNMPv3
      {0x30, 0x0C, 0x02, 0x01, 0x00, 0x04, 0x01, 'p', 0xA5, 0x04,  // GetBulk in SNMPv1
       0x02, 0x01, 0x01, 0x30},
      {0xDE, 0xAD, 0xBE, 0xEF},                                                  // no message at all
      {0x30, 0x0B, 0x02, 0x01, 0x01, 0x04, 0x06, 'p', 'u', 'b', 'l', 'i', 'c'},  // no PDU
  };
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<std::uint16_t>(agent_port_));
  for (const auto& datagram : malformed) {
    ASSERT_EQ(::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(datagram.size()));
  }
  snmpber::PduMessage get;
  get.version = snmpber::kSnmpVersion2c;
  static BYTE kPublic[] = {'p', 'u', 'b', 'l', 'i', 'c'};
  get.community = {kPublic, sizeof kPublic, FALSE};
  get.request_id = 4242;
  get.variables.list = static_cast<SnmpVarBind*>(SnmpUtilMemAlloc(sizeof(SnmpVarBind)));
  get.variables.len = 1;
  ASSERT_TRUE(snmp::OidFromText(kSysName, &get.variables.list[0].name));
  get.variables.list[0].value.asnType = ASN_NULL;
  std::vector<BYTE> request;
  ASSERT_TRUE(snmpber::EncodePduMessage(get, &request).ok());
  ASSERT_EQ(::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
            static_cast<ssize_t>(request.size()));
  pollfd wait{fd, POLLIN, 0};
  ASSERT_EQ(::poll(&wait, 1, 20000), 1);
  BYTE answer[1500];
  ssize_t n = ::recv(fd, answer, sizeof answer, 0);
  ::close(fd);
  snmpber::PduMessage response;
  ASSERT_TRUE(snmpber::DecodePduMessage(std::span<const BYTE>(answer, static_cast<std::size_t>(n)), &response).ok());
  EXPECT_EQ(response.request_id, 4242);
  EXPECT_EQ(response.type, SNMP_PDU_RESPONSE);

  EXPECT_EQ(Counter(kInBadVersions), 1);
  EXPECT_EQ(Counter(kInAsnParseErrs), 4);
  EXPECT_NE(Log("snmpsvc.log").find("snmpsvc : a request from 127.0.0.1:"), std::string::npos);
}

// An agent port another program holds: the service does not start, and
// says why.
TEST_F(AgentPortTest, TakenAgentPortRefusesTheStart) {
  int holder = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(agent_port_));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_TRUE(service_.Start({sentravo::testing::BinDir() + "/snmpsvc"}));
  EXPECT_EQ(service_.Wait(std::chrono::seconds(20)), 1) << service_.output();
  ::close(holder);
  EXPECT_NE(service_.err().find("the agent port " + std::to_string(agent_port_) + "/udp is taken"), std::string::npos)
      << service_.output();
}

}  // namespace
