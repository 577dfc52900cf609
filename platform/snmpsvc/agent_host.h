// One extension agent loaded into the SNMP service.
#pragma once

#include <memory>
#include <string>

#include "platform/snmpsvc/extension_agent.h"
#include "platform/snmpsvc/trap_config.h"

namespace snmpsvc {

class ExtensionAgent {
 public:
  // Loads the library (its undefined symbols bound at once) and calls its
  // SnmpExtensionInit. nullptr after one log line when the library does not
  // load, lacks SnmpExtensionInit or SnmpExtensionTrap, or its init fails;
  // the library is unloaded again then.
  static std::unique_ptr<ExtensionAgent> Load(const AgentRegistration& registration, DWORD uptime_reference);

  // Unloads the library; nothing more is called on the agent.
  ~ExtensionAgent();
  ExtensionAgent(const ExtensionAgent&) = delete;
  ExtensionAgent& operator=(const ExtensionAgent&) = delete;

  const std::string& path() const { return path_; }
  // The agent's trap event (the agent's), nullptr when it gives no traps.
  HANDLE trap_event() const { return trap_event_; }

  // One call of the agent's SnmpExtensionTrap. On TRUE the variable list is
  // the caller's; the enterprise stays the agent's.
  BOOL Trap(AsnObjectIdentifier* enterprise, AsnInteger32* generic, AsnInteger32* specific, AsnTimeticks* time_stamp,
            SnmpVarBindList* variables) const {
    return trap_(enterprise, generic, specific, time_stamp, variables);
  }

 private:
  ExtensionAgent(std::string path, void* library, PFNSNMPEXTENSIONTRAP trap, HANDLE trap_event)
      : path_(std::move(path)), library_(library), trap_(trap), trap_event_(trap_event) {}

  const std::string path_;
  void* const library_;
  const PFNSNMPEXTENSIONTRAP trap_;
  const HANDLE trap_event_;
};

}  // namespace snmpsvc
