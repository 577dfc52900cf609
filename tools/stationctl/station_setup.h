// Setting up and running a whole station in one station root: its network
// files, the SNMP service's extension agent and trap community, the services
// SNMPTRAP, SNMP and AlertIntake, and the heartbeat monitor's check interval.
// stationctl is built on it; tests and benchmarks that need a running
// station use it too.
//
// Every step works on the station named by SENTRAVO_ROOT and may be repeated:
// what is there already is kept. Failures come back as false with a sentence
// in *why that names what failed and why.
#pragma once

#include <string>
#include <vector>

#include "heartbeat/nodes/node_list.h"
#include "platform/base/windef.h"

namespace stationctl {

// The station's own address: its name resolves there, the trap service
// listens there, and the cards send their alerts there.
inline constexpr char kStationAddress[] = "127.0.0.1";

inline constexpr char kTrapServiceName[] = "SNMPTRAP";
inline constexpr char kSnmpServiceName[] = "SNMP";
inline constexpr char kReceiverServiceName[] = "AlertIntake";

// The station's services in the order they start; they stop in the reverse.
inline constexpr const char* kStationServices[] = {kTrapServiceName, kSnmpServiceName, kReceiverServiceName};

// The directory of the suite's programs: SENTRAVO_BIN when set, else the
// directory of the running program.
std::string ProgramDir();

// Whether the station root exists (status and down work only on one).
bool RootExists();

// Makes the root and its Windows, system, temporary and run directories.
bool PrepareRoot(std::string* why);

// The ports of the station's services file.
struct StationPorts {
  int trap_port = 0;   // snmp-trap/udp
  int dmi_port = 0;    // zorv-dmi/tcp
  int agent_port = 0;  // snmp/udp: the SNMP service's agent port
};

// Gives the station a services file naming free loopback ports for the trap
// port, the cards' DMI port and the SNMP service's agent port, unless it
// names them already, and makes the
// station's name resolve to name_address through its hosts file, unless it
// does already. *ports gets the ports in effect. A station whose name
// resolves elsewhere than where its trap service listens sends its formatted
// traps there, apart from the cards' traps.
bool WriteNetworkFiles(StationPorts* ports, std::string* why, const std::string& name_address = kStationAddress);

// Registers TrapRelay (libTrapRelay.so, beside the SNMP service's program) as
// an extension agent of the SNMP service, once, and the statistics agent
// StationStats (libStationStats.so) beside it, and creates the trap
// community's key under the SNMP service's TrapConfiguration, so that the
// receiver's install adds the station as a destination of the SNMP service's
// traps.
bool RegisterTrapRelay(std::string* why);

// The heartbeat monitor's check interval in milliseconds (PulseWatch
// "Interval"), read when the receiver starts.
bool SetCheckInterval(DWORD milliseconds, std::string* why);

// Registers the services SNMPTRAP (the trap service, bound to trap_address,
// or to every address when it is empty) and SNMP (the SNMP service, needing
// SNMPTRAP) with the programs of program_dir. A service that is registered
// already is kept as it is.
bool RegisterServices(const std::string& program_dir, std::string* why,
                      const std::string& trap_address = kStationAddress);

// Runs "AlertIntake -install" from program_dir unless the service AlertIntake
// is registered already, then checks what the install should have done: the
// service exists and the station is a destination of the SNMP service's
// traps. The install reports its failures only in its log; they come back
// here with that log's last line.
bool InstallReceiver(const std::string& program_dir, std::string* why);

// Installs the suite into the station with program_dir's setup
// ("sentravo-setup install --from program_dir"): TrapRelay's registration,
// the product key, the receiver's service, and the console's registrations
// when the console is prepared. *report gets what setup said it did.
bool InstallSuite(const std::string& program_dir, std::string* report, std::string* why);

// Runs a program of program_dir with its arguments and waits for it; its
// output (standard output and error) comes back in *output, and false when
// it could not run or ended with a failure.
bool RunProgram(const std::string& program_dir, const std::vector<std::string>& argv, std::string* output,
                std::string* why);

// The state of a service: a SERVICE_* state, or 0 when it has no record and
// does not run. A service runs without a record when a supervisor (a systemd
// unit) runs its program as that service before anyone registered it.
DWORD ServiceState(const std::string& name);

// Whether the service has a record.
bool ServiceRegistered(const std::string& name);

// The systemd unit whose process runs the service ("" when it does not run,
// or runs outside any systemd service unit).
std::string SupervisingUnit(const std::string& name);

// The service unit named by a process's cgroup file (/proc/PID/cgroup): the
// last part of its systemd path (the unified hierarchy's "0::" line, else
// the "name=systemd" one) when that part ends in ".service"; "" otherwise.
std::string ServiceUnitOfCgroup(const std::string& cgroup_text);

// The display name of a service, or its name when it has no record.
std::string DisplayName(const std::string& name);

// Starts a service (and the services it needs) and waits until it runs.
// *started is false when it ran already; one that was paused is continued.
bool StartStationService(const std::string& name, bool* started, std::string* why);

// Pauses a running service and waits until it has paused: the trap service
// then takes no more traps at its port and has handed on to its subscribers
// every trap it took. *paused is false when it was not running.
bool PauseStationService(const std::string& name, bool* paused, std::string* why);

// Stops a service, first the running services that depend on it, and waits
// until each has stopped. *stopped is false when it was not running. A
// service without a record counts as stopped.
bool StopStationService(const std::string& name, bool* stopped, std::string* why);

// The nodes of the heartbeat monitor's node list, in file order. False with
// *why when the list cannot be read; a station without a list yet has no
// nodes.
bool ReadKnownNodes(std::vector<pulsewatch::NodeRecordFields>* nodes, std::string* why);

}  // namespace stationctl
