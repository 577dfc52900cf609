// The heartbeat monitor as a station runs it: the PulseWatch library in a
// host that plays the receiver's part, the trap service, the SNMP service
// with TrapRelay, and emulated cards on their own loopback addresses. Every
// heartbeat event leaves as a formatted trap through the forwarding channel
// and the SNMP service, and comes back through the trap service to this
// test's own subscription.
//
// The presence checks run every 300 ms and the cards beat every second, so
// with Retries at 3 a silent card is reported lost about four seconds after
// its last heartbeat.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/card/card_constants.h"
#include "common/dmiaccess/dmiaccess.h"
#include "common/keys/registry_keys.h"
#include "common/pet/pet_constants.h"
#include "common/trapinfo/trapinfo.h"
#include "platform/kobj/kobj.h"
#include "platform/mgmtapi/mgmtapi.h"
#include "platform/net/net.h"
#include "platform/registry/registry.h"
#include "platform/snmpsvc/extension_agent.h"
#include "platform/station/station.h"
#include "tests/common/dmiaccess/provider_fixture.h"
#include "tests/support/private_network.h"

namespace {

using namespace std::chrono_literals;
using sentravo::testing::BackgroundProgram;
using sentravo::testing::BinDir;
using sentravo::testing::ReadFile;
using sentravo::testing::WriteFile;

constexpr const char* kCardAddress = "127.0.0.11";
constexpr DWORD kCheckIntervalMs = 300;
constexpr const char* kLostMachineUp = "Heartbeat Lost, Machine Up.";
constexpr const char* kReceived = "Heartbeat Received.";
constexpr const char* kNotLoaded = "IAlertIntake : Error  <TrapInit> : OpenEvent - The extension agent dll not loaded";

// One formatted trap as it came back to the station.
struct Formatted {
  AsnInteger generic = 0;
  AsnInteger specific = 0;
  std::vector<std::string> texts;      // the variables' values, octet strings as text
  std::vector<AsnInteger32> integers;  // the variables' values when integers (else 0)
  std::string node() const { return texts.empty() ? "" : texts[0]; }
  std::string event() const { return texts.size() < 4 ? "" : texts[3]; }
};

bool IsProductEnterprise(const AsnObjectIdentifier& oid) {
  if (oid.idLength != sentravo::kProductEnterpriseOidLength) return false;
  for (UINT i = 0; i < oid.idLength; ++i) {
    if (oid.ids[i] != sentravo::kProductEnterpriseOid[i]) return false;
  }
  return true;
}

bool SetRegistryValue(const std::string& key_path, const std::string& name, DWORD type, const void* data, DWORD size) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key_path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                      &key, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  LONG result = RegSetValueExA(key, name.c_str(), 0, type, static_cast<const BYTE*>(data), size);
  RegCloseKey(key);
  return result == ERROR_SUCCESS;
}

bool SetText(const std::string& key_path, const std::string& name, const std::string& text) {
  return SetRegistryValue(key_path, name, REG_SZ, text.c_str(), static_cast<DWORD>(text.size() + 1));
}

// The records of Nodes.lst: name and interval. The names and intervals used
// here hold no byte 0x0A or 0x1A, so the text-mode file is the raw records.
std::vector<std::pair<std::string, std::int32_t>> ReadNodeList() {
  std::string data = ReadFile(station::WindowsDir() + "Nodes.lst");
  std::vector<std::pair<std::string, std::int32_t>> nodes;
  for (std::size_t at = 0; at + 68 <= data.size(); at += 68) {
    std::int32_t interval = 0;
    std::memcpy(&interval, data.data() + at + 64, 4);
    nodes.emplace_back(std::string(data.c_str() + at), interval);
  }
  return nodes;
}

void WriteNodeList(const std::vector<std::pair<std::string, std::int32_t>>& nodes) {
  std::string data;
  for (const auto& [name, interval] : nodes) {
    std::string record(68, '\0');
    record.replace(0, name.size(), name);
    std::memcpy(record.data() + 64, &interval, 4);
    data += record;
  }
  ASSERT_TRUE(station::MakeDirs(station::WindowsDir()));
  ASSERT_TRUE(WriteFile(station::WindowsDir() + "Nodes.lst", data));
}

using sentravo::testing::PollUntil;

