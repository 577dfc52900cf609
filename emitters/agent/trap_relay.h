// TrapRelay's state and the work of its three entry points: it owns the
// forwarding channel's events and turns each record a writer leaves in the
// channel into one formatted trap for the SNMP service.
#pragma once

#include "common/pet/pet_constants.h"
#include "common/trapinfo/trapinfo.h"
#include "platform/base/windef.h"
#include "platform/snmp/snmp.h"

namespace sentravo::traprelay {

// One agent. The library keeps one for as long as it is loaded; tests make
// their own. Log lines go to the module's log (OpenLog), which the owner
// opens. Not thread-safe: the SNMP service never calls Trap twice at once.
class TrapRelay {
 public:
  TrapRelay();
  // Closes the channel's events.
  ~TrapRelay();
  TrapRelay(const TrapRelay&) = delete;
  TrapRelay& operator=(const TrapRelay&) = delete;

  // Creates the events "ZorvIssueTrap" and "ZorvTrapCopied" (auto-reset, not
  // signalled) and returns the first as the trap event and the product
  // enterprise OID as the supported view (both stay this object's). FALSE,
  // after the log line "TrapRelay : Cannot create Event object.", when
  // either cannot be created. A second call hands out the same event again.
  BOOL Init(DWORD uptime_reference, HANDLE* trap_event, AsnObjectIdentifier* supported_view);

  // Serves no variables: TRUE, with nothing changed.
  BOOL Query(BYTE request_type, SnmpVarBindList* variables, AsnInteger32* error_status, AsnInteger32* error_index);

  // The trap of one signal. The first call after a signal copies the record
  // out of "ZorvTrapInfo", acknowledges the copy on "ZorvTrapCopied" and
  // returns TRUE with the trap: the product enterprise OID (this object's),
  // generic and specific numbers of the record, the tick count as time
  // stamp, and the 21 variables (or, for a pass-through record, the PET
  // enterprise and the PET record as one variable). The variable list is the
  // caller's to free. The next call returns FALSE, ending the signal.
  // When the shared memory cannot be opened or mapped: one log line with the
  // system error code, FALSE, and the next signal is handled afresh.
  BOOL Trap(AsnObjectIdentifier* enterprise, AsnInteger32* generic, AsnInteger32* specific, AsnTimeticks* time_stamp,
            SnmpVarBindList* variables);

 private:
  // Copies the record out of the channel and acknowledges it; false after
  // the log line when the memory cannot be opened or mapped.
  bool CopyRecord();
  void CloseEvents();

  bool pending_ = false;           // a signal's trap has been given
  ChannelTrapInfo record_{};       // the copy the trap is built from
  HANDLE issue_event_ = nullptr;   // "ZorvIssueTrap"
  HANDLE copied_event_ = nullptr;  // "ZorvTrapCopied"
  // Identifiers handed out as the view and the enterprises; they must live
  // as long as the agent.
  UINT product_ids_[kProductEnterpriseOidLength];
  UINT pet_ids_[kPetEnterpriseOidLength];
};

}  // namespace sentravo::traprelay
