#include "emitters/wiresend/trap_sender.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "common/keys/trap_community.h"
#include "emitters/wiresend/trap_encoder.h"
#include "platform/base/os.h"
#include "platform/net/net.h"
#include "platform/registry/registry.h"
#include "platform/station/station.h"
#include "tests/emitters/wiresend/wiresend_station.h"
#include "tests/support/station_fixture.h"

namespace {

using sentravo::TrapInfo;
using sentravo::wiresend::SendFormattedTrap;

// What the fake socket calls saw, and how they answer. The fakes stand in
// the platform's table for the system's socket calls; they are plain
// functions, so their state is file-wide; each test starts from a fresh one.
// A socket they make is a real descriptor (of /dev/null), so that the
// process's other descriptors pass them by untouched.
struct FakeSocket {
  int socket_result = 7;  // below 0: the socket call fails
  int connect_result = 0;
  std::vector<ssize_t> send_results;  // taken in turn; past the end, everything is taken
  int send_errno = 0;

  int sockets = 0, connects = 0, closes = 0;
  int domain = -1, type = -1;
  sockaddr_in to{};
  std::vector<std::vector<BYTE>> sends;  // the bytes offered at each send
  std::set<int> open;                    // the sockets made and not yet closed
} fake;

int FakeSocketCall(int domain, int type, int) {
  ++fake.sockets;
  fake.domain = domain;
  fake.type = type;
  if (fake.socket_result < 0) {
    errno = EMFILE;
    return -1;
  }
  int fd = os::SystemCalls().open("/dev/null", O_RDWR | O_CLOEXEC, 0);
  fake.open.insert(fd);
  return fd;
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

int FakeClose(int fd) {
  if (fake.open.erase(fd) != 0) ++fake.closes;
  return os::SystemCalls().close(fd);
}

ssize_t FakeSendTo(int fd, const void* data, std::size_t size, int flags, const sockaddr* to, socklen_t length) {
  if (length == sizeof fake.to) std::memcpy(&fake.to, to, sizeof fake.to);
  return FakeSend(fd, data, size, flags);
}

void InstallFakeSockets() {
  fake = FakeSocket{};
  os::Table& backend = os::Backend();
  backend.socket = FakeSocketCall;
  backend.connect = FakeConnect;
  backend.send = FakeSend;
  backend.close = FakeClose;
  backend.sendto = FakeSendTo;
}

class TrapSenderTest : public sentravo::testing::StationTest {
 protected:
  void SetUp() override {
    InstallFakeSockets();
    port_ = 16162;  // never bound: the fakes stand in for the socket
    ASSERT_TRUE(sentravo::testing::PointStationAt(port_));
    info_ = sentravo::testing::SampleRecord();
    BYTE buffer[sentravo::wiresend::kMessageBufferSize];
    std::size_t n = sentravo::wiresend::EncodeFormattedTrap(info_, "public", buffer);
    ASSERT_GT(n, 0u);
    message_.assign(buffer, buffer + n);
  }
  void TearDown() override { os::ResetForTests(); }

  // All the bytes that the sends took, in order.
  std::vector<BYTE> Taken() const {
    std::vector<BYTE> all;
    for (std::size_t i = 0; i < fake.sends.size(); ++i) {
      ssize_t took = i < fake.send_results.size() ? fake.send_results[i] : static_cast<ssize_t>(fake.sends[i].size());
      if (took > 0) all.insert(all.end(), fake.sends[i].begin(), fake.sends[i].begin() + took);
    }
    return all;
  }

  std::vector<BYTE> Encoded(const std::string& community) const {
    BYTE buffer[sentravo::wiresend::kMessageBufferSize];
    std::size_t n = sentravo::wiresend::EncodeFormattedTrap(info_, community, buffer);
    return std::vector<BYTE>(buffer, buffer + n);
  }

  int port_ = 0;
  TrapInfo info_{};
  std::vector<BYTE> message_;
};

TEST_F(TrapSenderTest, OneDatagramToTheStationsTrapPort) {
  EXPECT_EQ(SendFormattedTrap(&info_, "public"), 1);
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
  EXPECT_EQ(SendFormattedTrap(&info_, "public"), 1);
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
    InstallFakeSockets();
    fake.socket_result = c.socket_result;
    fake.connect_result = c.connect_result;
    fake.send_results = c.send_results;
    fake.send_errno = EMSGSIZE;
    EXPECT_EQ(SendFormattedTrap(&info_, "public"), 1) << c.what;
    EXPECT_EQ(static_cast<int>(fake.sends.size()), c.sends) << c.what;
    EXPECT_EQ(fake.closes, c.closes) << c.what;
  }
}

TEST_F(TrapSenderTest, ARestIsSentAgainUntilAllIsTaken) {
  fake.send_results = {10, 25};  // then everything
  EXPECT_EQ(SendFormattedTrap(&info_, "public"), 1);
  ASSERT_EQ(fake.sends.size(), 3u);
  EXPECT_EQ(fake.sends[1].size(), message_.size() - 10);
  EXPECT_EQ(fake.sends[2].size(), message_.size() - 35);
  EXPECT_EQ(Taken(), message_);
}

TEST_F(TrapSenderTest, AnInterruptedSendIsRepeated) {
  fake.send_results = {-1};
  fake.send_errno = EINTR;
  EXPECT_EQ(SendFormattedTrap(&info_, "public"), 1);
  ASSERT_EQ(fake.sends.size(), 2u);
  EXPECT_EQ(fake.sends[1], message_);
}

TEST_F(TrapSenderTest, NothingIsSentWhenTheTrapCannotBeSent) {
  // The station's name does not resolve.
  ASSERT_TRUE(sentravo::testing::NameStation("no-such-station.invalid"));
  ASSERT_TRUE(sentravo::testing::WriteFile(net::HostsFile(), ""));
  EXPECT_EQ(SendFormattedTrap(&info_, "public"), 0);

  // A community a trap cannot carry.
  ASSERT_TRUE(sentravo::testing::PointStationAt(port_));
  EXPECT_EQ(SendFormattedTrap(&info_, std::string(256, 'c')), 0);

  // No record.
  EXPECT_EQ(SendFormattedTrap(nullptr, "public"), 0);
  EXPECT_EQ(fake.sockets, 0);
}

TEST_F(TrapSenderTest, TrapCommunityComesFromTheRegistry) {
  using sentravo::testing::SetTrapCommunity;
  EXPECT_EQ(sentravo::TrapCommunity(), "public");  // nothing set
  ASSERT_TRUE(SetTrapCommunity("station-secret"));
  EXPECT_EQ(sentravo::TrapCommunity(), "station-secret");
  std::string long_text(300, 'x');
  ASSERT_TRUE(SetTrapCommunity(long_text));
  EXPECT_EQ(sentravo::TrapCommunity(), long_text);  // whole: the encoder refuses it
  ASSERT_TRUE(SetTrapCommunity(""));
  EXPECT_EQ(sentravo::TrapCommunity(), "public");

  // A value of another type is no community.
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, sentravo::keys::kProductKey, 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
  DWORD number = 5;
  ASSERT_EQ(RegSetValueExA(key, sentravo::keys::kTrapCommunityValue, 0, REG_DWORD,
                           reinterpret_cast<const BYTE*>(&number), sizeof number),
            ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(sentravo::TrapCommunity(), "public");
}

// The sender that keeps the station's address, port and community between
// calls: it must see every change of what they come from within a tenth of a
// second, and look again at least once a second whatever happens.
class CachedTrapSenderTest : public TrapSenderTest {
 protected:
  // Makes the station's files look an hour old, so the sender may keep
  // what it read from them (a missing file is settled already).
  static void AgeFiles() {
    timespec old[2];
    ::clock_gettime(CLOCK_REALTIME, &old[0]);
    old[0].tv_sec -= 3600;
    old[1] = old[0];
    for (const std::string& path : {station::RegistryFile(), net::HostsFile(), net::ServicesFile()}) {
      if (::access(path.c_str(), F_OK) != 0) continue;
      ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old, 0), 0) << path;
    }
  }

