// Station set-up shared by the WireSend tests: where the station's name
// resolves, where its trap port is, and its trap community.
#pragma once

#include <string>

#include "common/trapinfo/trapinfo.h"

namespace sentravo::testing {

// Makes the station's own name resolve to 127.0.0.1 (hosts file) and its
// "snmp-trap" port be port (services file). Returns false on failure.
bool PointStationAt(int port);

// Gives the station a name in the registry (ComputerName).
bool NameStation(const std::string& name);

// Sets the registry's trap community.
bool SetTrapCommunity(const std::string& community);

// A record as the receiver fills it for a PET threshold event.
TrapInfo SampleRecord();

}  // namespace sentravo::testing
