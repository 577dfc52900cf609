// The extension-agent interface of the station's SNMP service: the three
// entry points an agent library defines, and the registry places where agents
// and trap destinations are registered.
//
// An agent is a shared library that the service loads with dlopen. It calls
// the station's platform layers (kernel objects above all) in the service's
// process; the service program exports its copy of the kernel-object layer,
// so that a handle the agent creates (its trap event) is a handle of the
// service too. An agent library therefore does not link that layer itself:
// its kernel-object calls stay undefined and bind to the host at load time.
//
// Ownership across the interface:
// - The supported view (SnmpExtensionInit) and the enterprise
//   (SnmpExtensionTrap) stay the agent's: the service copies what it needs
//   and frees neither.
// - The variable list of a trap becomes the service's: it frees it with
//   SnmpUtilVarBindListFree once the trap is sent. Its memory comes from
//   SnmpUtilMemAlloc; octet strings marked dynamic are freed with it, others
//   are left alone.
// - The trap event stays the agent's; the service only waits on it.
#pragma once

#include "platform/base/windef.h"
#include "platform/snmp/snmp.h"

#pragma GCC visibility push(default)
extern "C" {

// Called once after loading. uptime_reference is the service's start as a
// tick count. The agent returns in *trap_event an auto-reset event that it
// sets when it has traps to give (nullptr: it gives none), and in
// *supported_view the root of the variables it serves. FALSE: the agent is
// not used and is unloaded again.
BOOL SnmpExtensionInit(DWORD uptime_reference, HANDLE* trap_event, AsnObjectIdentifier* supported_view);

// A request for variables of the agent's view (request_type: SNMP_PDU_GET,
// SNMP_PDU_GETNEXT or SNMP_PDU_SET).
BOOL SnmpExtensionQuery(BYTE request_type, SnmpVarBindList* variables, AsnInteger32* error_status,
                        AsnInteger32* error_index);

// Called after the trap event was signalled, again and again until it
// returns FALSE; each TRUE hands over one trap.
BOOL SnmpExtensionTrap(AsnObjectIdentifier* enterprise, AsnInteger32* generic, AsnInteger32* specific,
                       AsnTimeticks* time_stamp, SnmpVarBindList* variables);

}  // extern "C"
#pragma GCC visibility pop

using PFNSNMPEXTENSIONINIT = decltype(&SnmpExtensionInit);
using PFNSNMPEXTENSIONQUERY = decltype(&SnmpExtensionQuery);
using PFNSNMPEXTENSIONTRAP = decltype(&SnmpExtensionTrap);

namespace snmpsvc {

// The registry parameters of the service "SNMP".

// Values "1", "2", ... each name a key under HKEY_LOCAL_MACHINE (such as
// "SOFTWARE\Zorv\TrapRelay\CurrentVersion") whose value "Pathname" is the
// agent library's path; a path that is not absolute is taken relative to the
// directory of the service program.
inline constexpr const char* kExtensionAgentsKey =
    "SYSTEM\\CurrentControlSet\\Services\\SNMP\\Parameters\\ExtensionAgents";
inline constexpr const char* kPathnameValue = "Pathname";

// One subkey per community; its values "1", "2", ... name the destinations
// (host names or addresses) of the traps sent with that community.
inline constexpr const char* kTrapConfigurationKey =
    "SYSTEM\\CurrentControlSet\\Services\\SNMP\\Parameters\\TrapConfiguration";

// The agent port's configuration (trap_config.h reads it): values named by
// community with its right; values "1", "2", ... naming the managers that may
// ask (none: any); whether refused requests send a trap; the system group's
// contact, location and services.
inline constexpr const char* kParametersKey = "SYSTEM\\CurrentControlSet\\Services\\SNMP\\Parameters";
inline constexpr const char* kValidCommunitiesKey =
    "SYSTEM\\CurrentControlSet\\Services\\SNMP\\Parameters\\ValidCommunities";
inline constexpr const char* kPermittedManagersKey =
    "SYSTEM\\CurrentControlSet\\Services\\SNMP\\Parameters\\PermittedManagers";
inline constexpr const char* kEnableAuthenticationTrapsValue = "EnableAuthenticationTraps";
inline constexpr const char* kRfc1156AgentKey = "SYSTEM\\CurrentControlSet\\Services\\SNMP\\Parameters\\RFC1156Agent";

// The agent port's service name in the services file, and its default.
inline constexpr const char* kAgentPortService = "snmp";
inline constexpr int kDefaultAgentPort = 161;

}  // namespace snmpsvc