  // The community of the last datagram sent.
  static std::string SentCommunity() {
    if (fake.sends.empty() || fake.sends.back().size() < 7) return {};
    const std::vector<BYTE>& m = fake.sends.back();
    std::size_t at = m[1] < 0x80 ? 2 : 2 + (m[1] & 0x7F);  // after the message's tag and length
    at += 3;                                               // version
    return std::string(m.begin() + at + 2, m.begin() + at + 2 + m[at + 1]);
  }

  static constexpr std::uint64_t kCheckMs = sentravo::wiresend::CachedTrapSender::kCheckMs;
  os::FakeClock clock_;
  sentravo::wiresend::CachedTrapSender sender_;
};

TEST_F(CachedTrapSenderTest, KeepsWhatHoldsAndSeesEveryChange) {
  ASSERT_TRUE(sentravo::testing::SetTrapCommunity("first"));
  AgeFiles();
  ASSERT_EQ(sender_.Send(&info_), 1);
  ASSERT_EQ(sender_.Send(&info_), 1);
  EXPECT_EQ(sender_.refreshes(), 1u);  // nothing changed: looked up once
  EXPECT_EQ(fake.sockets, 1);          // one socket for every trap
  EXPECT_EQ(fake.connects, 0);
  ASSERT_EQ(fake.sends.size(), 2u);
  EXPECT_EQ(fake.sends[1], Encoded("first"));
  EXPECT_EQ(ntohl(fake.to.sin_addr.s_addr), INADDR_LOOPBACK);
  EXPECT_EQ(ntohs(fake.to.sin_port), port_);

  // The services file moves the trap port: not looked at again until the
  // check period has passed, then seen.
  ASSERT_TRUE(sentravo::testing::PointStationAt(port_ + 1));
  clock_.Advance(kCheckMs - 1);
  ASSERT_EQ(sender_.Send(&info_), 1);
  EXPECT_EQ(ntohs(fake.to.sin_port), port_);
  clock_.Advance(1);
  ASSERT_EQ(sender_.Send(&info_), 1);
  EXPECT_EQ(ntohs(fake.to.sin_port), port_ + 1);

  // The registry's community.
  ASSERT_TRUE(sentravo::testing::SetTrapCommunity("second"));
  clock_.Advance(kCheckMs);
  ASSERT_EQ(sender_.Send(&info_), 1);
  EXPECT_EQ(SentCommunity(), "second");

  // The hosts file and the registry's computer name: the name no longer resolves.
  ASSERT_TRUE(sentravo::testing::NameStation("no-such-station.invalid"));
  ASSERT_TRUE(sentravo::testing::WriteFile(net::HostsFile(), ""));
  clock_.Advance(kCheckMs);
  const std::size_t sends = fake.sends.size();
  EXPECT_EQ(sender_.Send(&info_), 0);
  EXPECT_EQ(fake.sends.size(), sends);
  ASSERT_TRUE(sentravo::testing::NameStation(""));  // back to the machine's name
  ASSERT_TRUE(sentravo::testing::PointStationAt(port_));
  clock_.Advance(kCheckMs);
  EXPECT_EQ(sender_.Send(&info_), 1);
  EXPECT_EQ(ntohs(fake.to.sin_port), port_);

  // Files changed within the last moments are never trusted: every call looks.
  std::uint64_t before = sender_.refreshes();
  ASSERT_EQ(sender_.Send(&info_), 1);
  EXPECT_EQ(sender_.refreshes(), before + 1);

  // Settled again: kept, but never longer than a second.
  AgeFiles();
  ASSERT_EQ(sender_.Send(&info_), 1);
  before = sender_.refreshes();
  clock_.Advance(sentravo::wiresend::CachedTrapSender::kMaxAgeMs - 1);
  ASSERT_EQ(sender_.Send(&info_), 1);
  EXPECT_EQ(sender_.refreshes(), before);
  clock_.Advance(1);
  ASSERT_EQ(sender_.Send(&info_), 1);
  EXPECT_EQ(sender_.refreshes(), before + 1);
  EXPECT_EQ(fake.sockets, 1);
}