bool NodeListHolds(const std::string& name, std::int32_t interval) {
  for (const auto& node : ReadNodeList()) {
    if (node.first == name && node.second == interval) return true;
  }
  return false;
}

std::string NodeListText() {
  std::string text;
  for (const auto& [name, interval] : ReadNodeList()) text += name + " " + std::to_string(interval) + "\n";
  return text.empty() ? "(no nodes)\n" : text;
}

class PulseWatchProcessTest : public sentravo::testing::DmiStationTest {
 protected:
  void SetUp() override {
    // A loopback network of the test's own where the machine allows it: the
    // monitor's pings decide "Machine Up" or "Machine Down", and another
    // test's echo reply arriving first would answer for them.
    std::string why;
    if (!sentravo::testing::EnterPrivateNetwork(&why)) std::printf("in the machine's own network: %s\n", why.c_str());
    DmiStationTest::SetUp();
    if (HasFatalFailure()) return;
    int probe = ::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    if (probe < 0) {
      GTEST_SKIP() << "raw ICMP sockets are not permitted here (" << std::strerror(errno)
                   << "): the heartbeat monitor pings every machine before it reads its card";
    }
    ::close(probe);

    // The station's own name is 127.0.0.1; the formatted traps go there.
    ASSERT_TRUE(WriteFile(net::HostsFile(), "127.0.0.1 " + net::StationHostName() + "\n"));
    ASSERT_TRUE(SetText(snmpsvc::kTrapConfigurationKey + std::string("\\public"), "1", "127.0.0.1"));
    ASSERT_TRUE(SetText(snmpsvc::kExtensionAgentsKey, "1", sentravo::keys::kTrapRelayKey));
    ASSERT_TRUE(SetText(sentravo::keys::kTrapRelayKey, snmpsvc::kPathnameValue, "libTrapRelay.so"));
    DWORD interval = kCheckIntervalMs;
    ASSERT_TRUE(SetRegistryValue(sentravo::keys::kPulseWatchKey, sentravo::keys::kIntervalValue, REG_DWORD, &interval,
                                 sizeof interval));

    ASSERT_TRUE(trap_service_.Start({BinDir() + "/snmptrapsvc", "--address", "127.0.0.1"}));
    ASSERT_TRUE(trap_service_.WaitForOutput("listening on 127.0.0.1:" + std::to_string(trap_port_), 20s))
        << trap_service_.err();
    ASSERT_TRUE(SnmpMgrTrapListen(&available_)) << GetLastError();
    ASSERT_TRUE(mgmtapi::WaitForSubscription(20000));
  }

  void TearDown() override {
    if (available_ != nullptr) mgmtapi::StopTrapListen();
  }

  void StartSnmpService() {
    ASSERT_TRUE(snmp_service_.Start({BinDir() + "/snmpsvc"}));
    ASSERT_TRUE(snmp_service_.WaitForOutput("snmpsvc: running with 1 extension agents", 20s))
        << snmp_service_.out() << snmp_service_.err() << Log("snmpsvc.log");
  }

  void StartHost(BackgroundProgram* host) {
    ASSERT_TRUE(host->Start({PULSEWATCH_HOST_PATH}));
    ASSERT_TRUE(host->WaitForOutput("pulsewatch_host: listening", 20s)) << host->err();
  }

  // Starts the card at kCardAddress; the first time its heartbeat interval
  // (1 s) and alert target (the station) are written over DMI, as a
  // management program writes them. The card keeps them in its state file
  // in the station root.
  void StartCard(bool configure) {
    ASSERT_TRUE(card_.Start({BinDir() + "/cardsim", "--address", kCardAddress}));
    ASSERT_TRUE(card_.WaitForOutput("serving DMI", 20s)) << card_.out() << card_.err();
    if (!configure) return;
    SetCardNumber(sentravo::card::kHeartbeatIntervalAttribute, "1");
    in_addr_t station = ::inet_addr("127.0.0.1");
    SetCardValue(sentravo::card::kAlertTargetAttribute, 7, &station, 4);
  }

  // Starts the configured card and waits until the host has made its node:
  // the list is saved as soon as a node is made, with the interval the host
  // read from the card over DMI.
  void LearnCard() {
    StartCard(true);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(PollUntil([] { return NodeListHolds(kCardAddress, 1); }, 15s))
        << NodeListText() << Log("PulseWatch.log");
  }

