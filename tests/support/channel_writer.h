// The writer's side of the forwarding channel, as the receiver and the
// heartbeat monitor hold it: the shared memory "ZorvTrapInfo" (created here,
// as the receiver creates it) and one record at a time written into it,
// signalled on "ZorvIssueTrap" and, with the acknowledgement, waited for on
// "ZorvTrapCopied".
#pragma once

#include <string>

#include "common/trapinfo/trapinfo.h"
#include "platform/base/windef.h"

namespace sentravo::testing {

// A heartbeat-lost record as the heartbeat monitor writes it for a node
// without stored PET data: generic 6, specific 24, the node's address,
// source "PulseWatch", severity 16 at position 26, everything else zero.
ChannelTrapInfo HeartbeatLostRecord(const std::string& node);

class ChannelWriter {
 public:
  // Creates the shared memory of `size` bytes (a ChannelTrapInfo unless a
  // test wants it short). ok() tells whether it worked.
  explicit ChannelWriter(DWORD size = sizeof(ChannelTrapInfo));
  ~ChannelWriter();
  ChannelWriter(const ChannelWriter&) = delete;
  ChannelWriter& operator=(const ChannelWriter&) = delete;

  bool ok() const { return mapping_ != nullptr; }

  // Writes the record and sets "ZorvIssueTrap" (which must exist: the agent
  // is initialised). False when a step fails.
  bool Write(const ChannelTrapInfo& record);

  // Writes as a writer that keeps every record: takes away a stale
  // acknowledgement, writes, signals and waits for "ZorvTrapCopied" for at
  // most timeout_ms. False when a step fails or no acknowledgement came.
  bool WriteAndWaitForCopy(const ChannelTrapInfo& record, DWORD timeout_ms);

 private:
  HANDLE mapping_ = nullptr;
  void* view_ = nullptr;
};

}  // namespace sentravo::testing
