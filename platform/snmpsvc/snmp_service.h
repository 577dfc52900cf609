// The station's SNMP service: loads the extension agents registered in the
// registry, waits on their trap events, collects their traps and sends each
// to the registered trap destinations; and answers SNMPv1 and SNMPv2c
// requests on its agent port from the system and snmp groups of its own and
// from every extension agent's view (agent_port.h).
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/thread_annotations.h"
#include "platform/base/windef.h"
#include "platform/log/log_file.h"
#include "platform/snmpsvc/agent_host.h"
#include "platform/snmpsvc/agent_port.h"
#include "platform/snmpsvc/request_handler.h"
#include "platform/snmpsvc/scalar_group.h"
#include "platform/snmpsvc/trap_sender.h"

namespace snmpsvc {

// What the system group says the station is.
struct SystemIdentity {
  std::string description;  // sysDescr
  std::string object_id;    // sysObjectID, dotted; also the enterprise of the service's own traps
};

class SnmpService {
 public:
  explicit SnmpService(SystemIdentity identity = {});
  // Unloads the agents and closes the log.
  ~SnmpService();
  SnmpService(const SnmpService&) = delete;
  SnmpService& operator=(const SnmpService&) = delete;

  // Opens the log "snmpsvc.log", finds the station's own address and trap
  // port, opens the socket, binds the agent port (the station's "snmp"
  // port), reads the trap destinations and who may ask, and loads the
  // agents; program_dir is where agents' relative paths start. An agent
  // that does not load or initialise is logged and left out. False, with
  // the reason in error(), when the service cannot run at all (among
  // others: the agent port is taken).
  bool Start(const std::string& program_dir);

  // Answers requests, waits for traps and sends them until Stop. 0 when
  // stopped, 1 when waiting failed (logged).
  int Run();

  // Ends Run from any thread: the trap being sent is finished, nothing more
  // is called on the agents.
  void Stop();

  // The bound agent port (after Start).
  int agent_port() const { return port_.port(); }
  const SnmpCounters& counters() const { return counters_; }

  const std::string& error() const { return error_; }
  // Agents loaded and initialised by Start.
  std::size_t agent_count() const { return agents_.size(); }

 private:
  // Calls the agent's SnmpExtensionTrap until it returns FALSE (or a stop
  // comes) and sends each trap.
  void CollectTraps(const ExtensionAgent& agent);
  bool Fail(const std::string& reason);
  // The service's own groups, served from its counters and identity.
  void MakeGroups(const AgentAccess& access);
  // The authentication-failure trap, when the configuration asks for it.
  void SendAuthenticationFailure();
  AsnTimeticks UpTime() const;

  const SystemIdentity identity_;
  std::vector<UINT> object_id_;  // identity_.object_id's sub-identifiers
  std::atomic<bool> stopping_{false};
  const HANDLE stop_event_;  // manual-reset, set by Stop; nullptr when it could not be made
  DWORD uptime_reference_ = 0;
  bool authentication_traps_ = false;
  sentravo::Mutex send_mutex_;  // traps leave from the trap thread and the agent port's
  TrapSender sender_ GUARDED_BY(send_mutex_);
  std::vector<std::unique_ptr<ExtensionAgent>> agents_;
  SnmpCounters counters_;
  std::unique_ptr<ScalarGroup> system_group_;
  std::unique_ptr<ScalarGroup> snmp_group_;
  std::unique_ptr<RequestHandler> handler_;
  // Declared after what its thread uses, so that it stops first.
  AgentPort port_{&counters_};
  std::string error_;
  // The service's log, plugged in as the platform's log while it runs.
  sentravo::LogFile log_;
};

}  // namespace snmpsvc