  void SetCardNumber(DWORD attribute, const std::string& value) { SetCardValue(attribute, 5, value.data(), 0); }
  void SetCardValue(DWORD attribute, DWORD type, const void* input, DWORD count) {
    DmiConnection connection;
    ASSERT_EQ(MakeRemoteConnection(connection, kCardAddress, kDmiRpcKind, kDmiProtocolSequence), 0u);
    DmiStatus status = 99;
    LONG card = GetComponentId(connection, sentravo::card::kComponentName, &status);
    ASSERT_GT(card, 0);
    DmiDataUnion value{};
    ASSERT_TRUE(BuildAttributeValue(connection, type, input, count, &value, &status));
    ASSERT_EQ(SetAttributeValue(connection, card, sentravo::card::kAlertsGroup, attribute, &value), 0u);
    FreeBuiltValue(connection, &value);
  }

  // The next formatted trap (product enterprise) that reaches the station;
  // the cards' own traps are passed over.
  std::optional<Formatted> NextFormatted(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      mgmtapi::ReceivedTrap trap;
      while (mgmtapi::GetTrap(&trap)) {
        if (!IsProductEnterprise(trap.message.enterprise)) continue;
        Formatted formatted;
        formatted.generic = trap.message.generic;
        formatted.specific = trap.message.specific;
        for (UINT i = 0; i < trap.message.variables.len; ++i) {
          const AsnAny& value = trap.message.variables.list[i].value;
          std::string text;
          if (value.asnType == ASN_OCTETSTRING) {
            text.assign(reinterpret_cast<const char*>(value.asnValue.string.stream), value.asnValue.string.length);
          }
          formatted.texts.push_back(text);
          formatted.integers.push_back(value.asnType == ASN_INTEGER ? value.asnValue.number : 0);
        }
        seen_ += formatted.node() + ": " + formatted.event() + "\n";
        return formatted;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      WaitForSingleObject(available_, static_cast<DWORD>(left.count()));
      ResetEvent(available_);
    }
  }

  // Waits for the event text about node; fails the test when another
  // formatted trap comes first or none comes in time.
  std::optional<Formatted> ExpectEvent(const std::string& node, const std::string& event,
                                       std::chrono::milliseconds timeout = 20s) {
    auto formatted = NextFormatted(timeout);
    EXPECT_TRUE(formatted.has_value()) << "no \"" << event << "\" for " << node << "; formatted traps seen:\n"
                                       << seen_ << "PulseWatch.log:\n"
                                       << Log("PulseWatch.log");
    if (!formatted) return std::nullopt;
    EXPECT_EQ(formatted->node(), node);
    EXPECT_EQ(formatted->event(), event);
    return formatted;
  }

  static std::string Log(const std::string& name) { return ReadFile(station::TempDir() + name); }

  HANDLE available_ = nullptr;
  std::string seen_;  // the formatted traps taken so far, for messages
  BackgroundProgram trap_service_;
  BackgroundProgram snmp_service_;
  BackgroundProgram card_;
};

// A card learned over DMI falls silent and beats again: one "Machine Up"
// loss (the machine still answers a ping) and one "Heartbeat Received.",
// each a formatted trap of 21 variables with the event's severity; the list
// saved at the stop holds the card's interval.
TEST_F(PulseWatchProcessTest, SilentCardIsReportedLostAndReceivedAgain) {
  ASSERT_NO_FATAL_FAILURE(StartSnmpService());
  BackgroundProgram host;
  ASSERT_NO_FATAL_FAILURE(StartHost(&host));
  ASSERT_NO_FATAL_FAILURE(LearnCard());

  ASSERT_EQ(card_.Stop(), 0);
  auto lost = ExpectEvent(kCardAddress, kLostMachineUp);
  ASSERT_TRUE(lost.has_value());
  EXPECT_EQ(lost->generic, 6);
  EXPECT_EQ(lost->specific, 24);
  ASSERT_EQ(lost->texts.size(), 21u);
  EXPECT_EQ(lost->integers[11], 16);  // the PET record's severity: heartbeat lost

  ASSERT_NO_FATAL_FAILURE(StartCard(false));  // the card kept its interval and target
  auto received = ExpectEvent(kCardAddress, kReceived);
  ASSERT_TRUE(received.has_value());
  EXPECT_EQ(received->specific, 24);
  ASSERT_EQ(received->texts.size(), 21u);
  EXPECT_EQ(received->integers[11], 4);

  // Beating again, the node is watched quietly.
  EXPECT_FALSE(NextFormatted(1500ms).has_value()) << seen_;
  EXPECT_EQ(host.Stop(), 0) << host.err();
  EXPECT_TRUE(NodeListHolds(kCardAddress, 1)) << NodeListText();
}

