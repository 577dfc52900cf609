/*
 * Plays the writer's side of the trap channel in tests. It holds a named shared memory block for
 * the object's lifetime and copies one record at a time into it. On each call it opens named
 * events to signal the record and, optionally, to wait for the reader's copy. Those events must
 * already exist; without them both writes return false.
 */
#include "tests/support/channel_writer.h"

#include <cstring>

#include "common/channel/channel_names.h"
#include "platform/kobj/kobj.h"

namespace sentravo::testing {

// memset leaves every field not set below, padding included, at zero.
ChannelTrapInfo HeartbeatLostRecord(const std::string& node) {
  ChannelTrapInfo record;
  std::memset(&record, 0, sizeof record);
  record.generic = 6;
  record.specific = 24;
  CopyTextField(record.agent_address, node.c_str());
  CopyTextField(record.category, "Heartbeat");
  CopyTextField(record.source, "PulseWatch");
  CopyTextField(record.event, "Heartbeat Lost, Machine Down.");
  record.pet_record[kPetSeverityPosition] = 16;
  return record;
}

ChannelWriter::ChannelWriter(DWORD size) {
  // With INVALID_HANDLE_VALUE the mapping is backed by the paging file, and if a mapping of this
  // name already exists, that one is opened.
  mapping_ = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, kTrapInfoMapName);
  if (mapping_ == nullptr) return;
  view_ = MapViewOfFile(mapping_, FILE_MAP_WRITE, 0, 0, size);
  if (view_ == nullptr) {
    CloseHandle(mapping_);
    mapping_ = nullptr;
  }
}

ChannelWriter::~ChannelWriter() {
  if (view_ != nullptr) UnmapViewOfFile(view_);
  if (mapping_ != nullptr) CloseHandle(mapping_);
}

bool ChannelWriter::Write(const ChannelTrapInfo& record) {
  if (view_ == nullptr) return false;
  HANDLE issue = OpenEventA(EVENT_MODIFY_STATE, FALSE, kIssueTrapEventName);
  if (issue == nullptr) return false;
  // The record is in place before the event is set, so a reader woken by the event sees all of it.
  std::memcpy(view_, &record, sizeof record);
  bool set = SetEvent(issue) != FALSE;
  CloseHandle(issue);
  return set;
}

bool ChannelWriter::WriteAndWaitForCopy(const ChannelTrapInfo& record, DWORD timeout_ms) {
  if (view_ == nullptr) return false;
  HANDLE issue = OpenEventA(EVENT_MODIFY_STATE, FALSE, kIssueTrapEventName);
  HANDLE copied = OpenEventA(SYNCHRONIZE, FALSE, kTrapCopiedEventName);
  bool acknowledged = false;
  if (issue != nullptr && copied != nullptr) {
    std::memcpy(view_, &record, sizeof record);
    // A zero-timeout wait consumes an acknowledgement left set earlier (for an auto-reset event),
    // so the wait below succeeds only on the copy of this record.
    WaitForSingleObject(copied, 0);
    acknowledged = SetEvent(issue) != FALSE && WaitForSingleObject(copied, timeout_ms) == WAIT_OBJECT_0;
  }
  if (issue != nullptr) CloseHandle(issue);
  if (copied != nullptr) CloseHandle(copied);
  return acknowledged;
}

}  // namespace sentravo::testing
