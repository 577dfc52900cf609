// The heartbeat monitor's way out: a made-up heartbeat event is decoded and
// written as one ChannelTrapInfo into the forwarding channel, from which
// TrapRelay, in the SNMP service, sends it as a formatted trap.
//
// The channel's objects are opened anew for each record and closed after it.
// Every record is kept: after signalling "ZorvIssueTrap" the writer waits for
// TrapRelay's "ZorvTrapCopied" (see common/channel/channel_names.h) before it
// lets the next record be written. A bounded wait that runs out is logged and
// the record counts as not sent, so its event stays due.
//
// The kernel-object calls are left to the program that hosts the monitor
// (whoever links this library links the kernel-object layer).
#pragma once

#include "common/pettrap/pet_trap.h"
#include "common/trapinfo/trapinfo.h"
#include "platform/base/windef.h"

namespace pulsewatch {

// Writes the decoded event into the record field by field, in the order the
// receiver's writers have always kept: numbers, address, category, event
// text, PET event record area, source, extra, and the event text replaced by
// a non-empty extra text; pass-through flag 0.
void FillChannelTrapInfo(const sentravo::PetTrap& trap, const DecodedPetEvent& decoded,
                         sentravo::ChannelTrapInfo* record);

class ChannelForwarder : public sentravo::TrapForwarder {
 public:
  // ack_timeout_ms: how long to wait for TrapRelay's copy of one record.
  explicit ChannelForwarder(DWORD ack_timeout_ms);
  ~ChannelForwarder() override;
  ChannelForwarder(const ChannelForwarder&) = delete;
  ChannelForwarder& operator=(const ChannelForwarder&) = delete;

  // Opens the channel: "ZorvIssueTrap" with the right to set it, the shared
  // memory "ZorvTrapInfo" for writing with a view of one record, and (when
  // TrapRelay offers it) "ZorvTrapCopied" to wait on. Returns 1, or 0 after
  // one log line naming what is missing; nothing stays open then.
  int TrapInit();

  // Opens the channel, decodes the trap and writes it, signals TrapRelay and
  // waits for its copy, closes the channel. Returns 1 and releases the
  // trap's parts when the record went out; 0 when the channel is not there
  // (TrapInit has logged), when TrapRelay has its signal event but not its
  // acknowledgement (starting or stopping: logged, nothing written), when
  // TrapRelay did not copy the record in time (logged; the signal is taken
  // back), or when the trap is invalid (the decoder has logged). On 0 the
  // caller keeps the event due and raises it again later. A failed signal
  // is logged and the record still counts as written.
  int ParseAndSend(sentravo::PetTrap& trap) override;

 private:
  void CloseChannel();

  const DWORD ack_timeout_ms_;
  HANDLE issue_event_ = nullptr;
  HANDLE copied_event_ = nullptr;
  HANDLE mapping_ = nullptr;
  void* view_ = nullptr;
};

}  // namespace pulsewatch