// Ten machines whose cards do not answer over DMI lose their heartbeat in
// the same check: each gets its own formatted trap, none is replaced by the
// next and none is sent twice.
TEST_F(PulseWatchProcessTest, TenNodesLostInOneCheckGiveTenTraps) {
  std::vector<std::pair<std::string, std::int32_t>> nodes;
  std::set<std::string> expected;
  for (int n = 21; n <= 30; ++n) {
    nodes.emplace_back("127.0.0." + std::to_string(n), 0);  // interval unknown: overdue at once
    expected.insert(nodes.back().first);
  }
  ASSERT_NO_FATAL_FAILURE(WriteNodeList(nodes));
  ASSERT_NO_FATAL_FAILURE(StartSnmpService());
  BackgroundProgram host;
  ASSERT_NO_FATAL_FAILURE(StartHost(&host));

  std::multiset<std::string> reported;
  for (int i = 0; i < 10; ++i) {
    auto formatted = NextFormatted(20s);
    ASSERT_TRUE(formatted.has_value()) << "after " << i << " traps:\n" << seen_ << Log("PulseWatch.log");
    EXPECT_EQ(formatted->event(), kLostMachineUp);
    reported.insert(formatted->node());
  }
  EXPECT_EQ(std::set<std::string>(reported.begin(), reported.end()), expected) << seen_;
  EXPECT_EQ(reported.size(), 10u);
  // Several more checks pass; lost nodes are not reported again.
  EXPECT_FALSE(NextFormatted(std::chrono::milliseconds(5 * kCheckIntervalMs)).has_value()) << seen_;
  EXPECT_EQ(host.Stop(), 0) << host.err();
}

// Without the SNMP service the forwarding channel is not there: the loss is
// logged, the receiver stays up, and the event goes out once the service
// runs.
TEST_F(PulseWatchProcessTest, LossWhileTheSnmpServiceIsDownIsSentOnceItRuns) {
  BackgroundProgram host;
  ASSERT_NO_FATAL_FAILURE(StartHost(&host));
  ASSERT_NO_FATAL_FAILURE(LearnCard());
  ASSERT_EQ(card_.Stop(), 0);

  ASSERT_TRUE(PollUntil([] { return Log("PulseWatch.log").find(kNotLoaded) != std::string::npos; }, 20s))
      << Log("PulseWatch.log");
  EXPECT_EQ(host.Wait(std::chrono::milliseconds(2 * kCheckIntervalMs)), -1) << "the host ended:\n" << host.err();
  ASSERT_TRUE(host.running());

  ASSERT_NO_FATAL_FAILURE(StartSnmpService());
  ExpectEvent(kCardAddress, kLostMachineUp);
  EXPECT_FALSE(NextFormatted(std::chrono::milliseconds(5 * kCheckIntervalMs)).has_value()) << seen_;
  EXPECT_EQ(host.Stop(), 0) << host.err();
}

// A receiver killed outright keeps what it learned: the node was saved when
// it was made, and the next start watches it from the list.
TEST_F(PulseWatchProcessTest, NodeLearnedBeforeAKillIsWatchedAfterTheRestart) {
  ASSERT_NO_FATAL_FAILURE(StartSnmpService());
  {
    BackgroundProgram host;
    ASSERT_NO_FATAL_FAILURE(StartHost(&host));
    ASSERT_NO_FATAL_FAILURE(LearnCard());
    ASSERT_EQ(::kill(host.pid(), SIGKILL), 0);
    EXPECT_EQ(host.Wait(10s), -1);  // ended by the signal
    EXPECT_FALSE(host.running());
  }
  EXPECT_EQ(ReadNodeList(), (std::vector<std::pair<std::string, std::int32_t>>{{kCardAddress, 1}}));

  ASSERT_EQ(card_.Stop(), 0);
  BackgroundProgram host;
  ASSERT_NO_FATAL_FAILURE(StartHost(&host));
  ExpectEvent(kCardAddress, kLostMachineUp);
  EXPECT_EQ(host.Stop(), 0) << host.err();
}

}  // namespace
