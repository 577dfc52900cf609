// StationStats's entry points: the library's one agent lives from loading to
// unloading.
#include "platform/snmpsvc/extension_agent.h"

#include "emitters/statsagent/statistics_agent.h"

namespace {

// Built when the library is loaded, destroyed (its console thread stopped)
// when it is unloaded.
sentravo::statsagent::StatisticsAgent agent(sentravo::statsagent::StationReadings());

}  // namespace

BOOL SnmpExtensionInit(DWORD uptime_reference, HANDLE* trap_event, AsnObjectIdentifier* supported_view) {
  return agent.Init(uptime_reference, trap_event, supported_view);
}

BOOL SnmpExtensionQuery(BYTE request_type, SnmpVarBindList* variables, AsnInteger32* error_status,
                        AsnInteger32* error_index) {
  return agent.Query(request_type, variables, error_status, error_index);
}

BOOL SnmpExtensionTrap(AsnObjectIdentifier* /*enterprise*/, AsnInteger32* /*generic*/, AsnInteger32* /*specific*/,
                       AsnTimeticks* /*time_stamp*/, SnmpVarBindList* /*variables*/) {
  return agent.Trap();
}
