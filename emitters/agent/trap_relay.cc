/*
 * Relays trap records from a writer process to the SNMP service through two named events and a
 * named shared-memory record. Init creates both events and gives the issue event to the service.
 * When a writer signals that event, the service calls Trap, which copies the record, signals the
 * copied event so the writer may reuse the memory, and fills in the trap. pending_ makes Trap
 * alternate between giving one trap and returning FALSE, which ends that signal.
 */
#include "emitters/agent/trap_relay.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "common/channel/channel_names.h"
#include "common/log/log.h"
#include "emitters/agent/trap_variables.h"
#include "platform/kobj/kobj.h"

namespace sentravo::traprelay {

TrapRelay::TrapRelay() {
  // The OIDs are copied into members so that the identifiers handed out by Init and Trap point at
  // memory this object owns.
  std::copy(std::begin(kProductEnterpriseOid), std::end(kProductEnterpriseOid), product_ids_);
  std::copy(std::begin(kPetEnterpriseOid), std::end(kPetEnterpriseOid), pet_ids_);
}

TrapRelay::~TrapRelay() { CloseEvents(); }

void TrapRelay::CloseEvents() {
  if (issue_event_ != nullptr) CloseHandle(issue_event_);
  if (copied_event_ != nullptr) CloseHandle(copied_event_);
  // The handles are nulled so that the destructor, after a failed Init or another call, closes
  // nothing twice.
  issue_event_ = copied_event_ = nullptr;
}

BOOL TrapRelay::Init(DWORD /*uptime_reference*/, HANDLE* trap_event, AsnObjectIdentifier* supported_view) {
  if (issue_event_ == nullptr) {
    // Inheritable, as the writer's process opens them by name anyway.
    SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    issue_event_ = CreateEventA(&security, FALSE, FALSE, kIssueTrapEventName);
    // The copied event is created only when the issue event was. If either one is missing,
    // CloseEvents drops the one that exists and Init fails.
    if (issue_event_ != nullptr) copied_event_ = CreateEventA(&security, FALSE, FALSE, kTrapCopiedEventName);
    if (copied_event_ == nullptr) {
      CloseEvents();
      WriteLog("TrapRelay : Cannot create Event object.");
      return FALSE;
    }
  }
  *trap_event = issue_event_;
  *supported_view = {kProductEnterpriseOidLength, product_ids_};
  return TRUE;
}

BOOL TrapRelay::Query(BYTE /*request_type*/, SnmpVarBindList* /*variables*/, AsnInteger32* /*error_status*/,
                      AsnInteger32* /*error_index*/) {
  return TRUE;
}

bool TrapRelay::CopyRecord() {
  HANDLE mapping = OpenFileMappingA(FILE_MAP_READ, TRUE, kTrapInfoMapName);
  if (mapping == nullptr) {
    WriteLog("TrapRelay : OpenFileMapping returned %d", static_cast<int>(GetLastError()));
    return false;
  }
  const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, sizeof(ChannelTrapInfo));
  if (view == nullptr) {
    WriteLog("TrapRelay : MapViewOfFile returned %d", static_cast<int>(GetLastError()));
    CloseHandle(mapping);
    return false;
  }
  std::memcpy(&record_, view, sizeof record_);
  // The writer may fill the memory again from here on.
  SetEvent(copied_event_);
  UnmapViewOfFile(view);
  CloseHandle(mapping);
  return true;
}

BOOL TrapRelay::Trap(AsnObjectIdentifier* enterprise, AsnInteger32* generic, AsnInteger32* specific,
                     AsnTimeticks* time_stamp, SnmpVarBindList* variables) {
  if (pending_) {
    pending_ = false;
    return FALSE;
  }
  pending_ = true;
  if (!CopyRecord()) {
    // Clearing pending_ makes the next signal start with a fresh copy rather than with the ending
    // FALSE.
    pending_ = false;
    return FALSE;
  }

  *enterprise = {kProductEnterpriseOidLength, product_ids_};
  *generic = record_.generic;
  *specific = record_.specific;
  *time_stamp = GetTickCount();
  if (record_.pass_through == 0) {
    BuildFormattedVariables(record_, variables);
  } else {
    *enterprise = {kPetEnterpriseOidLength, pet_ids_};
    BuildPassThroughVariables(record_, variables);
  }
  return TRUE;
}

}  // namespace sentravo::traprelay
