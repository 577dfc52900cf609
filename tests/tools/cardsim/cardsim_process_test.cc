// The card emulator program: heartbeats at the alert target from the card's
// own address, settings written over DMI taking effect, one PET trap on
// request, and a clean stop on SIGTERM. Heartbeat intervals here are 1 s.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/card/card_constants.h"
#include "common/dmiaccess/dmiaccess.h"
#include "common/pet/pet_constants.h"
#include "platform/snmpber/ber.h"
#include "tests/common/dmiaccess/provider_fixture.h"

namespace {

using namespace std::chrono_literals;
using sentravo::card::kAlertTargetAttribute;
using sentravo::card::kHeartbeatAlertAttribute;
using sentravo::card::kHeartbeatIntervalAttribute;
using sentravo::testing::BackgroundProgram;
using sentravo::testing::BinDir;
using sentravo::testing::CardMifPath;
using sentravo::testing::DmiStationTest;
using sentravo::testing::InventoryMifPath;

constexpr const char* kCardAddress = "127.0.0.11";

// A trap as it arrived.
struct Arrival {
  in_addr from{};
  AsnInteger specific = 0;
  AsnInteger generic = 0;
  std::string enterprise;
  std::string agent;
  std::vector<BYTE> record;
  std::chrono::steady_clock::time_point when;
};

// The alert target: a UDP socket on an address and the station's trap port.
class TrapReceiver {
 public:
  TrapReceiver(const char* address, int port) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = ::inet_addr(address);
    at.sin_port = htons(static_cast<std::uint16_t>(port));
    bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
  }
  ~TrapReceiver() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool bound() const { return bound_; }

  // The next trap within timeout; fails the test when it does not decode.
  std::optional<Arrival> Next(std::chrono::milliseconds timeout) {
    pollfd entry{fd_, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
    BYTE buffer[2048];
    sockaddr_in from{};
    socklen_t size = sizeof from;
    ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size);
    if (n <= 0) return std::nullopt;
    Arrival arrival;
    arrival.when = std::chrono::steady_clock::now();
    arrival.from = from.sin_addr;
    snmpber::TrapMessage message;
    snmpber::BerStatus status =
        snmpber::DecodeTrapMessage(std::span<const BYTE>(buffer, static_cast<std::size_t>(n)), &message);
    EXPECT_TRUE(status.ok()) << status.Text();
    if (!status.ok()) return std::nullopt;
    arrival.specific = message.specific;
    arrival.generic = message.generic;
    arrival.enterprise = snmp::OidToText(message.enterprise);
    if (message.agent_address.length == 4) {
      in_addr agent;
      std::memcpy(&agent.s_addr, message.agent_address.stream, 4);
      arrival.agent = ::inet_ntoa(agent);
    }
    if (message.variables.len >= 1 && message.variables.list[0].value.asnType == ASN_OCTETSTRING) {
      const AsnOctetString& s = message.variables.list[0].value.asnValue.string;
      arrival.record.assign(s.stream, s.stream + s.length);
    }
    return arrival;
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
};

class CardsimTest : public DmiStationTest {
 protected:
  void StartCard(std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {BinDir() + "/cardsim", "--address", kCardAddress};
    argv.insert(argv.end(), extra.begin(), extra.end());
    ASSERT_TRUE(card_.Start(argv));
    ASSERT_TRUE(card_.WaitForOutput("serving DMI", 20s)) << "out: " << card_.out() << "\nerr: " << card_.err();
  }

