#include "emitters/wiresend/trap_sender.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "emitters/wiresend/trap_encoder.h"
#include "platform/net/net.h"
#include "platform/registry/registry.h"
#include "tests/emitters/wiresend/wiresend_station.h"
#include "tests/support/station_fixture.h"

namespace {

using sentravo::TrapInfo;
using sentravo::wiresend::SendFormattedTrap;
using sentravo::wiresend::SocketCalls;

// What the fake socket calls saw, and how they answer. The fakes are plain
// functions, so their state is file-wide; each test starts from Reset().
struct FakeSocket {
  int socket_result = 7;
  int connect_result = 0;
  std::vector<ssize_t> send_results;  // taken in turn; past the end, everything is taken
  int send_errno = 0;

  int sockets = 0, connects = 0, closes = 0;
  int domain = -1, type = -1;
  sockaddr_in to{};
  std::vector<std::vector<BYTE>> sends;  // the bytes offered at each send
} fake;

int FakeSocketCall(int domain, int type, int) {
  ++fake.sockets;
  fake.domain = domain;
  fake.type = type;
  if (fake.socket_result < 0) errno = EMFILE;
  return fake.socket_result;
}

int FakeConnect(int, const sockaddr* address, socklen_t length) {
  ++fake.connects;
  if (length == sizeof fake.to) std::memcpy(&fake.to, address, sizeof fake.to);
  if (fake.connect_result < 0) errno = ENETUNREACH;
  return fake.connect_result;
}

ssize_t FakeSend(int, const void* data, std::size_t size, int) {
  auto* bytes = static_cast<const BYTE*>(data);
  fake.sends.emplace_back(bytes, bytes + size);
  std::size_t turn = fake.sends.size() - 1;
  ssize_t result = turn < fake.send_results.size() ? fake.send_results[turn] : static_cast<ssize_t>(size);
  if (result < 0) errno = fake.send_errno;
  return result;
}

int FakeClose(int) {
  ++fake.closes;
  return 0;
}

const SocketCalls kFakeCalls{FakeSocketCall, FakeConnect, FakeSend, FakeClose};

class TrapSenderTest : public sentravo::testing::StationTest {
 protected:
  void SetUp() override {
    fake = FakeSocket{};
    port_ = 16162;  // never bound: the fakes stand in for the socket
    ASSERT_TRUE(sentravo::testing::PointStationAt(port_));
    info_ = sentravo::testing::SampleRecord();
    BYTE buffer[sentravo::wiresend::kMessageBufferSize];
    std::size_t n = sentravo::wiresend::EncodeFormattedTrap(info_, "public", buffer);
    ASSERT_GT(n, 0u);
    message_.assign(buffer, buffer + n);
  }

  // All the bytes that the sends took, in order.
  std::vector<BYTE> Taken() const {
    std::vector<BYTE> all;
    for (std::size_t i = 0; i < fake.sends.size(); ++i) {
      ssize_t took = i < fake.send_results.size() ? fake.send_results[i] : static_cast<ssize_t>(fake.sends[i].size());
      if (took > 0) all.insert(all.end(), fake.sends[i].begin(), fake.sends[i].begin() + took);
    }
    return all;
  }

