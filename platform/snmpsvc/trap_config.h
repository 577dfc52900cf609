// The SNMP service's configuration in the station's registry: the extension
// agents to load, the destinations of their traps, and who may ask the agent
// port.
#pragma once

#include <netinet/in.h>

#include <map>
#include <string>
#include <vector>

#include "platform/base/windef.h"

namespace snmpsvc {

// One registered extension agent.
struct AgentRegistration {
  std::string key;   // the key its ExtensionAgents value names, under HKEY_LOCAL_MACHINE
  std::string path;  // its library, absolute

  bool operator==(const AgentRegistration&) const = default;
};

// One destination of every trap.
struct TrapDestination {
  std::string community;  // the TrapConfiguration subkey it is listed under
  std::string host;       // a host name or address, resolved at each send

  bool operator==(const TrapDestination&) const = default;
};

// The agents of ExtensionAgents, in the order of its values. A "Pathname"
// that is not absolute is taken relative to program_dir. A value that is no
// text, or whose key or "Pathname" text is missing, is skipped after a log
// line. A missing ExtensionAgents key gives no agents and no log line.
std::vector<AgentRegistration> ReadExtensionAgents(const std::string& program_dir);

// The destinations under TrapConfiguration: each community subkey in order,
// each of its text values in order (values of other types are skipped after
// a log line, as are empty texts). A missing key gives none.
std::vector<TrapDestination> ReadTrapDestinations();

// The rights a community may have (its REG_DWORD under ValidCommunities).
inline constexpr DWORD SNMP_ACCESS_NONE = 1;
inline constexpr DWORD SNMP_ACCESS_NOTIFY = 2;
inline constexpr DWORD SNMP_ACCESS_READ_ONLY = 4;
inline constexpr DWORD SNMP_ACCESS_READ_WRITE = 8;
inline constexpr DWORD SNMP_ACCESS_READ_CREATE = 16;

// Who may ask the agent port, and what the system group tells of the station.
struct AgentAccess {
  // Community name (compared byte for byte) -> right. Only the communities
  // listed are answered: there is no community by default.
  std::map<std::string, DWORD> communities;
  // When restricted, only requests from these addresses are answered (a
  // listed name that does not resolve permits nobody by itself).
  bool managers_restricted = false;
  std::vector<in_addr> managers;
  // EnableAuthenticationTraps is 1: a refused request sends the
  // authentication-failure trap.
  bool authentication_traps = false;
  // RFC1156Agent's sysContact, sysLocation and sysServices.
  std::string contact;
  std::string location;
  DWORD services = 76;
};

// Whether the right lets a community read.
inline bool MayRead(DWORD right) {
  return right == SNMP_ACCESS_READ_ONLY || right == SNMP_ACCESS_READ_WRITE || right == SNMP_ACCESS_READ_CREATE;
}

// Reads ValidCommunities (REG_DWORD rights; other values are skipped after a
// log line that leaves the name out), PermittedManagers (text values: host
// names or addresses, resolved now; none listed: any manager),
// EnableAuthenticationTraps (REG_DWORD under Parameters, absent: 0) and
// RFC1156Agent. Missing keys give their defaults.
AgentAccess ReadAgentAccess();

}  // namespace snmpsvc
