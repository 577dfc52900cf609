// A machine whose DMI provider takes the connection and never answers: the
// first heartbeat of that machine costs the heartbeat monitor a bounded wait
// (the DMI client gives up) without holding up the receiver's listening
// loop, and the node is made without an interval.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/faults/fault_station.h"

namespace faults::testing {
namespace {

using namespace std::chrono_literals;

constexpr char kMachine[] = "127.0.0.51";

// Listens on address:port, takes every connection and keeps it open without
// reading or writing a byte.
class SilentProvider {
 public:
  ~SilentProvider() {
    if (wake_ >= 0) {
      std::uint64_t one = 1;
      (void)!::write(wake_, &one, sizeof one);
    }
    if (thread_.joinable()) thread_.join();
    for (int fd : held_) ::close(fd);
    if (listener_ >= 0) ::close(listener_);
    if (wake_ >= 0) ::close(wake_);
  }

  bool Start(const std::string& address, int port) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    wake_ = ::eventfd(0, EFD_CLOEXEC);
    if (listener_ < 0 || wake_ < 0) return false;
    int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1 ||
        ::bind(listener_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 || ::listen(listener_, 16) != 0) {
      return false;
    }
    thread_ = std::thread([this] {
      for (;;) {
        pollfd p[] = {{listener_, POLLIN, 0}, {wake_, POLLIN, 0}};
        if (::poll(p, 2, -1) < 0 && errno != EINTR) return;
        if (p[1].revents != 0) return;
        if (p[0].revents == 0) continue;
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        held_.push_back(fd);
        ++accepted_;
      }
    });
    return true;
  }

  int accepted() const { return accepted_.load(); }

 private:
  int listener_ = -1;
  int wake_ = -1;
  std::thread thread_;
  std::vector<int> held_;  // touched by the thread only until it is joined
  std::atomic<int> accepted_{0};
};

using SilentDmiProviderTest = FaultStationTest;

TEST_F(SilentDmiProviderTest, FirstHeartbeatCostsABoundedWaitAndLaterTrapsStillComeOut) {
  // Only a machine that answers a ping is asked over DMI.
  if (!CanPing())
    GTEST_SKIP() << "raw ICMP sockets are not permitted here: the card would "
                    "never be asked";
  ASSERT_NO_FATAL_FAILURE(StartFaultStation());
  SilentProvider provider;
  ASSERT_TRUE(provider.Start(kMachine, dmi_port_)) << std::strerror(errno);

  ASSERT_NO_FATAL_FAILURE(SendPet(kMachine, kHeartbeatSpecific));
  ASSERT_NO_FATAL_FAILURE(SendPet("10.1.2.3", kTemperatureSpecific));
  // The card is asked off the receiver's listening thread, so the trap
  // behind the heartbeat comes out at once.
  EXPECT_TRUE(NextForwardedFrom("10.1.2.3", 30s)) << Diagnostics();
  // The DMI client gives up on the card; a client without a time-out would
  // never let the machine into the node list.
  EXPECT_TRUE(PollUntil(
      [&] {
        const std::string log = Log("PulseWatch.log");
        return log.find("PulseWatch : MakeRemoteConnection failed") != std::string::npos &&
               log.find("Could not get the heartbeat interval for 127.0.0.51") != std::string::npos;
      },
      30s))
      << Log("PulseWatch.log");
  EXPECT_GE(provider.accepted(), 1);
  EXPECT_TRUE(PollUntil(
      [] {
        return NodeList() == std::vector<std::pair<std::string, std::int32_t>>{{kMachine, 0}};
      },
      10s));

  // The loop goes on: a trap sent now comes out as well.
  ASSERT_NO_FATAL_FAILURE(SendPet("10.1.2.4", kTemperatureSpecific));
  EXPECT_TRUE(NextForwardedFrom("10.1.2.4", 20s)) << Diagnostics();
}

}  // namespace
}  // namespace faults::testing
