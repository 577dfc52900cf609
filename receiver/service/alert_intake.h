// AlertIntake, the station's alert receiver, as a service: its control
// handler and status reports, and the listening loop that routes every trap
// the trap service hands it. Traps of other enterprises are dropped;
// heartbeat and presence traps go to the heartbeat monitor; every other PET
// trap is decoded and forwarded as a formatted trap.
#pragma once

#include <cstdint>

#include "common/pettrap/pet_trap.h"
#include "platform/base/windef.h"
#include "platform/snmp/snmp.h"

namespace alertintake {

// Where routed traps go.
struct Routes {
  // The heartbeat monitor's entry for heartbeat and presence traps; non-zero
  // when it has dealt with the trap.
  int (*check_presence)(sentravo::PetTrap* trap) = nullptr;
  // Decodes and forwards every other PET trap.
  sentravo::TrapForwarder* forwarder = nullptr;
};

// What became of one trap.
enum class Routed { kForeign, kPresence, kForwarded, kInvalid };

// Routes one trap as the manager interface delivered it. The caller keeps
// and frees the delivered values. An invalid PET trap is logged ("Error
// occurred while Parsing and sending the trap.") and nothing is sent.
Routed RouteTrap(const Routes& routes, AsnObjectIdentifier* enterprise, const AsnNetworkAddress& agent_address,
                 AsnInteger32 generic, AsnInteger32 specific, AsnTimeticks time_stamp,
                 const SnmpVarBindList& variables);

// The dotted text of an agent address's first four bytes; "0.0.0.0" for a
// shorter one.
std::string AgentAddressText(const AsnNetworkAddress& address);

// The service function the dispatcher runs (argument list as the dispatcher
// gives it). Uses the heartbeat monitor's exports and the trap sender.
void ServiceMain(DWORD argc, LPSTR* argv);

// What AlertIntake started by hand, not by the service layer, says on
// standard error before it ends.
inline constexpr char kStartedByHand[] =
    "AlertIntake is the station's alert receiver service: start it with \"net start AlertIntake\", install it with "
    "\"AlertIntake -install\", remove it with \"AlertIntake -remove\".\n";

// The program: opens the log, installs or removes with a first argument,
// otherwise runs the service dispatcher. Returns the exit code: 0, or 1 when
// the dispatcher could not run the service (started by hand: kStartedByHand
// on standard error; otherwise the reason).
int Main(int argc, char** argv);

}  // namespace alertintake
