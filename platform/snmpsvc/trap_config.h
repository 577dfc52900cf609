// The SNMP service's configuration in the station's registry: the extension
// agents to load and the destinations of their traps.
#pragma once

#include <string>
#include <vector>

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

}  // namespace snmpsvc
