// The SNMP manager interface of the station, for programs that receive
// traps: a subscriber of the trap service that decodes each datagram and
// keeps the traps until the program asks for them.
//
// SnmpMgrTrapListen starts listening, in the background, for the whole
// process: it connects to the trap service and reconnects by itself when the
// service goes away and comes back. Traps wait in a bounded queue; when the
// program does not keep up, further traps are dropped and counted
// (mgmtapi::GetTrapStatistics), as are datagrams that are no SNMPv1 trap.
//
// Results are TRUE / FALSE with the reason in GetLastError.
#pragma once

#include <netinet/in.h>

#include <cstdint>

#include "platform/base/windef.h"
#include "platform/snmp/snmp.h"
#include "platform/snmpber/ber.h"

// Reasons of the manager interface's calls.
inline constexpr DWORD SNMP_MGMTAPI_TRAP_ERRORS = 42;   // listening could not be set up
inline constexpr DWORD SNMP_MGMTAPI_TRAP_DUPINIT = 43;  // the process listens already
inline constexpr DWORD SNMP_MGMTAPI_NOTRAPS = 44;       // no trap is waiting

// Starts listening and gives an event that is set whenever traps are
// waiting; it stays set until the caller resets it (ResetEvent) and belongs
// to the interface (the caller does not close it). A second call while
// listening fails with SNMP_MGMTAPI_TRAP_DUPINIT. Succeeds also while the
// trap service is not running; traps come once it is.
BOOL SnmpMgrTrapListen(HANDLE* available);

// Takes the oldest waiting trap. The caller owns what it gets: the
// enterprise (SnmpUtilOidFree), the agent address, four bytes whose stream
// is dynamic (SnmpUtilMemFree), and the variables (SnmpUtilVarBindListFree).
// FALSE with SNMP_MGMTAPI_NOTRAPS when none is waiting (the outputs are then
// left empty), ERROR_INVALID_PARAMETER for a missing output.
BOOL SnmpMgrGetTrap(AsnObjectIdentifier* enterprise, AsnNetworkAddress* agent_address, AsnInteger* generic,
                    AsnInteger* specific, AsnTimeticks* time_stamp, SnmpVarBindList* variables);

// The textual MIB form of an object identifier, each sub-identifier by its
// name where one is known along the path from the root and by its number
// from the first one that has none: 1.3.6.1.4.1.3183.1.1 gives
// ".iso.org.dod.internet.private.enterprises.3183.1.1". The caller frees the
// text with SnmpUtilMemFree. An empty identifier gives "".
BOOL SnmpMgrOidToStr(AsnObjectIdentifier* oid, LPSTR* text);

namespace mgmtapi {

// One trap as it came in, with its sender and community.
struct ReceivedTrap {
  in_addr sender{};
  std::uint16_t sender_port = 0;
  snmpber::TrapMessage message;
};

// Where every datagram the trap service received went, for this process.
struct TrapStatistics {
  std::uint64_t received = 0;          // datagrams the trap service handed to this process
  std::uint64_t undecodable = 0;       // of those, no SNMPv1 trap: skipped
  std::uint64_t queue_drops = 0;       // traps dropped here, the queue being full
  std::uint64_t delivered = 0;         // traps taken by the program
  std::uint64_t waiting = 0;           // traps in the queue now
  std::uint64_t service_drops = 0;     // datagrams the trap service dropped for this process
  std::uint64_t service_received = 0;  // datagrams the trap service had read from the port, as last told
  std::uint64_t port_drops = 0;        // datagrams the kernel dropped at the trap port, as last told
  std::uint64_t subscriptions = 0;     // connections made to the trap service
  bool subscribed = false;             // connected now
};

// As SnmpMgrGetTrap, with the sender and community. False when none is waiting.
bool GetTrap(ReceivedTrap* trap);

// As SnmpMgrTrapListen, for a program that takes its traps on the
// interface's own thread: whenever traps have been queued, taken(context) is
// called there before it reads on, and takes them with GetTrap. A trap that
// comes alone then wakes one thread rather than the interface's and the
// program's in turn. The event is set only for traps still waiting when
// taken returns. taken must not call StopTrapListen.
BOOL TrapListenOnItsThread(HANDLE* available, void (*taken)(void* context), void* context);

TrapStatistics GetTrapStatistics();

// Waits until the process is subscribed to the trap service (true) or ms
// milliseconds pass (false). False at once when not listening.
bool WaitForSubscription(DWORD ms);

// Reads what the trap service has sent so far and then stops reading: the
// connection is read until it holds nothing more or has ended, for at most
// ms, and its traps are queued (and handed to taken()) as ever. Nothing more
// is read after; the traps still waiting stay for GetTrap until
// StopTrapListen. Not from taken().
void TakeLastTraps(DWORD ms);

// Stops listening: the connection and the event are closed, waiting traps
// are discarded. Listening may then start again.
void StopTrapListen();

}  // namespace mgmtapi
