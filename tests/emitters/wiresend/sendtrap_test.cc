// The WireSend library as the receiver meets it: loaded from build/bin,
// SendTrap its only export, one datagram on a real socket per trap.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "emitters/wiresend/trap_encoder.h"
#include "platform/net/net.h"
#include "tests/emitters/wiresend/wiresend_station.h"
#include "tests/support/station_fixture.h"

namespace {

using sentravo::TrapInfo;
using Bytes = std::vector<BYTE>;
using SendTrapFunction = std::int32_t (*)(TrapInfo*);

std::string LibraryPath() { return sentravo::testing::BinDir() + "/libWireSend.so"; }

// A UDP socket on 127.0.0.1 at a port the system picked.
class UdpListener {
 public:
  UdpListener() {
    // The address is zeroed, so bind takes port 0 and the system assigns a free one, which
    // getsockname then reads back.
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      // On any failure port_ stays 0, which SetUp rejects.
      port_ = ntohs(address.sin_port);
    }
  }
  ~UdpListener() {
    if (fd_ >= 0) ::close(fd_);
  }

  int port() const { return port_; }

  // The next datagram, waiting at most timeout_ms for it.
  std::optional<Bytes> Receive(int timeout_ms = 5000) {
    pollfd p{fd_, POLLIN, 0};
    // poll returns 1 only when the socket is readable; a timeout (0) or an error (-1) gives
    // nullopt.
    if (::poll(&p, 1, timeout_ms) != 1) return std::nullopt;
    BYTE buffer[2048];
    // A datagram longer than the buffer is cut to 2048 bytes.
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0) return std::nullopt;
    return Bytes(buffer, buffer + n);
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Reference bytes from the encoder the library is built from, so the datagram can be compared byte
// for byte.
Bytes Encoded(const TrapInfo& info, const std::string& community) {
  BYTE out[sentravo::wiresend::kMessageBufferSize];
  std::size_t n = sentravo::wiresend::EncodeFormattedTrap(info, community, out);
  return Bytes(out, out + n);
}

class SendTrapTest : public sentravo::testing::StationTest {
 protected:
  void SetUp() override {
    library_ = ::dlopen(LibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << ::dlerror();
    send_trap_ = reinterpret_cast<SendTrapFunction>(::dlsym(library_, "SendTrap"));
    ASSERT_NE(send_trap_, nullptr) << ::dlerror();
    ASSERT_GT(listener_.port(), 0);
    // Sends the station's traps to the listener; the later test cases point it elsewhere.
    ASSERT_TRUE(sentravo::testing::PointStationAt(listener_.port()));
    info_ = sentravo::testing::SampleRecord();
  }
  void TearDown() override {
    if (library_ != nullptr) ::dlclose(library_);
  }

  void* library_ = nullptr;
  SendTrapFunction send_trap_ = nullptr;
  // Built with the fixture, before SetUp runs, so its port is already known there.
  UdpListener listener_;
  TrapInfo info_{};
};

TEST(WireSendLibrary, SendTrapIsTheOnlyExport) {
  auto nm = sentravo::testing::Run({"nm", "-D", "--defined-only", LibraryPath()});
  ASSERT_EQ(nm.exit_code, 0) << nm.err;
  std::set<std::string> names;
  std::istringstream lines(nm.out);
  for (std::string line; std::getline(lines, line);) {
    auto blank = line.rfind(' ');
    if (blank != std::string::npos) names.insert(line.substr(blank + 1));
  }
  // Only SendTrap may be exported.
  EXPECT_EQ(names, std::set<std::string>{"SendTrap"}) << nm.out;
}

TEST_F(SendTrapTest, OneDatagramWithTheEncodedTrap) {
  EXPECT_EQ(send_trap_(&info_), 1);
  auto datagram = listener_.Receive();
  ASSERT_TRUE(datagram.has_value());
  // No community is set in this case, and the datagram matches the encoding with "public".
  EXPECT_EQ(*datagram, Encoded(info_, "public"));
}

TEST_F(SendTrapTest, CommunityFromTheRegistry) {
  ASSERT_TRUE(sentravo::testing::SetTrapCommunity("sentravo-test"));
  EXPECT_EQ(send_trap_(&info_), 1);
  auto datagram = listener_.Receive();
  ASSERT_TRUE(datagram.has_value());
  EXPECT_EQ(*datagram, Encoded(info_, "sentravo-test"));
}

// When SendTrap gives 0 nothing goes out: the first datagram that arrives is
// the one of a later call that could be sent.
TEST_F(SendTrapTest, NothingGoesOutWhenItReturnsZero) {
  TrapInfo later = info_;
  // A different specific number keeps this trap's bytes distinct from anything the earlier calls
  // could have sent.
  later.specific = 24;

  // With a 256-byte community SendTrap returns 0; "public" is restored afterwards so the next
  // failure has a different cause.
  ASSERT_TRUE(sentravo::testing::SetTrapCommunity(std::string(256, 'c')));
  EXPECT_EQ(send_trap_(&info_), 0);
  ASSERT_TRUE(sentravo::testing::SetTrapCommunity("public"));

  // A station name that cannot be resolved while the hosts file is empty also gives 0.
  ASSERT_TRUE(sentravo::testing::NameStation("no-such-station.invalid"));
  ASSERT_TRUE(sentravo::testing::WriteFile(net::HostsFile(), ""));
  EXPECT_EQ(send_trap_(&info_), 0);

  EXPECT_EQ(send_trap_(nullptr), 0);

  // Restores the listener as the target before the one call that should get through.
  ASSERT_TRUE(sentravo::testing::PointStationAt(listener_.port()));
  EXPECT_EQ(send_trap_(&later), 1);
  auto datagram = listener_.Receive();
  ASSERT_TRUE(datagram.has_value());
  EXPECT_EQ(*datagram, Encoded(later, "public"));
}

// A send that fails still counts as handed over: nobody listens at the port.
TEST_F(SendTrapTest, ResultIsOneWhenNobodyListens) {
  int closed_port = sentravo::testing::FreeLoopbackPort(true);
  ASSERT_GT(closed_port, 0);
  ASSERT_TRUE(sentravo::testing::PointStationAt(closed_port));
  EXPECT_EQ(send_trap_(&info_), 1);
  // A port where nobody listens still returns 1, and a second call right after it returns 1 as
  // well.
  EXPECT_EQ(send_trap_(&info_), 1);  // the first one's refusal does not reach the second
}

}  // namespace
