// A station on loopback run as its services, set up by stationctl's steps:
// the trap service (SNMPTRAP) on 127.0.0.1, the SNMP service (SNMP) with
// TrapRelay, and AlertIntake installed by its own -install. The station's
// own name is 127.0.0.2, where the formatted traps go: the test listens
// there on the station's trap port.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/windef.h"
#include "platform/snmp/snmp.h"
#include "tests/support/station_fixture.h"

namespace alertintake::testing {

inline constexpr char kStationAddress[] = "127.0.0.2";

class ServicesStationTest : public sentravo::testing::StationTest {
 protected:
  // The station gets a loopback network of its own where the machine allows
  // it, so that other tests' pings cannot answer for the station's.
  void SetUp() override;
  // Prepares the station (its services file names free ports for the trap
  // port and the cards' DMI port) and starts SNMPTRAP, SNMP and AlertIntake.
  // check_interval_ms: the heartbeat monitor's "Interval" (0 leaves the
  // default).
  void StartStation(DWORD check_interval_ms);
  void TearDown() override;

  // Sends PET traps (agent address 127.0.0.99) until a formatted trap comes
  // back, so that AlertIntake is known to listen, then lets the probes still
  // on their way arrive. heard(timeout_ms) takes one formatted trap from
  // wherever the test listens; false when none came in that time.
  bool WaitUntilListening(const std::function<bool(int timeout_ms)>& heard);

  std::string Log(const std::string& name) const;
  static sentravo::testing::RunResult Net(const std::vector<std::string>& args);

  // The process serving a running service; -1 when none does.
  static pid_t ServicePid(const std::string& name);
  // The service's current state (SERVICE_STOPPED when it cannot be asked).
  static DWORD ServiceState(const std::string& name);

  int trap_port_ = 0;
  int dmi_port_ = 0;          // where the heartbeat monitor looks for the cards' DMI providers
  bool own_network_ = false;  // the station runs in a loopback network of its own
};

// A UDP socket bound to address:port; -1 on failure.
int BoundUdpSocket(const std::string& address, int port);

// One datagram from the socket, or empty after timeout_ms.
std::vector<std::uint8_t> ReceiveDatagram(int socket, int timeout_ms);

// A PET event record: GUID, sequence, time, UTC offset, trap source 0x20
// (IPMI), event source 0x50 (NIC), severity, sensor fields, event data.
std::vector<std::uint8_t> PetRecord();

// An SNMPv1 trap of community "public" from agent (4 bytes) with one
// binding, the PET event record as an octet string.
std::vector<std::uint8_t> EncodePetTrap(const char* enterprise, const BYTE agent[4], AsnInteger32 specific,
                                        const std::vector<std::uint8_t>& record, AsnTimeticks time_stamp = 0);

}  // namespace alertintake::testing