TEST_F(CachedTrapSenderTest, FailuresLoseOnlyTheirTrap) {
  AgeFiles();
  fake.socket_result = -1;  // no socket: lost, yet handed over, and tried again next time
  EXPECT_EQ(sender_.Send(&info_), 1);
  EXPECT_TRUE(fake.sends.empty());
  fake.socket_result = 7;
  fake.send_results = {-1, 10};  // a refused send, then a part and the rest
  fake.send_errno = ECONNREFUSED;
  EXPECT_EQ(sender_.Send(&info_), 1);
  EXPECT_EQ(sender_.Send(&info_), 1);
  ASSERT_EQ(fake.sends.size(), 3u);
  EXPECT_EQ(fake.sends[2].size(), message_.size() - 10);
  EXPECT_EQ(fake.sockets, 2);
  EXPECT_EQ(fake.closes, 0);  // the socket stays for the next trap
  EXPECT_EQ(sender_.Send(nullptr), 0);
}

// Deliver tells what SendTrap's 1 hides: a trap whose socket or send failed
// is lost, not sent.
TEST_F(CachedTrapSenderTest, DeliverTellsALostTrapFromASentOne) {
  using Outcome = sentravo::wiresend::CachedTrapSender::Outcome;
  AgeFiles();
  struct Case {
    const char* what;
    int socket_result;
    std::vector<ssize_t> send_results;
    int send_errno;
    Outcome outcome;
  } cases[] = {
      {"taken whole", 7, {}, 0, Outcome::kSent},
      {"taken in parts", 7, {10}, 0, Outcome::kSent},
      {"interrupted, then taken", 7, {-1}, EINTR, Outcome::kSent},
      {"no socket", -1, {}, 0, Outcome::kLost},
      {"send refused", 7, {-1}, EACCES, Outcome::kLost},
      {"send takes nothing", 7, {0}, 0, Outcome::kLost},
      {"send takes part, then fails", 7, {10, -1}, ENOBUFS, Outcome::kLost},
  };
  for (const auto& c : cases) {
    InstallFakeSockets();
    fake.socket_result = c.socket_result;
    fake.send_results = c.send_results;
    fake.send_errno = c.send_errno;
    sentravo::wiresend::CachedTrapSender sender;
    EXPECT_EQ(sender.Deliver(&info_), c.outcome) << c.what;
  }

  // Nothing goes out: no record, or a station name that does not resolve.
  EXPECT_EQ(sender_.Deliver(nullptr), Outcome::kNotSent);
  ASSERT_TRUE(sentravo::testing::NameStation("no-such-station.invalid"));
  ASSERT_TRUE(sentravo::testing::WriteFile(net::HostsFile(), ""));
  EXPECT_EQ(sender_.Deliver(&info_), Outcome::kNotSent);
}

}  // namespace
