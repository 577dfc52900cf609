// The station under a long mixed stream: PET traps of many kinds from 200
// machines, with heartbeats, other enterprises' traps and invalid ones among
// them, sent as fast as the station takes them. Every valid PET trap other
// than heartbeats must come out as exactly one formatted trap.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/pet/pet_constants.h"
#include "common/trapinfo/trapinfo.h"
#include "heartbeat/nodes/node_list.h"
#include "heartbeat/nodes/node_table.h"
#include "platform/net/net.h"
#include "platform/snmpber/ber.h"
#include "platform/station/station.h"
#include "tests/receiver/service/station_fixture.h"
#include "tests/support/station_fixture.h"
#include "tests/support/station_setup.h"

namespace alertintake::testing {
namespace {

constexpr int kSources = 200;
constexpr int kTraps = 50000;
// Formatted traps still expected at most: keeps the stream within what the
// sockets and queues on the way hold, so the rate found is one the station
// sustains without loss.
constexpr int kWindow = 400;

enum Kind { kHeartbeat, kForeign, kInvalid, kValid };

Kind KindOf(int i) {
  // Every source meets every kind over the run: (source + round) mod 25.
  switch ((i + i / kSources) % 25) {
    case 0:
      return kHeartbeat;
    case 1:
      return kForeign;
    case 2:
      return kInvalid;
    default:
      return kValid;
  }
}

std::vector<std::uint8_t> Encode(const std::string& enterprise, const BYTE agent[4], AsnInteger32 specific,
                                 const std::vector<std::uint8_t>& record) {
  return EncodePetTrap(enterprise.c_str(), agent, specific, record, 777);
}

class AlertIntakeSoakTest : public ServicesStationTest {
 protected:
  // Starts the station with the default check interval (no heartbeat events
  // during a run) and waits until AlertIntake forwards to *sink, the socket
  // at the station's address.
  void StartListening(int* sink) {
    StartStation(0);
    if (HasFatalFailure()) return;
    *sink = BoundUdpSocket(kStationAddress, trap_port_);
    ASSERT_GE(*sink, 0);
    ASSERT_TRUE(WaitUntilListening([&](int ms) { return !ReceiveDatagram(*sink, ms).empty(); }))
        << Log("AlertIntake.log") << Log("AlertIntake.out");
  }
};

TEST_F(AlertIntakeSoakTest, FiftyThousandMixedTrapsFromTwoHundredMachinesLoseNothing) {
  int sink = -1;
  ASSERT_NO_FATAL_FAILURE(StartListening(&sink));

  // One socket per machine, from its own loopback address.
  std::vector<int> senders;
  std::vector<std::array<BYTE, 4>> agents;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(trap_port_));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int s = 0; s < kSources; ++s) {
    std::array<BYTE, 4> agent = {127, 0, 1, static_cast<BYTE>(s + 1)};
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    std::memcpy(&from.sin_addr, agent.data(), 4);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    senders.push_back(fd);
    agents.push_back(agent);
  }
  const AsnInteger32 valid[] = {0x010102, 0x010109, 0x056F00, 0x236F00};
  std::vector<std::uint8_t> record = PetRecord();

  std::map<std::string, int> expected;  // formatted traps per machine
  std::map<std::string, int> received;
  int expected_total = 0;
  int received_total = 0;
  int unexpected = 0;
  auto take = [&](int timeout_ms) {
    std::vector<std::uint8_t> datagram = ReceiveDatagram(sink, timeout_ms);
    if (datagram.empty()) return false;
    snmpber::TrapMessage m;
    if (!snmpber::DecodeTrapMessage(datagram, &m).ok() ||
        m.enterprise.idLength != sentravo::kProductEnterpriseOidLength || m.agent_address.length != 4) {
      ++unexpected;
      return true;
    }
    char agent[16];
    std::snprintf(agent, sizeof agent, "%u.%u.%u.%u", m.agent_address.stream[0], m.agent_address.stream[1],
                  m.agent_address.stream[2], m.agent_address.stream[3]);
    ++received[agent];
    ++received_total;
    return true;
  };

  auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < kTraps; ++i) {
    const int s = i % kSources;
    const Kind kind = KindOf(i);
    std::vector<std::uint8_t> datagram;
    switch (kind) {
      case kHeartbeat:
        datagram = Encode(sentravo::kPetEnterpriseText, agents[s].data(), sentravo::kHeartbeatSpecific, record);
        break;
      case kForeign:
        datagram = Encode("1.3.6.1.4.1.9.1.1", agents[s].data(), valid[0], record);
        break;
      case kInvalid:
        datagram = Encode(sentravo::kPetEnterpriseText, agents[s].data(), 0x016F00, record);
        break;
      case kValid:
        datagram = Encode(sentravo::kPetEnterpriseText, agents[s].data(), valid[i % 4], record);
        break;
    }
    if (kind == kValid) {
      while (expected_total - received_total >= kWindow) {
        ASSERT_TRUE(take(20000)) << "stalled at trap " << i << ": " << received_total << " of " << expected_total
                                 << " formatted traps came\n"
                                 << Log("AlertIntake.log");
      }
      ++expected[std::to_string(agents[s][0]) + "." + std::to_string(agents[s][1]) + "." +
                 std::to_string(agents[s][2]) + "." + std::to_string(agents[s][3])];
      ++expected_total;
    }
    ASSERT_EQ(::send(senders[s], datagram.data(), datagram.size(), 0), static_cast<ssize_t>(datagram.size()));
  }
  while (received_total < expected_total && take(20000)) {
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // Nothing more comes: each trap gave one formatted trap, no more.
  while (take(1000)) {
  }
  for (int fd : senders) ::close(fd);
  ::close(sink);

  EXPECT_EQ(received_total, expected_total);
  EXPECT_EQ(received, expected);
  EXPECT_EQ(unexpected, 0);
  const double rate = kTraps / seconds;
  std::printf("sustained: %d traps in %.1f s, %.0f traps/s, %d formatted traps out\n", kTraps, seconds, rate,
              received_total);
  RecordProperty("traps_per_second", static_cast<int>(rate));

  // The stop saves the node list: every machine sent heartbeats.
  EXPECT_EQ(Net({"stop", "AlertIntake"}).exit_code, 0);
  pulsewatch::NodeTable nodes;
  ASSERT_EQ(pulsewatch::LoadNodeList(pulsewatch::NodeListPath(), 0, &nodes), 0);
  {
    pulsewatch::NodeTable::Access held(nodes);
    EXPECT_EQ(held.size(), static_cast<std::size_t>(kSources));
  }
  // No sanitizer report from the receiver's process, leaks included.
  const std::string out = Log("AlertIntake.out");
  EXPECT_EQ(out.find("Sanitizer"), std::string::npos) << out;
  EXPECT_EQ(out.find("runtime error"), std::string::npos) << out;
}

// The bytes waiting in the receive queue of the UDP socket bound to
// address:port, as the kernel shows them; -1 when no such socket is there.
long UdpReceiveQueue(const char* address, int port) {
  in_addr wanted{};
  if (::inet_pton(AF_INET, address, &wanted) != 1) return -1;
  std::ifstream table("/proc/net/udp");
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    // "  sl  local_address rem_address   st tx_queue:rx_queue ...", the local
    // address as the hex of its in_addr in memory order.
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues;
    fields >> slot >> local >> remote >> state >> queues;
    const auto colon = local.find(':');
    const auto split = queues.find(':');
    if (colon == std::string::npos || split == std::string::npos) continue;
    if (std::stoul(local.substr(0, colon), nullptr, 16) != wanted.s_addr ||
        std::stol(local.substr(colon + 1), nullptr, 16) != port) {
      continue;
    }
    return std::stol(queues.substr(split + 1), nullptr, 16);
  }
  return -1;
}

