// One extension agent loaded into the SNMP service.
#pragma once

#include <memory>
#include <string>

#include "platform/base/thread_annotations.h"
#include "platform/snmpsvc/extension_agent.h"
#include "platform/snmpsvc/mib_view.h"
#include "platform/snmpsvc/trap_config.h"

namespace snmpsvc {

// The service calls an agent from two threads (traps, and the agent port's
// queries); the agent's entry points are called one at a time, as an agent
// written for the service may expect.
class ExtensionAgent : public MibView {
 public:
  // Loads the library (its undefined symbols bound at once) and calls its
  // SnmpExtensionInit. nullptr after one log line when the library does not
  // load, lacks SnmpExtensionInit or SnmpExtensionTrap, or its init fails;
  // the library is unloaded again then.
  static std::unique_ptr<ExtensionAgent> Load(const AgentRegistration& registration, DWORD uptime_reference);

  // Unloads the library; nothing more is called on the agent.
  ~ExtensionAgent() override;
  ExtensionAgent(const ExtensionAgent&) = delete;
  ExtensionAgent& operator=(const ExtensionAgent&) = delete;

  const std::string& path() const { return path_; }
  // Whether the agent answers queries: it exports SnmpExtensionQuery and
  // gave a view of at least one sub-identifier.
  bool answers_queries() const { return query_ != nullptr && view_.idLength > 0; }
  // The agent's trap event (the agent's), nullptr when it gives no traps.
  HANDLE trap_event() const { return trap_event_; }

  // One call of the agent's SnmpExtensionTrap. On TRUE the variable list is
  // the caller's; the enterprise stays the agent's.
  BOOL Trap(AsnObjectIdentifier* enterprise, AsnInteger32* generic, AsnInteger32* specific, AsnTimeticks* time_stamp,
            SnmpVarBindList* variables) const {
    sentravo::MutexLock lock(calls_);
    return trap_(enterprise, generic, specific, time_stamp, variables);
  }

  // The view the agent gave at its initialisation (a copy of the service's).
  const AsnObjectIdentifier& view() const override { return view_; }
  const std::string& name() const override { return path_; }
  // One call of the agent's SnmpExtensionQuery. REQUIRES: answers_queries().
  BOOL Query(BYTE request_type, SnmpVarBindList* variables, AsnInteger32* error_status,
             AsnInteger32* error_index) override {
    sentravo::MutexLock lock(calls_);
    return query_(request_type, variables, error_status, error_index);
  }

 private:
  ExtensionAgent(std::string path, void* library, PFNSNMPEXTENSIONTRAP trap, PFNSNMPEXTENSIONQUERY query,
                 HANDLE trap_event, AsnObjectIdentifier view)
      : path_(std::move(path)), library_(library), trap_(trap), query_(query), trap_event_(trap_event), view_(view) {}

  const std::string path_;
  void* const library_;
  const PFNSNMPEXTENSIONTRAP trap_;
  const PFNSNMPEXTENSIONQUERY query_;  // nullptr: the agent answers no queries
  const HANDLE trap_event_;
  AsnObjectIdentifier view_;  // ours, freed with the agent
  mutable sentravo::Mutex calls_;
};

}  // namespace snmpsvc
