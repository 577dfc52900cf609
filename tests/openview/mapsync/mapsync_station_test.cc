// MapSync in a station brought up with its console ("stationctl up --console
// --cards 1"): the process manager starts it; a card's PET event comes back
// re-issued under the card's address, the node's status is set and the map
// painter's window (a hidden window in another process) is told; a node
// added with ovobj gets its card pointed at the station; ovstop ends it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/select.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "common/card/card_constants.h"
#include "common/dmiaccess/dmiaccess.h"
#include "common/pet/pet_constants.h"
#include "openview/mapsync/mapsync.h"
#include "platform/console/ovsnmp.h"
#include "platform/console/ovw.h"
#include "platform/net/net.h"
#include "platform/station/station.h"
#include "tests/common/dmiaccess/provider_fixture.h"
#include "tests/support/background_program.h"
#include "tests/support/card_alert_target.h"
#include "tests/support/private_network.h"
#include "tests/support/station_fixture.h"
#include "tests/support/stationctl_run.h"

namespace {

using namespace std::chrono_literals;
using sentravo::testing::BinDir;
using sentravo::testing::PollUntil;
using sentravo::testing::ReadFile;
using sentravo::testing::RunResult;
using sentravo::testing::WriteAlertTarget;

constexpr const char* kCard = "127.0.0.11";
constexpr const char* kNoCard = "127.0.0.99";
// A machine whose DMI answers without the card's component.
constexpr const char* kOtherMachine = "127.0.0.98";
// A temperature below its lower critical threshold (severity Critical).
using stationctl_test::kTemperatureRecord;
using stationctl_test::kTemperatureSpecific;

struct Event {
  int specific;
  std::uint32_t agent;
  int status;  // the device status the trap's bindings give
};

void Record(int, OVsnmpSession*, OVsnmpPdu* pdu, void* data) {
  static_cast<std::vector<Event>*>(data)->push_back(
      {pdu->specific_type, pdu->agent_addr, mapsync::DeviceStatusOfTrap(pdu)});
}

using stationctl_test::Stationctl;
std::string Ovstatus() { return sentravo::testing::Run({BinDir() + "/ovstatus", "MapSync"}).out; }
bool MapSyncRunning() { return std::regex_search(Ovstatus(), std::regex("MapSync\\s+RUNNING")); }

// The card's alert target address (4 bytes, network order); false when it
// cannot be read.
bool ReadAlertTarget(const char* card, std::uint32_t* target) {
  DmiConnection connection;
  if (MakeRemoteConnection(connection, card, kDmiRpcKind, kDmiProtocolSequence) != 0) return false;
  DmiStatus status = 0;
  LONG component = GetComponentId(connection, sentravo::card::kComponentName, &status);
  if (component <= 0) return false;
  DmiDataUnion* value = GetAttributeValue(connection, component, sentravo::card::kAlertsGroup,
                                          sentravo::card::kAlertTargetAttribute, &status);
  if (value == nullptr) return false;
  LONG unused = 0;
  const BYTE* bytes = ExtractAttributeValue(value, &unused);
  if (bytes != nullptr) std::memcpy(target, bytes, 4);
  FreeAttributeValue(connection, value);
  CloseConnection(connection);
  return bytes != nullptr;
}

class MapSyncStationTest : public sentravo::testing::StationTest {
 protected:
  void TearDown() override {
    for (OVsnmpSession* session : sessions_) OVsnmpClose(session);
    if (up_) Stationctl({"down"});
  }
  void Up(const std::vector<std::string>& more = {}) {
    up_ = true;
    std::vector<std::string> args = {"up", "--console", "--cards", "1"};
    args.insert(args.end(), more.begin(), more.end());
    RunResult up = Stationctl(args);
    ASSERT_EQ(up.exit_code, 0) << up.out << up.err;
    ASSERT_TRUE(PollUntil(MapSyncRunning, 30s)) << Ovstatus();
    ASSERT_EQ(OVwDbInit(), 0);
  }
  std::string Log() { return ReadFile(station::TempDir() + "MapSync.log"); }
  bool up_ = false;
  std::vector<OVsnmpSession*> sessions_;
};

TEST_F(MapSyncStationTest, UnderTheProcessManagerItSyncsNodesReissuesTrapsAndStopsOnRequest) {
  Up();
  sentravo::testing::BackgroundProgram painter;
  ASSERT_TRUE(painter.Start({WINDOW_PEER_PATH, mapsync::kPainterWindowClass, "MapPainter"}));
  ASSERT_TRUE(painter.WaitForOutput("ready", 10s)) << painter.output();

  // A node with a card whose alert target is elsewhere, and one with none.
  const std::uint32_t elsewhere = inet_addr("10.9.9.9");
  ASSERT_TRUE(WriteAlertTarget(kCard, elsewhere));
  ASSERT_EQ(sentravo::testing::Run({BinDir() + "/ovobj", "add", kNoCard}).exit_code, 0);
  // The node's selection name is the card's name, as MapSync finds it.
  in_addr card_address{};
  card_address.s_addr = inet_addr(kCard);
  std::string card_name = net::HostNameOfAddress(card_address);
  if (card_name.empty()) card_name = kCard;
  ASSERT_EQ(sentravo::testing::Run({BinDir() + "/ovobj", "add", card_name, "--host", kCard}).exit_code, 0);
  const OVwObjectId card_node = OVwDbSelectionNameToObjectId(card_name.c_str());
  const OVwObjectId bare_node = OVwDbSelectionNameToObjectId(kNoCard);
  const OVwFieldId enabled = OVwDbFieldNameToFieldId(mapsync::kAlertEnabledField);
  const OVwFieldId status = OVwDbFieldNameToFieldId(mapsync::kDeviceStatusField);
  ASSERT_TRUE(PollUntil([&] { return OVwDbGetFieldBooleanValue(card_node, enabled) != 0; }, 30s)) << Log();
  // The events are handled in order: the node without a card was checked first.
  EXPECT_EQ(OVwDbGetFieldBooleanValue(bare_node, enabled), 0);
  std::uint32_t target = 0;
  ASSERT_TRUE(ReadAlertTarget(kCard, &target));
  const std::vector<in_addr> station = net::ResolveHost(net::StationHostName());
  ASSERT_FALSE(station.empty());
  EXPECT_EQ(target, station.front().s_addr);

  // A PET event of the card: the formatted trap comes back re-issued.
  std::vector<Event> formatted, reissued;
  const std::string product = std::string(".") + sentravo::kProductEnterpriseText;
  OVsnmpSession* a = OVsnmpEventOpen(nullptr, "mapsync_test", Record, &formatted, (product + ".0.13-24").c_str());
  OVsnmpSession* b = OVsnmpEventOpen(nullptr, "mapsync_test", Record, &reissued, (product + ".0.1-12").c_str());
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  sessions_ = {a, b};
  // Major, as a lost heartbeat leaves it, and the window told of it.
  mapsync::UpdateDeviceStatus(card_name.c_str(), 7);
  ASSERT_TRUE(painter.WaitForOutput("status " + std::to_string(card_node), 10s)) << painter.output();
  RunResult sent = sentravo::testing::Run(
      {BinDir() + "/cardsim", "--address", kCard, "--send", kTemperatureSpecific, kTemperatureRecord});
  ASSERT_EQ(sent.exit_code, 0) << sent.out << sent.err;
  ASSERT_TRUE(stationctl_test::ReadSessionsUntil([&] { return !formatted.empty() && !reissued.empty(); }, 30s))
      << Log();
  EXPECT_EQ(reissued[0].specific, formatted[0].specific - 12);
  EXPECT_EQ(reissued[0].agent, inet_addr(kCard));
  // The receiver's formatted trap carries one binding and no severity: the
  // node keeps its status, and the window is not told again.
  EXPECT_EQ(OVwDbGetFieldEnumByValue(card_node, status), 7);
  EXPECT_EQ(painter.CountOutput("status " + std::to_string(card_node)), 1) << painter.output();

  RunResult stop = sentravo::testing::Run({BinDir() + "/ovstop", "MapSync"});
  EXPECT_EQ(stop.exit_code, 0) << stop.out << stop.err;
  EXPECT_TRUE(PollUntil([] { return Ovstatus().find("Exiting at operator request") != std::string::npos; }, 30s))
      << Ovstatus();
}

// The values `ovobj list` shows for the object of that selection name.
std::string ListedValues(const std::string& name) {
  const std::string listed = sentravo::testing::Run({BinDir() + "/ovobj", "list"}).out;
  const std::size_t head = listed.find(" " + name + " (host ");
  if (head == std::string::npos) return "(not listed)";
  std::string values;
  for (std::size_t at = listed.find('\n', head); at != std::string::npos && listed.compare(at + 1, 4, "    ") == 0;) {
    const std::size_t end = listed.find('\n', at + 1);
    values += listed.substr(at + 1, end - at);
    at = end;
  }
  return values;
}

TEST_F(MapSyncStationTest, AMachineWithoutTheCardComponentIsLeftUnsetAndNothingIsLogged) {
  Up();
  // The machine's DMI serves the card's inventory component only, whose
  // name begins as the card component's does.
  sentravo::testing::BackgroundProgram provider;
  const std::string state = station::Root() + "/dmi-other.values";
  ASSERT_TRUE(provider.Start(
      {BinDir() + "/dmisp", "--address", kOtherMachine, "--state", state, sentravo::testing::InventoryMifPath()}));
  ASSERT_TRUE(provider.WaitForOutput("serving", 20s)) << provider.output();
  const std::string log_before = Log();

  ASSERT_EQ(sentravo::testing::Run({BinDir() + "/ovobj", "add", kOtherMachine}).exit_code, 0);
  in_addr card_address{};
  card_address.s_addr = inet_addr(kCard);
  std::string card_name = net::HostNameOfAddress(card_address);
  if (card_name.empty()) card_name = kCard;
  ASSERT_EQ(sentravo::testing::Run({BinDir() + "/ovobj", "add", card_name, "--host", kCard}).exit_code, 0);
  const OVwObjectId card_node = OVwDbSelectionNameToObjectId(card_name.c_str());
  const OVwFieldId enabled = OVwDbFieldNameToFieldId(mapsync::kAlertEnabledField);
  // The events are handled in order: once the card's node is set, the
  // other machine has been checked.
  ASSERT_TRUE(PollUntil([&] { return OVwDbGetFieldBooleanValue(card_node, enabled) != 0; }, 30s)) << Log();
  EXPECT_EQ(ListedValues(kOtherMachine).find(mapsync::kAlertEnabledField), std::string::npos)
      << ListedValues(kOtherMachine);
  EXPECT_EQ(Log(), log_before);

  // The same machine with the card's component is set when it is announced
  // again: the check above did reach its DMI.
  provider.Stop();
  ASSERT_TRUE(provider.Start({BinDir() + "/dmisp", "--address", kOtherMachine, "--state", state,
                              sentravo::testing::InventoryMifPath(), sentravo::testing::CardMifPath()}));
  ASSERT_TRUE(provider.WaitForOutput("serving", 20s)) << provider.output();
  ASSERT_EQ(sentravo::testing::Run({BinDir() + "/ovobj", "change", kOtherMachine, "--host", kOtherMachine}).exit_code,
            0);
  const OVwObjectId other_node = OVwDbSelectionNameToObjectId(kOtherMachine);
  EXPECT_TRUE(PollUntil([&] { return OVwDbGetFieldBooleanValue(other_node, enabled) != 0; }, 30s))
      << Log() << provider.output() << ListedValues(kOtherMachine) << ReadFile(station::TempDir() + "ovtrapd.log")
      << Ovstatus();
}

TEST_F(MapSyncStationTest, AHeartbeatLostAndBackSetsTheStatusAndTellsTheWindow) {
  Up({"--heartbeat", "1", "--check-interval", "300"});
  sentravo::testing::BackgroundProgram painter;
  ASSERT_TRUE(painter.Start({WINDOW_PEER_PATH, mapsync::kPainterWindowClass, "MapPainter"}));
  ASSERT_TRUE(painter.WaitForOutput("ready", 10s)) << painter.output();
  in_addr card_address{};
  card_address.s_addr = inet_addr(kCard);
  std::string card_name = net::HostNameOfAddress(card_address);
  if (card_name.empty()) card_name = kCard;
  ASSERT_EQ(sentravo::testing::Run({BinDir() + "/ovobj", "add", card_name, "--host", kCard}).exit_code, 0);
  const OVwObjectId node = OVwDbSelectionNameToObjectId(card_name.c_str());
  const OVwFieldId status = OVwDbFieldNameToFieldId(mapsync::kDeviceStatusField);
  // MapSync handles the node events in order: once it has logged the one of
  // an unknown host, it has checked the card's node, which points the card
  // at the station, and the card can be pointed elsewhere.
  ASSERT_EQ(console::AnnounceNode(console::NodeEvent::kChanged, "no.such.host", 0), 0) << OVsnmpErrorMessage();
  ASSERT_TRUE(
      PollUntil([&] { return Log().find("Could not get the OVwID of no.such.host") != std::string::npos; }, 30s))
      << Log();
  std::uint32_t station = 0;
  ASSERT_TRUE(ReadAlertTarget(kCard, &station));

  std::vector<Event> reissued;
  const std::string product = std::string(".") + sentravo::kProductEnterpriseText;
  OVsnmpSession* session = OVsnmpEventOpen(nullptr, "mapsync_test", Record, &reissued, (product + ".0.1-12").c_str());
  ASSERT_NE(session, nullptr);
  sessions_ = {session};
  // The card's heartbeats go elsewhere: the station reports them lost.
  ASSERT_TRUE(WriteAlertTarget(kCard, inet_addr("10.9.9.9")));
  auto lost = [&] {
    for (const Event& e : reissued) {
      if (e.specific == 12 && e.agent == inet_addr(kCard)) return true;
    }
    return false;
  };
  ASSERT_TRUE(stationctl_test::ReadSessionsUntil(lost, 60s)) << Log();
  EXPECT_TRUE(PollUntil([&] { return OVwDbGetFieldEnumByValue(node, status) == 7; }, 10s)) << Log();
  EXPECT_TRUE(painter.WaitForOutput("status " + std::to_string(node), 10s)) << painter.output();
  // A formatted trap of the machine in the receiver's one-binding form
  // carries no severity: once MapSync has re-issued it, the node is still
  // Major.
  OVsnmpPdu* one_binding = OVsnmpCreatePdu(OVSNMP_TRAP);
  ASSERT_NE(one_binding, nullptr);
  one_binding->enterprise =
      static_cast<unsigned int*>(std::malloc(sentravo::kProductEnterpriseOidLength * sizeof(unsigned int)));
  std::copy_n(sentravo::kProductEnterpriseOid, sentravo::kProductEnterpriseOidLength, one_binding->enterprise);
  one_binding->enterprise_length = sentravo::kProductEnterpriseOidLength;
  one_binding->generic_type = 6;
  one_binding->specific_type = 13;
  one_binding->agent_addr = inet_addr(kCard);
  std::vector<unsigned int> variable(sentravo::kProductEnterpriseOid,
                                     sentravo::kProductEnterpriseOid + sentravo::kProductEnterpriseOidLength);
  variable.insert(variable.end(), {1, 0});
  const std::string summary = "Temperature ( BIOS )";
  ASSERT_GE(OVsnmpAddVarBind(one_binding, variable.data(), static_cast<unsigned int>(variable.size()),
                             OVSNMP_OCTETSTRING, summary.data(), static_cast<unsigned int>(summary.size())),
            0);
  const int sent = OVsnmpSend(session, one_binding);
  OVsnmpFreePdu(one_binding);
  ASSERT_EQ(sent, 0) << OVsnmpErrorMessage();
  auto reissued_one = [&] {
    for (const Event& e : reissued) {
      if (e.specific == 1 && e.agent == inet_addr(kCard)) return true;
    }
    return false;
  };
  ASSERT_TRUE(stationctl_test::ReadSessionsUntil(reissued_one, 30s)) << Log();
  EXPECT_EQ(OVwDbGetFieldEnumByValue(node, status), 7);
  // The card sends to the station again.
  ASSERT_TRUE(WriteAlertTarget(kCard, station));
  EXPECT_TRUE(PollUntil([&] { return OVwDbGetFieldEnumByValue(node, status) == 2; }, 60s)) << Log();
}

// A formatted trap in TrapRelay's form: the agent's dotted address first, the
// PET event severity in the 12th binding.
int SendFormatted(OVsnmpSession* session, const char* agent, unsigned char severity, int specific = 24) {
  OVsnmpPdu* pdu = OVsnmpCreatePdu(OVSNMP_TRAP);
  if (pdu == nullptr) return -1;
  pdu->enterprise =
      static_cast<unsigned int*>(std::malloc(sentravo::kProductEnterpriseOidLength * sizeof(unsigned int)));
  std::copy_n(sentravo::kProductEnterpriseOid, sentravo::kProductEnterpriseOidLength, pdu->enterprise);
  pdu->enterprise_length = sentravo::kProductEnterpriseOidLength;
  pdu->generic_type = 6;
  pdu->specific_type = specific;
  pdu->agent_addr = inet_addr(agent);
  for (unsigned int i = 1; i <= 12; ++i) {
    std::vector<unsigned int> variable(sentravo::kProductEnterpriseOid,
                                       sentravo::kProductEnterpriseOid + sentravo::kProductEnterpriseOidLength);
    variable.insert(variable.end(), {i, 0});
    const std::string value = i == 1 ? agent : i == 12 ? std::string(1, static_cast<char>(severity)) : "x";
    OVsnmpAddVarBind(pdu, variable.data(), static_cast<unsigned int>(variable.size()), OVSNMP_OCTETSTRING, value.data(),
                     static_cast<unsigned int>(value.size()));
  }
  const int sent = OVsnmpSend(session, pdu);
  OVsnmpFreePdu(pdu);
  return sent;
}

TEST_F(MapSyncStationTest, TrapsThatCameWhileItWasStoppedAreAppliedInOrderWhenItStartsAgainAndOnlyOnce) {
  Up();
  in_addr card_address{};
  card_address.s_addr = inet_addr(kCard);
  std::string card_name = net::HostNameOfAddress(card_address);
  if (card_name.empty()) card_name = kCard;
  ASSERT_EQ(sentravo::testing::Run({BinDir() + "/ovobj", "add", card_name, "--host", kCard}).exit_code, 0);
  const OVwObjectId node = OVwDbSelectionNameToObjectId(card_name.c_str());
  const OVwFieldId status = OVwDbFieldNameToFieldId(mapsync::kDeviceStatusField);
  std::vector<Event> reissued;
  const std::string product = std::string(".") + sentravo::kProductEnterpriseText;
  OVsnmpSession* session = OVsnmpEventOpen(nullptr, "mapsync_test", Record, &reissued, (product + ".0.1-12").c_str());
  ASSERT_NE(session, nullptr);
  sessions_ = {session};
  auto reissued_of_card = [&] {
    return std::count_if(reissued.begin(), reissued.end(), [](const Event& e) { return e.agent == inet_addr(kCard); });
  };
  auto send = [&](int specific, char severity) {
    return SendFormatted(session, kCard, static_cast<unsigned char>(severity), specific) == 0;
  };
  auto restart = [&] {
    RunResult stop = sentravo::testing::Run({BinDir() + "/ovstop", "MapSync"});
    EXPECT_EQ(stop.exit_code, 0) << stop.out << stop.err;
    EXPECT_TRUE(PollUntil([] { return Ovstatus().find("Exiting at operator request") != std::string::npos; }, 30s))
        << Ovstatus();
  };

  // One trap applied while it runs.
  ASSERT_TRUE(send(15, '\x08')) << OVsnmpErrorMessage();
  ASSERT_TRUE(stationctl_test::ReadSessionsUntil([&] { return reissued_of_card() == 1; }, 30s)) << Log();
  ASSERT_TRUE(PollUntil([&] { return OVwDbGetFieldEnumByValue(node, status) == 6; }, 10s)) << Log();

  // Stopped: a Critical and then a Major trap of the machine come meanwhile.
  restart();
  ASSERT_TRUE(send(16, '\x20')) << OVsnmpErrorMessage();
  ASSERT_TRUE(send(17, '\x10')) << OVsnmpErrorMessage();
  ASSERT_EQ(OVwDbGetFieldEnumByValue(node, status), 6);
  ASSERT_EQ(sentravo::testing::Run({BinDir() + "/ovstart", "MapSync"}).exit_code, 0);
  ASSERT_TRUE(PollUntil(MapSyncRunning, 30s)) << Ovstatus();
  // Applied in order (the node ends Major) and re-issued, once each.
  ASSERT_TRUE(stationctl_test::ReadSessionsUntil([&] { return reissued_of_card() == 3; }, 30s)) << Log();
  EXPECT_TRUE(PollUntil([&] { return OVwDbGetFieldEnumByValue(node, status) == 7; }, 10s)) << Log();
  EXPECT_EQ(reissued[1].specific, 4);
  EXPECT_EQ(reissued[2].specific, 5);

  // Started again with nothing new: nothing is applied or re-issued twice.
  restart();
  ASSERT_EQ(sentravo::testing::Run({BinDir() + "/ovstart", "MapSync"}).exit_code, 0);
  ASSERT_TRUE(PollUntil(MapSyncRunning, 30s)) << Ovstatus();
  ASSERT_TRUE(send(18, '\x04')) << OVsnmpErrorMessage();
  ASSERT_TRUE(PollUntil([&] { return OVwDbGetFieldEnumByValue(node, status) == 2; }, 30s)) << Log();
  ASSERT_TRUE(stationctl_test::ReadSessionsUntil([&] { return reissued_of_card() >= 4; }, 30s)) << Log();
  EXPECT_EQ(reissued_of_card(), 4);
  EXPECT_EQ(reissued.back().specific, 6);
}

TEST_F(MapSyncStationTest, TheEventStreamStoppedUnderItEndsItAndTheManagerShowsIt) {
  Up();
  RunResult stop = sentravo::testing::Run({BinDir() + "/ovstop", "ovtrapd"});
  EXPECT_EQ(stop.exit_code, 0) << stop.out << stop.err;
  EXPECT_TRUE(PollUntil([] { return !MapSyncRunning(); }, 30s)) << Ovstatus();
  const std::string shown = Ovstatus();
  EXPECT_TRUE(shown.find("Exiting at operator request") != std::string::npos ||
              shown.find("Dependency Failed... Exiting") != std::string::npos)
      << shown;
}

TEST_F(MapSyncStationTest, FieldDeletionRemovesBothFieldsAndWithNoneDoesNothing) {
  ASSERT_EQ(sentravo::testing::Run({BinDir() + "/ovobj", "init"}).exit_code, 0);
  ASSERT_EQ(
      sentravo::testing::Run({BinDir() + "/ovobj", "fields", BinDir() + "/../share/console/sentravo.fields"}).exit_code,
      0);
  RunResult first = sentravo::testing::Run({BinDir() + "/MapSync", "-FIELDS"});
  EXPECT_EQ(first.exit_code, 0) << first.err;
  const std::string fields = sentravo::testing::Run({BinDir() + "/ovobj", "fields"}).out;
  EXPECT_EQ(fields.find(mapsync::kAlertEnabledField), std::string::npos) << fields;
  EXPECT_EQ(fields.find(mapsync::kDeviceStatusField), std::string::npos) << fields;
  RunResult again = sentravo::testing::Run({BinDir() + "/MapSync", "-fields"});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(Log(), "");
}

TEST_F(MapSyncStationTest, StartedByHandItRunsWithoutTheManagersDescriptor) {
  Up();
  // By hand, OVsInit gives descriptor -1: it must not go into the read set.
  sentravo::testing::Run({BinDir() + "/ovstop", "MapSync"});
  sentravo::testing::BackgroundProgram mapsync;
  ASSERT_TRUE(mapsync.Start({BinDir() + "/MapSync"}));
  // An object ID 0 falls back to the host name. Announced until MapSync,
  // once its sessions are open, has taken it.
  EXPECT_TRUE(PollUntil(
      [&] {
        console::AnnounceNode(console::NodeEvent::kChanged, "no.such.host", 0);
        return Log().find("MapSync : Could not get the OVwID of no.such.host. Not processing this trap.") !=
               std::string::npos;
      },
      30s))
      << Log() << mapsync.output();
  EXPECT_TRUE(mapsync.running());

  // A trap of a machine that is not a node, without a severity: re-issued,
  // and no status is looked for.
  std::vector<Event> reissued;
  const std::string product = std::string(".") + sentravo::kProductEnterpriseText;
  OVsnmpSession* session = OVsnmpEventOpen(nullptr, "mapsync_test", Record, &reissued, (product + ".0.1-12").c_str());
  ASSERT_NE(session, nullptr);
  sessions_ = {session};
  RunResult sent = sentravo::testing::Run(
      {BinDir() + "/cardsim", "--address", kCard, "--send", kTemperatureSpecific, kTemperatureRecord});
  ASSERT_EQ(sent.exit_code, 0) << sent.out << sent.err;
  ASSERT_TRUE(stationctl_test::ReadSessionsUntil([&] { return !reissued.empty(); }, 30s)) << Log();
  EXPECT_EQ(reissued[0].agent, inet_addr(kCard));
  EXPECT_EQ(Log().find(" no longer exists in the database"), std::string::npos) << Log();
  EXPECT_TRUE(mapsync.running());
  mapsync.Stop();
}

// The whole station asks a name server that never answers (each look-up of
// an address no file names waits out the resolver's 150 s).
class MapSyncSilentNameServerTest : public MapSyncStationTest {
 protected:
  void SetUp() override {
    std::string why;
    if (!sentravo::testing::EnterPrivateNetwork(&why) ||
        !sentravo::testing::UseSilentNameServer(station::Root(), &why)) {
      GTEST_SKIP() << why;
    }
  }
};

TEST_F(MapSyncSilentNameServerTest, MappedNodesGetTheirStatusWhileOtherAgentsNamesStallAndItStopsAtOnce) {
  Up();
  // Two mapped nodes: one the station's hosts file names, one whose selection
  // name is its dotted address. (A node's alert check connects to it by its
  // selection name, so neither may need the name server.)
  constexpr const char* kNamed = "127.0.0.22";
  constexpr const char* kDotted = "127.0.0.21";
  const std::vector<const char*> unnamed = {"127.0.0.31", "127.0.0.32", "127.0.0.33"};
  {
    std::string hosts = ReadFile(net::HostsFile());
    ASSERT_TRUE(sentravo::testing::WriteFile(net::HostsFile(), hosts + kNamed + " mapped-by-hosts\n"));
  }
  ASSERT_EQ(sentravo::testing::Run({BinDir() + "/ovobj", "add", "mapped-by-hosts"}).exit_code, 0);
  ASSERT_EQ(sentravo::testing::Run({BinDir() + "/ovobj", "add", kDotted}).exit_code, 0);
  const OVwObjectId named_node = OVwDbSelectionNameToObjectId("mapped-by-hosts");
  const OVwObjectId dotted_node = OVwDbSelectionNameToObjectId(kDotted);
  const OVwFieldId status = OVwDbFieldNameToFieldId(mapsync::kDeviceStatusField);
  // MapSync handles the node events in order: once it has logged the one of
  // an unknown host, it knows both nodes.
  ASSERT_EQ(console::AnnounceNode(console::NodeEvent::kChanged, "no.such.host", 0), 0) << OVsnmpErrorMessage();
  ASSERT_TRUE(
      PollUntil([&] { return Log().find("Could not get the OVwID of no.such.host") != std::string::npos; }, 30s))
      << Log();

  std::vector<Event> reissued;
  const std::string product = std::string(".") + sentravo::kProductEnterpriseText;
  OVsnmpSession* session = OVsnmpEventOpen(nullptr, "mapsync_test", Record, &reissued, (product + ".0.1-12").c_str());
  ASSERT_NE(session, nullptr);
  sessions_ = {session};
  // Agents no file names come first: their names wait on the name server.
  std::vector<std::uint32_t> sent_agents;
  for (const char* agent : unnamed) {
    ASSERT_EQ(SendFormatted(session, agent, 0x20), 0) << OVsnmpErrorMessage();
    sent_agents.push_back(inet_addr(agent));
  }
  ASSERT_EQ(SendFormatted(session, kDotted, 0x10), 0) << OVsnmpErrorMessage();  // Major
  ASSERT_EQ(SendFormatted(session, kNamed, 0x20), 0) << OVsnmpErrorMessage();   // Critical
  ASSERT_EQ(SendFormatted(session, unnamed[0], 0x04), 0) << OVsnmpErrorMessage();
  sent_agents.insert(sent_agents.end(), {inet_addr(kDotted), inet_addr(kNamed), inet_addr(unnamed[0])});

  // Every trap is re-issued in the order it came, none held back by a name,
  // and the mapped nodes have their statuses, long before any name server
  // look-up could end.
  ASSERT_TRUE(stationctl_test::ReadSessionsUntil([&] { return reissued.size() >= sent_agents.size(); }, 20s)) << Log();
  std::vector<std::uint32_t> reissued_agents;
  for (const Event& e : reissued) reissued_agents.push_back(e.agent);
  EXPECT_EQ(reissued_agents, sent_agents);
  EXPECT_TRUE(PollUntil(
      [&] {
        return OVwDbGetFieldEnumByValue(dotted_node, status) == 7 && OVwDbGetFieldEnumByValue(named_node, status) == 4;
      },
      20s))
      << Log();
  // The unnamed agents' statuses go on under their addresses once the wait
  // for a name ends (no such node here), in the order they came.
  EXPECT_TRUE(PollUntil(
      [&] {
        const std::string log = Log();
        std::size_t lines = 0;
        for (std::size_t at = log.find("Node 127.0.0.31 no longer exists"); at != std::string::npos;
             at = log.find("Node 127.0.0.31 no longer exists", at + 1)) {
          ++lines;
        }
        return lines == 2 && log.find("Node 127.0.0.33 no longer exists") != std::string::npos;
      },
      20s))
      << Log();

  // The name server still holds MapSync's look-ups: it stops all the same.
  ASSERT_EQ(SendFormatted(session, "127.0.0.34", 0x20), 0) << OVsnmpErrorMessage();
  ASSERT_TRUE(stationctl_test::ReadSessionsUntil([&] { return reissued.size() > sent_agents.size(); }, 20s)) << Log();
  RunResult stop = sentravo::testing::Run({BinDir() + "/ovstop", "MapSync"});
  EXPECT_EQ(stop.exit_code, 0) << stop.out << stop.err;
  EXPECT_TRUE(PollUntil([] { return Ovstatus().find("Exiting at operator request") != std::string::npos; }, 10s))
      << Ovstatus();
  // The process ends too, its look-up threads still in the resolver.
  EXPECT_TRUE(PollUntil([] { return !MapSyncRunning(); }, 10s)) << Ovstatus();
}

}  // namespace
