// One cardsim process serving a range of machines: each card answers DMI on
// its own address, keeps its own settings in its own file, and sends its own
// heartbeats from its own address.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "common/card/card_constants.h"
#include "common/dmiaccess/dmiaccess.h"
#include "tests/common/dmiaccess/provider_fixture.h"

namespace {

using namespace std::chrono_literals;
using sentravo::card::kAlertsGroup;
using sentravo::card::kAlertTargetAttribute;
using sentravo::card::kHeartbeatIntervalAttribute;
using sentravo::testing::BinDir;
using sentravo::testing::DmiStationTest;

// Each helper opens its own remote DMI connection to one card address, so calls with different
// addresses reach different cards of the same process.
class CardRangeTest : public DmiStationTest {
 protected:
  // Sets one attribute of the alerts group on the card at address. An ASSERT failure here ends
  // only this helper, not the calling test, so the test's later steps still run.
  void Set(const std::string& address, DWORD attribute, DWORD type, const void* input, DWORD count) {
    DmiConnection connection;
    ASSERT_EQ(MakeRemoteConnection(connection, address.c_str(), kDmiRpcKind, kDmiProtocolSequence), 0u) << address;
    DmiStatus status = 99;
    LONG card = GetComponentId(connection, sentravo::card::kComponentName, &status);
    ASSERT_GT(card, 0);
    DmiDataUnion value{};
    ASSERT_TRUE(BuildAttributeValue(connection, type, input, count, &value, &status));
    ASSERT_EQ(SetAttributeValue(connection, card, kAlertsGroup, attribute, &value), 0u);
    FreeBuiltValue(connection, &value);
  }

  // Reads the heartbeat interval of the card at address. EXPECT is used instead of ASSERT because
  // gtest's fatal assertions only work in functions returning void.
  LONG Interval(const std::string& address) {
    DmiConnection connection;
    EXPECT_EQ(MakeRemoteConnection(connection, address.c_str(), kDmiRpcKind, kDmiProtocolSequence), 0u) << address;
    DmiStatus status = 99;
    LONG card = GetComponentId(connection, sentravo::card::kComponentName, &status);
    DmiDataUnion* value = GetAttributeValue(connection, card, kAlertsGroup, kHeartbeatIntervalAttribute, &status);
    EXPECT_NE(value, nullptr) << address;
    LONG interval = -1;
    ExtractAttributeValue(value, &interval);
    FreeAttributeValue(connection, value);
    return interval;
  }
};

TEST_F(CardRangeTest, EveryCardOfTheRangeIsAMachineOfItsOwn) {
  sentravo::testing::BackgroundProgram cards;
  ASSERT_TRUE(cards.Start(
      {BinDir() + "/cardsim", "--addresses", "127.0.1.250-127.0.2.9", "--state-dir", root_.path() + "/rack"}));
  // Waits up to a minute for the ready line before any card is contacted.
  ASSERT_TRUE(cards.WaitForOutput("16 cards serving DMI at 127.0.1.250 to 127.0.2.9", 60s))
      << cards.out() << cards.err();

  // a and b lie on opposite sides of the octet boundary. b's interval is read first, so the check
  // after the set compares it with itself rather than with an assumed default.
  const std::string a = "127.0.1.251", b = "127.0.2.7";
  LONG before = Interval(b);
  std::string ninety = "90";
  Set(a, kHeartbeatIntervalAttribute, 5, ninety.c_str(), 0);
  EXPECT_EQ(Interval(a), 90);
  EXPECT_EQ(Interval(b), before);
  // Only the card whose setting changed has a values file; reading b's interval does not create
  // one.
  EXPECT_TRUE(std::filesystem::exists(root_.path() + "/rack/127.0.1.251.values"));
  EXPECT_FALSE(std::filesystem::exists(root_.path() + "/rack/127.0.2.7.values"));

  // The card at b sends its heartbeats from its own address.
  int receiver = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = ::inet_addr("127.0.0.1");
  at.sin_port = htons(static_cast<std::uint16_t>(trap_port_));
  // The receiver is bound before the target and interval are changed, so no heartbeat can arrive
  // before something listens on the trap port.
  ASSERT_EQ(::bind(receiver, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  in_addr_t target = ::inet_addr("127.0.0.1");
  // The target is passed as four bytes, the size of in_addr_t, in the network byte order that
  // inet_addr returns.
  Set(b, kAlertTargetAttribute, 7, &target, 4);
  std::string one = "1";
  Set(b, kHeartbeatIntervalAttribute, 5, one.c_str(), 0);
  pollfd entry{receiver, POLLIN, 0};
  // Waits up to five seconds for the first datagram.
  ASSERT_EQ(::poll(&entry, 1, 5000), 1) << cards.out() << cards.err();
  char buffer[1024];
  sockaddr_in from{};
  socklen_t size = sizeof from;
  ASSERT_GT(::recvfrom(receiver, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size), 0);
  // The datagram's source address, not its content, is what shows that the card sends from its own
  // address.
  EXPECT_EQ(std::string(::inet_ntoa(from.sin_addr)), b);
  ::close(receiver);

  // Stopping must end the process with status 0.
  EXPECT_EQ(cards.Stop(), 0) << cards.err();
}

}  // namespace
