#include "heartbeat/channel/channel_forwarder.h"

#include <optional>

#include "common/channel/channel_names.h"
#include "common/log/log.h"
#include "platform/kobj/kobj.h"

namespace pulsewatch {

void FillChannelTrapInfo(const sentravo::PetTrap& trap, const DecodedPetEvent& decoded,
                         sentravo::ChannelTrapInfo* record) {
  record->generic = trap.generic();
  record->specific = decoded.formatted_specific;
  sentravo::CopyTextField(record->agent_address, trap.agent_address().c_str());
  sentravo::CopyTextField(record->category, decoded.category);
  sentravo::CopyTextField(record->event, decoded.event);
  std::optional<std::uint8_t> severity;
  if (decoded.severity_override != 0) severity = static_cast<std::uint8_t>(decoded.severity_override);
  sentravo::FillPetRecordArea(record->pet_record, trap.PetRecordBytes(), severity);
  sentravo::CopyTextField(record->source, decoded.source);
  sentravo::CopyTextField(record->extra, decoded.extra);
  if (decoded.extra[0] != '\0') sentravo::CopyTextField(record->event, decoded.extra);
  record->pass_through = 0;
}

ChannelForwarder::ChannelForwarder(DWORD ack_timeout_ms) : ack_timeout_ms_(ack_timeout_ms) {}

ChannelForwarder::~ChannelForwarder() { CloseChannel(); }

int ChannelForwarder::TrapInit() {
  CloseChannel();
  issue_event_ = OpenEventA(EVENT_MODIFY_STATE, FALSE, sentravo::kIssueTrapEventName);
  if (issue_event_ == nullptr) {
    WriteLog("IAlertIntake : Error  <TrapInit> : OpenEvent - The extension agent dll not loaded");
    return 0;
  }
  mapping_ = OpenFileMappingA(FILE_MAP_WRITE, TRUE, sentravo::kTrapInfoMapName);
  if (mapping_ == nullptr) {
    WriteLog("IAlertIntake : Error <TrapInit> : Couldnt open file map TRAP_INFO_MAP");
    CloseChannel();
    return 0;
  }
  view_ = MapViewOfFile(mapping_, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(sentravo::ChannelTrapInfo));
  if (view_ == nullptr) {
    WriteLog("IAlertIntake : Error <TrapInit> : MapViewOfFile failed");
    CloseChannel();
    return 0;
  }
  copied_event_ = OpenEventA(SYNCHRONIZE, FALSE, sentravo::kTrapCopiedEventName);
  return 1;
}

int ChannelForwarder::ParseAndSend(sentravo::PetTrap& trap) {
  if (TrapInit() == 0) return 0;
  // TrapRelay makes its two events together and they go together. Only one of
  // them there means the SNMP service is starting, or is dying and letting go
  // of its objects: a record signalled now may never be copied, and without
  // the acknowledgement nobody would know. It is not written; the event stays
  // due and the next check or heartbeat raises it again.
  if (copied_event_ == nullptr) {
    WriteLog(
        "PulseWatch : TrapRelay cannot acknowledge the event for %s (the SNMP service is starting or "
        "stopping); it stays due",
        trap.agent_address().c_str());
    CloseChannel();
    return 0;
  }
  DecodedPetEvent decoded{};
  if (!trap.Decode(&decoded)) {
    CloseChannel();
    return 0;
  }
  FillChannelTrapInfo(trap, decoded, static_cast<sentravo::ChannelTrapInfo*>(view_));
  // Nothing can acknowledge this record before it is signalled: a signal
  // seen now belongs to an earlier record whose wait ran out.
  WaitForSingleObject(copied_event_, 0);
  if (!SetEvent(issue_event_)) {
    WriteLog("IAlertIntake : Error <ParseAndSend> : SetEvent Failed");
  } else if (WaitForSingleObject(copied_event_, ack_timeout_ms_) != WAIT_OBJECT_0) {
    // The SNMP service went away (or is stuck) after the channel was opened:
    // the record never left. The signal is taken back, so that a service
    // that wakes later does not send it as well, and the event stays due.
    ResetEvent(issue_event_);
    WriteLog("PulseWatch : TrapRelay did not copy the event for %s within %u ms; it stays due",
             trap.agent_address().c_str(), static_cast<unsigned>(ack_timeout_ms_));
    CloseChannel();
    return 0;
  }
  CloseChannel();
  trap.Release();
  return 1;
}

void ChannelForwarder::CloseChannel() {
  if (view_ != nullptr) UnmapViewOfFile(view_);
  if (mapping_ != nullptr) CloseHandle(mapping_);
  if (issue_event_ != nullptr) CloseHandle(issue_event_);
  if (copied_event_ != nullptr) CloseHandle(copied_event_);
  view_ = nullptr;
  mapping_ = nullptr;
  issue_event_ = nullptr;
  copied_event_ = nullptr;
}

}  // namespace pulsewatch
