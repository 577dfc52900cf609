// MapSync: keeps two per-node fields of the console's object database in step
// with the suite, and re-issues the formatted traps into the console's event
// stream under the alerting machine's own address.
//
//  - "IsZorvAlertEnabled" becomes true for a node whose machine answers over
//    DMI with the network card component; the card then gets this station's
//    address as its alert target address (group 73, attribute 3).
//  - "Zorv Device Status" takes the status of the node's latest alert, from
//    the PET event severity a formatted trap carries; the map painter's
//    window is told of each node changed (WM_STATUS_CHANGED), once per pass
//    of the loop. A formatted trap
//    without the severity binding (the receiver's one-binding form) leaves
//    the status as it is.
//
// The process manager starts and stops it; "MapSync -fields" deletes both
// fields and ends. It logs to MapSync.log. One thread: the trap callback runs
// inside OVsnmpRead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/console/ovsnmp.h"
#include "platform/console/ovw.h"

namespace mapsync {

inline constexpr const char* kAlertEnabledField = "IsZorvAlertEnabled";
inline constexpr const char* kDeviceStatusField = "Zorv Device Status";
inline constexpr const char* kPainterWindowClass = "MapPainterAppClass";
inline constexpr unsigned int kStatusChangedMessage = 0x0400 + 2;  // WM_USER + 2

// The device status of a formatted trap: from the first byte of its 12th
// binding's value (the PET event severity); 1 when there are fewer than 12
// bindings, the 12th is empty, or the byte is not in the table.
int DeviceStatusFromSeverity(unsigned char severity);
int DeviceStatusOfTrap(const OVsnmpPdu* pdu);

// A binding's value as text, read by its length (values are not terminated).
std::string BindingText(const OVsnmpVarBind* binding);
// The n-th binding (1 for the first), nullptr when there are fewer.
const OVsnmpVarBind* Binding(const OVsnmpPdu* pdu, int n);

// The agent address to re-issue a formatted trap under (network order): the
// dotted IPv4 address of the first binding when it holds one (TrapRelay's
// traps); otherwise the trap's own agent address (the card's address, which
// the receiver's one-binding traps carry).
std::uint32_t ReissueAgentAddress(const OVsnmpPdu* pdu);

// The node name logged for a selection name that holds "REMOVED": what
// follows "REMOVED" and one further character (when there is one).
std::string RemovedNodeName(const std::string& selection_name);

// Whether a first argument asks for field deletion mode: its text after the
// first character equals "fields", case aside.
bool IsFieldDeletionArgument(const char* argument);

// The process manager's failure-table reply: sent while no ready reply has
// gone; after it, only logged (the manager keeps the first reply).
void ReplyFailure(const char* text);
// The ready reply; later failure replies are only logged.
void ReplyReady();
// Forgets the replies sent (for tests).
void ResetReplies();

// The station's host name, whose first IPv4 address goes into the cards.
void SetStationHostName(const std::string& name);

// The node alert check: connects to the host over DMI and, when its machine
// has the card component, sets "IsZorvAlertEnabled" true on the object and
// writes the station's address into the card.
void CheckNodeAlerting(const char* host_name, OVwObjectId object);

// Sets the node's "Zorv Device Status" and tells the map painter's window.
// Within a pass (BeginPass .. EndPass) the window is told once the pass's
// writes are committed, once per node however many traps of it came.
void UpdateDeviceStatus(const char* node_name, int value);

// A pass of the loop: the statuses the traps from BeginPass to EndPass gave
// are written at EndPass, in their order, in one write of the object
// database, and the window then hears of each node changed once. When the write fails (a full disk, a
// database another program holds locked too long) it is logged and the
// pass's statuses are written again at the next pass, the latest of each
// node, no sooner than kRetryStatusMs later. Outside a pass each status is
// written and told at once.
inline constexpr std::uint64_t kRetryStatusMs = 1000;
void BeginPass();
void EndPass();
// Statuses waiting to be written again after a failed write.
std::size_t StatusesToRetry();

// Tells the first window of class "MapPainterAppClass" of the change (wParam
// the object ID); nothing when there is none.
void NotifyStatusChanged(OVwObjectId object);

// The callback of both event sessions (callback data: the station host name,
// not used). Releases every PDU itself unless the session's free bit is set.
void TrapCallback(int type, OVsnmpSession* session, OVsnmpPdu* pdu, void* data);

// The product trap session the callback re-issues through; nullptr when it is
// closed. After a failed re-issue (logged) ProductSessionFailed() turns true
// and the loop opens the session again (ReopenProductSession); the traps
// after it are handled as ever.
void SetProductSession(OVsnmpSession* session);
OVsnmpSession* ProductSession();
bool ProductSessionFailed();

// Opening the product session again after a failed re-issue: at once, then
// kReopenFirstDelayMs later, doubling, kReopenAttempts times in all; each
// failed attempt is logged. When every attempt failed MapSync ends as it
// does when it cannot open the session at start.
inline constexpr int kReopenAttempts = 6;
inline constexpr std::uint64_t kReopenFirstDelayMs = 100;
enum class Reopen { kOpen, kWaiting, kGaveUp };
struct ReopenState {
  int attempts = 0;
  std::uint64_t next_ms = 0;  // the next attempt is due then (MonotonicMs)
};
// One step at time now_ms: closes a failed session, and opens it again
// (entity and filter as at start) when an attempt is due. kOpen when the
// session is open, kWaiting until the next attempt, kGaveUp after the last.
Reopen ReopenProductSession(const std::string& entity, const std::string& filter, ReopenState* reopen,
                            std::uint64_t now_ms);

// The whole program: start-up, field deletion mode or the event loop. Returns
// the exit code.
int Run(int argc, char** argv);

}  // namespace mapsync
