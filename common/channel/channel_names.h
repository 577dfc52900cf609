// The forwarding channel between the heartbeat monitor (writer, in the
// receiver's process) and TrapRelay (reader, in the SNMP service's process),
// with the acknowledgement that keeps every record.
//
// Objects:
//   "ZorvTrapInfo"    shared memory, one ChannelTrapInfo (794 bytes); created
//                     by the receiver while it listens.
//   "ZorvIssueTrap"   auto-reset event, created by TrapRelay when the SNMP
//                     service initialises it: "a record is waiting".
//   "ZorvTrapCopied"  auto-reset event, created by TrapRelay beside
//                     "ZorvIssueTrap", initially not signalled: "the record
//                     has been copied; the memory may be written again".
//
// Without the acknowledgement a record written before TrapRelay copied the
// previous one replaced it, and a heartbeat event was lost. With it:
//
// Reader (TrapRelay), for each signal of "ZorvIssueTrap": open and map the
// shared memory, copy the 794 bytes, set "ZorvTrapCopied" at once, then build
// the trap from its copy. When the memory cannot be opened or mapped nothing
// was copied and nothing is acknowledged.
//
// Writer, for each record, with the handles of one piece of work:
//   1. Open "ZorvIssueTrap" (EVENT_MODIFY_STATE), "ZorvTrapCopied"
//      (SYNCHRONIZE) and the shared memory (FILE_MAP_WRITE).
//   2. Write the record into the memory.
//   3. Take away a stale acknowledgement: WaitForSingleObject(copied, 0).
//      Nothing can acknowledge this record before step 4, so a signal seen
//      now belongs to an earlier record whose wait ran out.
//   4. Set "ZorvIssueTrap".
//   5. Wait for "ZorvTrapCopied" for at most kTrapCopiedTimeoutMs. Only then
//      (acknowledged or timed out) may the next record be written.
//   6. Unmap and close everything.
// An acknowledgement arrives within milliseconds while the SNMP service runs
// with TrapRelay loaded. A wait that runs out means the service stopped or
// died after step 1, or is stuck: the writer takes its signal back
// (ResetEvent), logs it, and counts the record as not sent, so that its
// event stays due and is raised again.
//
// TrapRelay creates both events or neither, and a service that dies lets go of
// both. When "ZorvIssueTrap" opens but "ZorvTrapCopied" does not, the service is
// between the two: starting, or dying with part of its objects already let go.
// A record signalled then may never be copied and nobody would acknowledge it,
// so the writer writes nothing, logs it, and the event stays due.
#pragma once

#include "common/trapinfo/trapinfo.h"
#include "platform/base/windef.h"

namespace sentravo {

// The acknowledgement event (see above); the other two names are
// kTrapInfoMapName and kIssueTrapEventName of trapinfo.h.
inline constexpr const char* kTrapCopiedEventName = "ZorvTrapCopied";

// How long a writer waits for the acknowledgement of one record. It waits
// while holding its node-table lock, so the bound is short; the SNMP service
// copies a record as soon as the signal reaches it.
inline constexpr DWORD kTrapCopiedTimeoutMs = 2000;

}  // namespace sentravo
