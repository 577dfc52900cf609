// TrapRelay's entry points. The library's one agent lives from loading to
// unloading, and its log "TrapRelay.log" with it.
#include "platform/snmpsvc/extension_agent.h"

#include "common/log/log.h"
#include "emitters/agent/trap_relay.h"

namespace {

struct Module {
  Module() { OpenLog("TrapRelay.log"); }
  ~Module() { CloseLog(); }
  sentravo::traprelay::TrapRelay relay;
};

// Built when the library is loaded, destroyed when it is unloaded.
Module module;

}  // namespace

BOOL SnmpExtensionInit(DWORD uptime_reference, HANDLE* trap_event, AsnObjectIdentifier* supported_view) {
  return module.relay.Init(uptime_reference, trap_event, supported_view);
}

BOOL SnmpExtensionQuery(BYTE request_type, SnmpVarBindList* variables, AsnInteger32* error_status,
                        AsnInteger32* error_index) {
  return module.relay.Query(request_type, variables, error_status, error_index);
}

BOOL SnmpExtensionTrap(AsnObjectIdentifier* enterprise, AsnInteger32* generic, AsnInteger32* specific,
                       AsnTimeticks* time_stamp, SnmpVarBindList* variables) {
  return module.relay.Trap(enterprise, generic, specific, time_stamp, variables);
}
