// The station's SNMP service: loads the extension agents registered in the
// registry, waits on their trap events, collects their traps and sends each
// to the registered trap destinations. It answers no SNMP requests (it opens
// no agent port), so SnmpExtensionQuery is never called.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/windef.h"
#include "platform/log/log_file.h"
#include "platform/snmpsvc/agent_host.h"
#include "platform/snmpsvc/trap_sender.h"

namespace snmpsvc {

class SnmpService {
 public:
  SnmpService();
  // Unloads the agents and closes the log.
  ~SnmpService();
  SnmpService(const SnmpService&) = delete;
  SnmpService& operator=(const SnmpService&) = delete;

  // Opens the log "snmpsvc.log", finds the station's own address and trap
  // port, opens the socket, reads the trap destinations and loads the
  // agents; program_dir is where agents' relative paths start. An agent
  // that does not load or initialise is logged and left out. False, with
  // the reason in error(), when the service cannot run at all.
  bool Start(const std::string& program_dir);

  // Waits for traps and sends them until Stop. 0 when stopped, 1 when
  // waiting failed (logged).
  int Run();

  // Ends Run from any thread: the trap being sent is finished, nothing more
  // is called on the agents.
  void Stop();

  const std::string& error() const { return error_; }
  // Agents loaded and initialised by Start.
  std::size_t agent_count() const { return agents_.size(); }

 private:
  // Calls the agent's SnmpExtensionTrap until it returns FALSE (or a stop
  // comes) and sends each trap.
  void CollectTraps(const ExtensionAgent& agent);
  bool Fail(const std::string& reason);

  std::atomic<bool> stopping_{false};
  const HANDLE stop_event_;  // manual-reset, set by Stop; nullptr when it could not be made
  TrapSender sender_;
  std::vector<std::unique_ptr<ExtensionAgent>> agents_;
  std::string error_;
  // The service's log, plugged in as the platform's log while it runs.
  sentravo::LogFile log_;
};

}  // namespace snmpsvc