  // Writes one of the card's alert settings (its alerts group) over DMI, as a
  // management program would.
  void SetNumber(DWORD attribute, const std::string& value) { Set(attribute, 5, value.data(), 0); }
  void SetAddress(DWORD attribute, const char* address) {
    in_addr_t bytes = ::inet_addr(address);
    Set(attribute, 7, &bytes, 4);
  }
  void Set(DWORD attribute, DWORD type, const void* input, DWORD count) {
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

  void ExpectHeartbeatFromCard(const std::optional<Arrival>& arrival) {
    ASSERT_TRUE(arrival.has_value()) << "no heartbeat\nout: " << card_.out() << "\nerr: " << card_.err();
    EXPECT_EQ(std::string(::inet_ntoa(arrival->from)), kCardAddress);
    EXPECT_EQ(arrival->agent, kCardAddress);
    EXPECT_EQ(arrival->enterprise, sentravo::kPetEnterpriseText);
    EXPECT_EQ(arrival->generic, 6);
    EXPECT_EQ(arrival->specific, sentravo::kHeartbeatSpecific);
    ASSERT_EQ(arrival->record.size(), 47u);
    EXPECT_EQ(std::vector<BYTE>(arrival->record.begin() + 12, arrival->record.begin() + 16),
              (std::vector<BYTE>{127, 0, 0, 11}));
    EXPECT_EQ(arrival->record[26], 0x01);  // severity: monitor
    EXPECT_EQ(arrival->record[31], 0x00);  // entity present
  }

  BackgroundProgram card_;
};

TEST_F(CardsimTest, HeartbeatsReachTheAlertTargetFromTheCardsAddress) {
  TrapReceiver target("127.0.0.1", trap_port_);
  ASSERT_TRUE(target.bound());
  StartCard();  // the card's MIF files of the installation
  // The card's MIF leaves the target unset: nothing goes out yet.
  EXPECT_TRUE(card_.WaitForOutput("heartbeat off", 5s)) << card_.out();
  SetNumber(kHeartbeatIntervalAttribute, "1");
  SetAddress(kAlertTargetAttribute, "127.0.0.1");

  auto first = target.Next(5s);
  ExpectHeartbeatFromCard(first);
  auto second = target.Next(5s);
  ExpectHeartbeatFromCard(second);
  ASSERT_TRUE(first && second);
  // One interval apart, give or take the scheduler.
  EXPECT_GE(second->when - first->when, 500ms);
  // Sequence numbers count the card's traps.
  std::uint16_t s1 = static_cast<std::uint16_t>((first->record[16] << 8) | first->record[17]);
  std::uint16_t s2 = static_cast<std::uint16_t>((second->record[16] << 8) | second->record[17]);
  EXPECT_EQ(static_cast<std::uint16_t>(s1 + 1), s2);
}

TEST_F(CardsimTest, ANewIntervalOrTargetIsUsedFromTheNextHeartbeat) {
  TrapReceiver first_target("127.0.0.1", trap_port_);
  TrapReceiver second_target("127.0.0.2", trap_port_);
  ASSERT_TRUE(first_target.bound());
  ASSERT_TRUE(second_target.bound());
  std::filesystem::create_directories(StationPath("mif"));
  std::filesystem::copy_file(CardMifPath(), StationPath("mif/card.mif"));
  StartCard({"--mif", StationPath("mif/card.mif"), "--state", StationPath("card.values")});

  // An hour's interval: the first heartbeat goes out at once, the next not soon.
  SetNumber(kHeartbeatIntervalAttribute, "3600");
  SetAddress(kAlertTargetAttribute, "127.0.0.1");
  ExpectHeartbeatFromCard(first_target.Next(5s));
  EXPECT_FALSE(first_target.Next(1200ms).has_value());

  // One second, counted from the last heartbeat: the next one follows at once.
  SetNumber(kHeartbeatIntervalAttribute, "1");
  ExpectHeartbeatFromCard(first_target.Next(3s));

  // Another target takes the next heartbeat; once the card has taken the
  // change in, the old target hears nothing more.
  SetAddress(kAlertTargetAttribute, "127.0.0.2");
  ExpectHeartbeatFromCard(second_target.Next(3s));
  ASSERT_TRUE(card_.WaitForOutput("to 127.0.0.2 port", 5s)) << card_.out();
  while (first_target.Next(0ms)) {
  }
  ExpectHeartbeatFromCard(second_target.Next(3s));
  EXPECT_FALSE(first_target.Next(0ms).has_value());

  // Disabled: silence; enabled again: heartbeats resume. A heartbeat sent
  // before the card took the change in is already queued when it says so.
  int off = card_.CountOutput("heartbeat off");
  SetNumber(kHeartbeatAlertAttribute, "2");
  ASSERT_TRUE(card_.WaitForOutput("heartbeat off", 5s, off + 1)) << card_.out();
  while (second_target.Next(0ms)) {
  }
  EXPECT_FALSE(second_target.Next(1500ms).has_value());
  SetNumber(kHeartbeatAlertAttribute, "1");
  ExpectHeartbeatFromCard(second_target.Next(3s));
}

TEST_F(CardsimTest, SendsOnePetTrapOnRequest) {
  TrapReceiver target("127.0.0.1", trap_port_);
  ASSERT_TRUE(target.bound());
  StartCard();
  SetNumber(kHeartbeatAlertAttribute, "2");  // no heartbeats in the way
  SetAddress(kAlertTargetAttribute, "127.0.0.1");

  auto sent = sentravo::testing::Run(
      {BinDir() + "/cardsim", "--address", kCardAddress, "--send", "0x0A0102", "01 02 03 04 05 06 07 08"});
  EXPECT_EQ(sent.exit_code, 0) << sent.err;
  auto arrival = target.Next(5s);
  ASSERT_TRUE(arrival.has_value());
  EXPECT_EQ(std::string(::inet_ntoa(arrival->from)), kCardAddress);
  EXPECT_EQ(arrival->agent, kCardAddress);
  EXPECT_EQ(arrival->specific, 0x0A0102);
  EXPECT_EQ(arrival->generic, 6);
  EXPECT_EQ(arrival->record, (std::vector<BYTE>{1, 2, 3, 4, 5, 6, 7, 8}));

  // Without a record the card makes its own.
  sent = sentravo::testing::Run({BinDir() + "/cardsim", "--address", kCardAddress, "--send", "65797"});
  EXPECT_EQ(sent.exit_code, 0) << sent.err;
  arrival = target.Next(5s);
  ASSERT_TRUE(arrival.has_value());
  EXPECT_EQ(arrival->specific, 65797);
  ASSERT_EQ(arrival->record.size(), 47u);
  EXPECT_EQ(arrival->record[31], 0x05);
}

TEST_F(CardsimTest, SendWithoutARunningCardUsesTheKeptSettings) {
  TrapReceiver target("127.0.0.1", trap_port_);
  ASSERT_TRUE(target.bound());
  StartCard();
  SetNumber(kHeartbeatAlertAttribute, "2");
  SetAddress(kAlertTargetAttribute, "127.0.0.1");
  EXPECT_EQ(card_.Stop(), 0);

  auto sent = sentravo::testing::Run(
      {BinDir() + "/cardsim", "--address", kCardAddress, "--send", std::to_string(sentravo::kHeartbeatSpecific)});
  EXPECT_EQ(sent.exit_code, 0) << sent.err;
  auto arrival = target.Next(5s);
  ExpectHeartbeatFromCard(arrival);
  // Nothing is left serving afterwards.
  DmiConnection connection;
  EXPECT_EQ(MakeRemoteConnection(connection, kCardAddress, kDmiRpcKind, kDmiProtocolSequence), 529u);
}

TEST_F(CardsimTest, SendWithoutATargetFails) {
  auto sent = sentravo::testing::Run(
      {BinDir() + "/cardsim", "--address", kCardAddress, "--send", std::to_string(sentravo::kHeartbeatSpecific)});
  EXPECT_EQ(sent.exit_code, 1);
  EXPECT_NE(sent.err.find("no alert target"), std::string::npos) << sent.err;
}

TEST_F(CardsimTest, StopsCleanlyOnSigterm) {
  StartCard();
  EXPECT_EQ(card_.Stop(), 0) << card_.err();
  EXPECT_NE(card_.out().find("stopped"), std::string::npos) << card_.out();
  DmiConnection connection;
  EXPECT_EQ(MakeRemoteConnection(connection, kCardAddress, kDmiRpcKind, kDmiProtocolSequence), 529u);
}

TEST_F(CardsimTest, RefusesToStartWithoutItsCard) {
  // A machine whose MIF lacks the card's component.
  auto run = sentravo::testing::Run({BinDir() + "/cardsim", "--address", kCardAddress, "--mif", InventoryMifPath()}, "",
                                    20000);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find(sentravo::card::kComponentName), std::string::npos) << run.err;

  run = sentravo::testing::Run({BinDir() + "/cardsim", "--address", kCardAddress, "--mif", StationPath("none.mif")});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_FALSE(run.err.empty());

  run = sentravo::testing::Run({BinDir() + "/cardsim", "--address", "10.0.0.5"});
  EXPECT_EQ(run.exit_code, 2);
}

}  // namespace
