// Test helper: the station's trap port set to a free loopback port through
// its services file, and net-snmp's snmptrap kept inside the test's station.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/station_fixture.h"

namespace sentravo::testing {

// Writes "snmp-trap <port>/udp" to the station's services file (the station
// root must be set) and returns the port; -1 on failure.
int UseFreeTrapPort();

// Runs /usr/bin/snmptrap -v 1 -c public 127.0.0.1:<port> with the given
// arguments (enterprise, agent, generic, specific, uptime, variables...),
// with its state and configuration inside the station root and no MIBs.
RunResult SendWithSnmptrap(int port, const std::vector<std::string>& args);

// A UDP socket sending to 127.0.0.1:port, bound to `from` (any port)
// unless empty; -1 on failure.
int LoopbackSender(int port, const std::string& from = "");

// An encoded trap of the PET enterprise with one INTEGER variable, its value
// the specific number.
std::vector<std::uint8_t> EncodedTrap(int specific);

}  // namespace sentravo::testing
