/*
 * Helpers for the fault tests: a TCP listener that accepts and never answers, PET traps sent over
 * loopback to the station's trap port, and formatted traps read back from formatted_socket_ and
 * decoded into Formatted records. StartFaultStation binds formatted_socket_, so it must run before
 * NextFormatted and the helpers built on it. Every decoded trap is appended to seen_, which
 * Diagnostics prints with the services' logs.
 */
#include "tests/faults/fault_station.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <span>
#include <thread>

#include "heartbeat/nodes/node_list.h"
#include "platform/net/net.h"
#include "platform/snmpber/ber.h"
#include "platform/station/station.h"
#include "tests/support/station_setup.h"

namespace faults::testing {

using namespace std::chrono_literals;
using alertintake::testing::BoundUdpSocket;
using alertintake::testing::kStationAddress;
using alertintake::testing::PetRecord;
using alertintake::testing::ReceiveDatagram;

// A raw ICMP socket needs privilege, so opening one tells whether the process may ping; it is
// closed at once.
bool CanPing() {
  int probe = ::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
  if (probe < 0) return false;
  ::close(probe);
  return true;
}

// The eventfd write wakes the poll thread and the join waits for it; only then are the held
// connections and both descriptors closed, so the thread never polls a closed descriptor.
SilentProvider::~SilentProvider() {
  if (wake_ >= 0) {
    std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
  }
  if (thread_.joinable()) thread_.join();
  for (int fd : held_) ::close(fd);
  if (listener_ >= 0) ::close(listener_);
  if (wake_ >= 0) ::close(wake_);
}

// Returns false when the socket, eventfd, address, bind or listen fails; whatever was opened stays
// for the destructor to close.
bool SilentProvider::Start(const std::string& address, int port) {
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
  // Until the destructor joins it, this thread alone touches held_ and accepted_. Accepted
  // connections are kept open and never read, so peers connect but get no reply.
  thread_ = std::thread([this] {
    for (;;) {
      pollfd p[] = {{listener_, POLLIN, 0}, {wake_, POLLIN, 0}};
      // After EINTR the revents stay 0 from the initializer, so the loop simply polls again; any
      // other poll error ends the thread.
      if (::poll(p, 2, -1) < 0 && errno != EINTR) return;
      // A wake ends the loop even when a connection is also waiting.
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

void FaultStationTest::TearDown() {
  // The socket is reset to -1 so a second teardown cannot close it twice.
  ServicesStationTest::TearDown();
  if (formatted_socket_ >= 0) ::close(formatted_socket_);
  formatted_socket_ = -1;
}

void FaultStationTest::StartFaultStation() {
  // The cards' DMI providers are looked for on the free port the station's
  // services file names (dmi_port_).
  StartStation(kCheckIntervalMs);
  // When the station failed to start, the socket is not bound.
  if (HasFatalFailure()) return;
  formatted_socket_ = BoundUdpSocket(kStationAddress, trap_port_);
  ASSERT_GE(formatted_socket_, 0) << std::strerror(errno);
  ASSERT_TRUE(WaitUntilListening([&](int ms) { return !ReceiveDatagram(formatted_socket_, ms).empty(); }))
      << Diagnostics();
}

void FaultStationTest::SendPet(const std::string& agent, AsnInteger32 specific) {
  // inet_addr yields the address in network order; its four bytes are passed as the agent address.
  in_addr_t agent_bytes = ::inet_addr(agent.c_str());
  const std::vector<std::uint8_t> datagram = alertintake::testing::EncodePetTrap(
      sentravo::kPetEnterpriseText, reinterpret_cast<const BYTE*>(&agent_bytes), specific, PetRecord());
  ASSERT_FALSE(datagram.empty());

  // A fresh sender per trap, closed before the size check so a failed assertion leaks no
  // descriptor.
  int sender = sentravo::testing::LoopbackSender(trap_port_);
  ASSERT_GE(sender, 0) << std::strerror(errno);
  ssize_t sent = ::send(sender, datagram.data(), datagram.size(), 0);
  ::close(sender);
  ASSERT_EQ(sent, static_cast<ssize_t>(datagram.size())) << std::strerror(errno);
}

std::optional<Formatted> FaultStationTest::NextFormatted(const std::function<bool(const Formatted&)>& wanted,
                                                         std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The remaining time is recomputed each turn, so unwanted datagrams never stretch the total
    // wait past timeout.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    std::vector<std::uint8_t> datagram = ReceiveDatagram(formatted_socket_, static_cast<int>(left.count()));
    if (datagram.empty()) continue;
    snmpber::TrapMessage m;
    if (!snmpber::DecodeTrapMessage(std::span<const BYTE>(datagram.data(), datagram.size()), &m).ok()) continue;
    Formatted f;
    // The agent stays empty when the address has fewer than four bytes.
    if (m.agent_address.length >= 4) {
      in_addr a{};
      std::memcpy(&a, m.agent_address.stream, 4);
      f.agent = net::AddressText(a);
    }
    f.specific = m.specific;
    for (UINT i = 0; i < m.variables.len; ++i) {
      const AsnAny& value = m.variables.list[i].value;
      // Non-string variables become empty strings so each text keeps its variable's position.
      f.texts.emplace_back(
          value.asnType == ASN_OCTETSTRING
              ? std::string(reinterpret_cast<const char*>(value.asnValue.string.stream), value.asnValue.string.length)
              : std::string());
    }
    // Every decoded trap is logged, wanted or not; only one with exactly 21 variables adds node()
    // and event().
    seen_ += "agent " + f.agent + " specific " + std::to_string(f.specific) +
             (f.texts.size() == 21 ? " event " + f.node() + ": " + f.event() : "") + "\n";
    if (wanted(f)) return f;
  }
}

std::optional<Formatted> FaultStationTest::NextEventFor(const std::string& node, std::chrono::milliseconds timeout) {
  return NextFormatted([&](const Formatted& f) { return f.specific == 24 && f.node() == node; }, timeout);
}

std::optional<Formatted> FaultStationTest::NextForwardedFrom(const std::string& agent,
                                                             std::chrono::milliseconds timeout) {
  // Matches the agent's traps with any specific but 24, the ones NextEventFor takes.
  return NextFormatted([&](const Formatted& f) { return f.agent == agent && f.specific != 24; }, timeout);
}

bool FaultStationTest::ForwardsAgain(const std::string& agent, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Each round sends a new trap and waits up to 200 ms for it, so the last round can run past the
  // deadline by that much.
  while (std::chrono::steady_clock::now() < deadline) {
    SendPet(agent, kTemperatureSpecific);
    if (HasFatalFailure()) return false;
    if (NextForwardedFrom(agent, 200ms)) return true;
  }
  return false;
}

bool FaultStationTest::WaitUntilGone(pid_t pid, std::chrono::milliseconds timeout) {
  return PollUntil([pid] { return sentravo::testing::ProcessEnded(pid); }, timeout);
}

std::vector<std::pair<std::string, std::int32_t>> FaultStationTest::NodeList() {
  pulsewatch::NodeTable table;
  std::vector<std::pair<std::string, std::int32_t>> nodes;
  // A nonzero result from LoadNodeList gives an empty list.
  if (pulsewatch::LoadNodeList(pulsewatch::NodeListPath(), 0, &table) != 0) return nodes;
  pulsewatch::NodeTable::Access held(table);
  for (std::size_t i = 0; i < held.size(); ++i) nodes.emplace_back(held.At(i)->name, held.At(i)->interval);
  return nodes;
}

std::string FaultStationTest::Diagnostics() const {
  return "formatted traps seen:\n" + seen_ + "AlertIntake.log:\n" + Log("AlertIntake.log") + "AlertIntake.out:\n" +
         Log("AlertIntake.out") + "PulseWatch.log:\n" + Log("PulseWatch.log") + "snmpsvc.log:\n" + Log("snmpsvc.log") +
         "TrapRelay.log:\n" + Log("TrapRelay.log");
}

}  // namespace faults::testing
