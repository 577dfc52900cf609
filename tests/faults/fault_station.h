// The whole station on loopback, as its services, for faults it must live
// through: the trap service on 127.0.0.1, the SNMP service with TrapRelay,
// and AlertIntake started with `net start`. The test listens where the
// station sends its formatted traps (127.0.0.2, the station's trap port),
// sends the cards' traps itself, and finds the services' processes to stop or
// kill them.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/pet/pet_constants.h"
#include "platform/base/windef.h"
#include "platform/snmp/snmp.h"
#include "tests/receiver/service/station_fixture.h"

namespace faults::testing {

// Heartbeat events, as the station sends them.
inline constexpr char kLostMachineUp[] = "Heartbeat Lost, Machine Up.";
inline constexpr char kLostMachineDown[] = "Heartbeat Lost, Machine Down.";
inline constexpr char kReceived[] = "Heartbeat Received.";
using sentravo::kHeartbeatSpecific;
inline constexpr AsnInteger32 kTemperatureSpecific = 0x010102;  // a threshold event: always forwarded
// The presence checks run this often (ms), so an overdue node is reported
// within a moment.
inline constexpr DWORD kCheckIntervalMs = 300;

// One formatted trap that reached the station's address.
struct Formatted {
  std::string agent;  // the trap's agent address field
  AsnInteger specific = 0;
  std::vector<std::string> texts;  // the variables' octet strings (empty for other types)
  // A heartbeat event's node and event text (variables 1 and 4).
  std::string node() const { return texts.empty() ? "" : texts[0]; }
  std::string event() const { return texts.size() < 4 ? "" : texts[3]; }
};

using sentravo::testing::PollUntil;

// True when this process may open raw ICMP sockets: the heartbeat monitor
// pings every machine before it asks its card.
bool CanPing();

// Listens on address:port, takes every connection and keeps it open without
// reading or writing a byte: a DMI provider that never answers.
class SilentProvider {
 public:
  ~SilentProvider();
  bool Start(const std::string& address, int port);
  int accepted() const { return accepted_.load(); }

 private:
  int listener_ = -1;
  int wake_ = -1;
  std::thread thread_;
  std::vector<int> held_;  // touched by the thread only until it is joined
  std::atomic<int> accepted_{0};
};

class FaultStationTest : public alertintake::testing::ServicesStationTest {
 protected:
  void TearDown() override;

  // Starts the station with presence checks every kCheckIntervalMs and waits
  // until AlertIntake forwards traps.
  void StartFaultStation();

  // A PET trap as the card of `agent` sends it (the event record first), to
  // the station's trap port.
  void SendPet(const std::string& agent, AsnInteger32 specific);

  // The next formatted trap that satisfies `wanted` within timeout; others
  // are passed over (and noted in seen_).
  std::optional<Formatted> NextFormatted(const std::function<bool(const Formatted&)>& wanted,
                                         std::chrono::milliseconds timeout);
  // The next heartbeat event about node; the next forwarded PET trap of agent.
  std::optional<Formatted> NextEventFor(const std::string& node, std::chrono::milliseconds timeout);
  std::optional<Formatted> NextForwardedFrom(const std::string& agent, std::chrono::milliseconds timeout);

  // Sends PET traps of agent until one comes out formatted (the trap
  // service may be subscribing again meanwhile). False when none did.
  bool ForwardsAgain(const std::string& agent, std::chrono::milliseconds timeout);

  // Waits until the process is gone (it may be a grandchild: polled).
  static bool WaitUntilGone(pid_t pid, std::chrono::milliseconds timeout);

  // The node list's records: name and interval.
  static std::vector<std::pair<std::string, std::int32_t>> NodeList();

  // Everything a failure message wants: the formatted traps seen and the logs.
  std::string Diagnostics() const;

  int formatted_socket_ = -1;
  std::string seen_;
};

}  // namespace faults::testing
