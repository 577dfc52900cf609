// `stationctl down` while a steady stream of PET traps comes in: every trap
// the trap service took at its port comes out formatted before the station
// is down. Only traps that came after its port closed are not taken.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <thread>

#include "platform/net/net.h"
#include "platform/snmpber/ber.h"
#include "tests/faults/fault_station.h"
#include "tests/support/station_setup.h"

namespace faults::testing {
namespace {

using namespace std::chrono_literals;
using alertintake::testing::BoundUdpSocket;
using alertintake::testing::EncodePetTrap;
using alertintake::testing::kStationAddress;
using alertintake::testing::PetRecord;
using alertintake::testing::ReceiveDatagram;
using Clock = std::chrono::steady_clock;

constexpr int kTrapsPerSecond = 1000;
constexpr char kProbeAgent[] = "127.0.0.99";  // the agent of the fixture's probes
constexpr char kStreamNetwork[] = "127.5.";

std::string StreamAgent(int i) {
  return kStreamNetwork + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256);
}

// Whether a datagram is a formatted trap of a probe or of the stream.
bool IsForwardedTrap(const std::vector<std::uint8_t>& datagram) {
  snmpber::TrapMessage m;
  if (!snmpber::DecodeTrapMessage(std::span<const BYTE>(datagram.data(), datagram.size()), &m).ok()) return false;
  if (m.agent_address.length < 4) return false;
  in_addr agent{};
  std::memcpy(&agent, m.agent_address.stream, 4);
  const std::string text = net::AddressText(agent);
  return text == kProbeAgent || text.rfind(kStreamNetwork, 0) == 0;
}

// The number the trap service's log gives right after `before`, or -1.
long long NumberAfter(const std::string& log, const std::string& before) {
  const std::size_t at = log.find(before);
  if (at == std::string::npos) return -1;
  return std::atoll(log.c_str() + at + before.size());
}

using DownUnderTrapsTest = FaultStationTest;

TEST_F(DownUnderTrapsTest, EveryTrapTheTrapServiceTookIsForwardedBeforeTheStationIsDown) {
  ASSERT_NO_FATAL_FAILURE(StartStation(kCheckIntervalMs));
  formatted_socket_ = BoundUdpSocket(kStationAddress, trap_port_);
  ASSERT_GE(formatted_socket_, 0) << std::strerror(errno);
  // Every formatted trap is counted, the probes' too: the trap service
  // counts every datagram it took. So the first probe goes once the receiver
  // has subscribed (a trap taken before has nobody to go to).
  const std::string subscribed = "(pid " + std::to_string(ServicePid("AlertIntake")) + ") connected";
  ASSERT_TRUE(PollUntil([&] { return Log("snmptrapsvc.log").find(subscribed) != std::string::npos; }, 30s))
      << Log("snmptrapsvc.log");
  std::atomic<long long> forwarded{0};
  ASSERT_TRUE(WaitUntilListening([&](int ms) {
    const std::vector<std::uint8_t> datagram = ReceiveDatagram(formatted_socket_, ms);
    if (datagram.empty()) return false;
    if (IsForwardedTrap(datagram)) ++forwarded;
    return true;
  })) << Diagnostics();

  std::atomic<bool> sending{true};
  std::atomic<bool> reading{true};
  std::atomic<int> sent{0};
  std::thread reader([&] {
    while (reading) {
      const std::vector<std::uint8_t> datagram = ReceiveDatagram(formatted_socket_, 50);
      if (!datagram.empty() && IsForwardedTrap(datagram)) ++forwarded;
    }
  });
  const int sender = sentravo::testing::LoopbackSender(trap_port_);
  ASSERT_GE(sender, 0) << std::strerror(errno);
  std::thread stream([&] {
    const Clock::time_point start = Clock::now();
    for (int i = 0; sending; ++i) {
      std::this_thread::sleep_until(start + std::chrono::microseconds(1000000LL * i / kTrapsPerSecond));
      in_addr_t agent = ::inet_addr(StreamAgent(i).c_str());
      const std::vector<std::uint8_t> datagram = EncodePetTrap(
          sentravo::kPetEnterpriseText, reinterpret_cast<const BYTE*>(&agent), kTemperatureSpecific, PetRecord());
      if (::send(sender, datagram.data(), datagram.size(), 0) == static_cast<ssize_t>(datagram.size())) ++sent;
    }
  });
  const long long before_stream = forwarded;
  // The stream flows through the whole station before it goes down.
  EXPECT_TRUE(PollUntil([&] { return forwarded >= before_stream + kTrapsPerSecond / 2; }, 30s)) << Diagnostics();

  const sentravo::testing::RunResult down =
      sentravo::testing::Run({sentravo::testing::BinDir() + "/stationctl", "down"}, "", 120000);
  const int sent_at_down = sent;
  // Traps still come for a moment after the station is down; none of them is taken.
  EXPECT_TRUE(PollUntil([&] { return sent >= sent_at_down + 50; }, 10s));
  sending = false;
  stream.join();
  ::close(sender);
  ASSERT_EQ(down.exit_code, 0) << down.out << down.err;
  EXPECT_NE(down.out.find("Closed the trap port"), std::string::npos) << down.out;

  const std::string log = Log("snmptrapsvc.log");
  const long long taken = NumberAfter(log, "stopped after ");
  ASSERT_GT(taken, 0) << log;
  EXPECT_EQ(NumberAfter(log, "datagrams received, "), 0) << "the kernel dropped traps at the port:\n" << log;
  // The receiver sent everything before it stopped; what is on its way
  // arrives within a moment.
  PollUntil([&] { return forwarded >= taken; }, 10s);
  reading = false;
  reader.join();
  EXPECT_EQ(forwarded, taken) << "traps taken at the port but not forwarded: " << taken - forwarded << "\n"
                              << log << Diagnostics();
  EXPECT_LT(taken, sent + before_stream) << "the stream ended before the port closed: the test showed nothing";
}

}  // namespace
}  // namespace faults::testing