// A receiver that cannot keep up loses traps in the trap service: the loss
// is told in the receiver's log with where it happened, never silent, and
// the receiver goes on.
TEST_F(AlertIntakeSoakTest, TrapsLostOnTheWayAreToldInTheLog) {
  int sink = -1;
  ASSERT_NO_FATAL_FAILURE(StartListening(&sink));
  const pid_t intake = ServicePid("AlertIntake");
  ASSERT_GT(intake, 0);

  int sender = sentravo::testing::LoopbackSender(trap_port_);
  ASSERT_GE(sender, 0);
  const BYTE agent[4] = {127, 0, 1, 9};
  std::vector<std::uint8_t> record = PetRecord();
  const std::vector<std::uint8_t> trap = Encode(sentravo::kPetEnterpriseText, agent, 0x010102, record);

  // Stopped, the receiver reads nothing: far more traps than the trap
  // service keeps for one subscriber. They go in steps that the trap service
  // has read before the next, so that on a busy machine too they are lost in
  // its queue for the receiver rather than at its own port.
  ASSERT_EQ(::kill(intake, SIGSTOP), 0);
  const std::string before = Log("AlertIntake.log");
  for (int step = 0; step < 60; ++step) {
    for (int i = 0; i < 500; ++i) {
      ASSERT_EQ(::send(sender, trap.data(), trap.size(), 0), static_cast<ssize_t>(trap.size()));
    }
    ASSERT_TRUE(sentravo::testing::PollUntil([&] { return UdpReceiveQueue("127.0.0.1", trap_port_) == 0; },
                                             std::chrono::seconds(10)))
        << "the trap service did not read its port: " << UdpReceiveQueue("127.0.0.1", trap_port_) << " bytes wait";
  }
  ASSERT_EQ(::kill(intake, SIGCONT), 0);

  // The count of what was lost reaches the receiver with the traps after
  // the loss: one more now and then until the line is there.
  const char kLost[] = "traps were lost before they could be read";
  EXPECT_EQ(before.find(kLost), std::string::npos) << before;
  bool told = sentravo::testing::PollUntil(
      [&] {
        while (!ReceiveDatagram(sink, 0).empty()) {
        }
        ::send(sender, trap.data(), trap.size(), 0);
        return Log("AlertIntake.log").find(kLost) != std::string::npos;
      },
      std::chrono::seconds(30));
  const std::string log = Log("AlertIntake.log");
  EXPECT_TRUE(told) << log << Log("snmptrapsvc.log");
  EXPECT_NE(log.find("in the trap service"), std::string::npos) << log;
  EXPECT_NE(Log("snmptrapsvc.log").find("is not keeping up"), std::string::npos) << log << Log("snmptrapsvc.log");

  // It goes on: a trap sent now comes out.
  while (!ReceiveDatagram(sink, 200).empty()) {
  }
  ASSERT_EQ(::send(sender, trap.data(), trap.size(), 0), static_cast<ssize_t>(trap.size()));
  EXPECT_FALSE(ReceiveDatagram(sink, 10000).empty());
  ::close(sender);
  ::close(sink);
}

// A formatted trap the receiver's socket does not take is lost too: the
// station's name comes to stand for the broadcast address, where a send
// without leave to broadcast is refused. The loss is told as traps that
// could not be sent, and the receiver goes on once the name is right again.
TEST_F(AlertIntakeSoakTest, FormattedTrapsThatCouldNotBeSentAreToldInTheLog) {
  int sink = -1;
  ASSERT_NO_FATAL_FAILURE(StartListening(&sink));
  const std::string hosts = sentravo::testing::ReadFile(net::HostsFile());
  ASSERT_TRUE(sentravo::testing::WriteFile(net::HostsFile(), "255.255.255.255 " + net::StationHostName() + "\n"));

  int sender = sentravo::testing::LoopbackSender(trap_port_);
  ASSERT_GE(sender, 0);
  const BYTE agent[4] = {127, 0, 1, 9};
  std::vector<std::uint8_t> record = PetRecord();
  const std::vector<std::uint8_t> trap = Encode(sentravo::kPetEnterpriseText, agent, 0x010102, record);
  // Until the receiver has seen the new name, its traps still come out.
  const std::regex told(
      "AlertIntake : [1-9][0-9]* traps were lost before they could be read or sent \\([0-9]+ at the trap port, [0-9]+ "
      "in the trap service, [0-9]+ in the receiver's queue, [1-9][0-9]* could not be sent\\)");
  bool lost = sentravo::testing::PollUntil(
      [&] {
        ::send(sender, trap.data(), trap.size(), 0);
        while (!ReceiveDatagram(sink, 0).empty()) {
        }
        return std::regex_search(Log("AlertIntake.log"), told);
      },
      std::chrono::seconds(30));
  EXPECT_TRUE(lost) << Log("AlertIntake.log");

  ASSERT_TRUE(sentravo::testing::WriteFile(net::HostsFile(), hosts));
  EXPECT_TRUE(sentravo::testing::PollUntil(
      [&] {
        ::send(sender, trap.data(), trap.size(), 0);
        return !ReceiveDatagram(sink, 200).empty();
      },
      std::chrono::seconds(30)))
      << Log("AlertIntake.log");
  ::close(sender);
  ::close(sink);
}

}  // namespace
}  // namespace alertintake::testing