  int port_ = 0;
  TrapInfo info_{};
  std::vector<BYTE> message_;
};

TEST_F(TrapSenderTest, OneDatagramToTheStationsTrapPort) {
  EXPECT_EQ(SendFormattedTrap(&info_, "public", kFakeCalls), 1);
  EXPECT_EQ(fake.sockets, 1);
  EXPECT_EQ(fake.domain, AF_INET);
  EXPECT_EQ(fake.type & SOCK_DGRAM, SOCK_DGRAM);
  EXPECT_EQ(fake.connects, 1);
  EXPECT_EQ(fake.to.sin_family, AF_INET);
  EXPECT_EQ(ntohl(fake.to.sin_addr.s_addr), INADDR_LOOPBACK);
  EXPECT_EQ(ntohs(fake.to.sin_port), port_);
  ASSERT_EQ(fake.sends.size(), 1u);
  EXPECT_EQ(fake.sends[0], message_);
  EXPECT_EQ(fake.closes, 1);
}

TEST_F(TrapSenderTest, WithoutAServicesEntryThePortIs162) {
  ASSERT_TRUE(sentravo::testing::WriteFile(net::ServicesFile(), "# nothing here\n"));
  EXPECT_EQ(SendFormattedTrap(&info_, "public", kFakeCalls), 1);
  // (or the machine's own services file says so, which names it 162 too)
  EXPECT_EQ(ntohs(fake.to.sin_port), 162);
}

// Each failing step ends the attempt, the socket (when there is one) is
// closed, and the result stays 1: the address was found.
TEST_F(TrapSenderTest, SocketFailuresStillCountAsHandedOver) {
  struct Case {
    const char* what;
    int socket_result;
    int connect_result;
    std::vector<ssize_t> send_results;
    int sends, closes;
  } cases[] = {
      {"socket fails", -1, 0, {}, 0, 0},
      {"connect fails", 7, -1, {}, 0, 1},
      {"send fails", 7, 0, {-1}, 1, 1},
      {"send takes nothing", 7, 0, {0}, 1, 1},
      {"send takes part, then fails", 7, 0, {10, -1}, 2, 1},
  };
  for (const auto& c : cases) {
    fake = FakeSocket{};
    fake.socket_result = c.socket_result;
    fake.connect_result = c.connect_result;
    fake.send_results = c.send_results;
    fake.send_errno = EMSGSIZE;
    EXPECT_EQ(SendFormattedTrap(&info_, "public", kFakeCalls), 1) << c.what;
    EXPECT_EQ(static_cast<int>(fake.sends.size()), c.sends) << c.what;
    EXPECT_EQ(fake.closes, c.closes) << c.what;
  }
}

TEST_F(TrapSenderTest, ARestIsSentAgainUntilAllIsTaken) {
  fake.send_results = {10, 25};  // then everything
  EXPECT_EQ(SendFormattedTrap(&info_, "public", kFakeCalls), 1);
  ASSERT_EQ(fake.sends.size(), 3u);
  EXPECT_EQ(fake.sends[1].size(), message_.size() - 10);
  EXPECT_EQ(fake.sends[2].size(), message_.size() - 35);
  EXPECT_EQ(Taken(), message_);
}

TEST_F(TrapSenderTest, AnInterruptedSendIsRepeated) {
  fake.send_results = {-1};
  fake.send_errno = EINTR;
  EXPECT_EQ(SendFormattedTrap(&info_, "public", kFakeCalls), 1);
  ASSERT_EQ(fake.sends.size(), 2u);
  EXPECT_EQ(fake.sends[1], message_);
}

TEST_F(TrapSenderTest, NothingIsSentWhenTheTrapCannotBeSent) {
  // The station's name does not resolve.
  ASSERT_TRUE(sentravo::testing::NameStation("no-such-station.invalid"));
  ASSERT_TRUE(sentravo::testing::WriteFile(net::HostsFile(), ""));
  EXPECT_EQ(SendFormattedTrap(&info_, "public", kFakeCalls), 0);

  // A community a trap cannot carry.
  ASSERT_TRUE(sentravo::testing::PointStationAt(port_));
  EXPECT_EQ(SendFormattedTrap(&info_, std::string(256, 'c'), kFakeCalls), 0);

  // No record.
  EXPECT_EQ(SendFormattedTrap(nullptr, "public", kFakeCalls), 0);
  EXPECT_EQ(fake.sockets, 0);
}

TEST_F(TrapSenderTest, TrapCommunityComesFromTheRegistry) {
  using sentravo::testing::SetTrapCommunity;
  EXPECT_EQ(sentravo::wiresend::TrapCommunity(), "public");  // nothing set
  ASSERT_TRUE(SetTrapCommunity("station-secret"));
  EXPECT_EQ(sentravo::wiresend::TrapCommunity(), "station-secret");
  std::string long_text(300, 'x');
  ASSERT_TRUE(SetTrapCommunity(long_text));
  EXPECT_EQ(sentravo::wiresend::TrapCommunity(), long_text);  // whole: the encoder refuses it
  ASSERT_TRUE(SetTrapCommunity(""));
  EXPECT_EQ(sentravo::wiresend::TrapCommunity(), "public");

  // A value of another type is no community.
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, sentravo::wiresend::kProductKey, 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
  DWORD number = 5;
  ASSERT_EQ(RegSetValueExA(key, sentravo::wiresend::kTrapCommunityValue, 0, REG_DWORD,
                           reinterpret_cast<const BYTE*>(&number), sizeof number),
            ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(sentravo::wiresend::TrapCommunity(), "public");
}

}  // namespace
