// The console's event stream, as its clients see it.
//
// The event daemon ovtrapd takes every SNMPv1 trap the station's trap
// service receives, and every event a client sends, keeps the latest ones
// in the console's database and hands each to every open event session
// whose filter matches. A session is a connection to ovtrapd over the
// socket console::EventSocket(); its descriptor goes into the caller's
// select set (OVsnmpGetRetryInfo) and OVsnmpRead runs the session's callback
// for every event that has arrived.
//
// Failures return NULL or a value below 0 and leave a code in OVsnmpErrno
// (one per thread, as errno) and a text in OVsnmpErrorMessage().
//
// Filters: a dotted enterprise object identifier with a leading dot, ".0.",
// then the specific numbers: a range "13-24" or a list "a,b,..." (one
// number is a list of one). ".1.3.6.1.4.1.3183.1.1.0.13-24" takes the
// events of enterprise 1.3.6.1.4.1.3183.1.1 with specific numbers 13 to 24.
// The generic number is not examined. A NULL or empty filter takes every
// event.
#pragma once

#include <sys/select.h>
#include <sys/time.h>

#include <cstdint>
#include <string>

// PDU types (the command of a PDU).
inline constexpr int OVSNMP_GET_REQ = 0xA0;
inline constexpr int OVSNMP_GETNEXT_REQ = 0xA1;
inline constexpr int OVSNMP_GET_RSP = 0xA2;
inline constexpr int OVSNMP_SET_REQ = 0xA3;
inline constexpr int OVSNMP_TRAP = 0xA4;  // SNMPv1 Trap-PDU: every event of the stream has it

// Value types of a variable binding: the SNMPv1 tags.
inline constexpr unsigned char OVSNMP_INTEGER = 0x02;
inline constexpr unsigned char OVSNMP_OCTETSTRING = 0x04;
inline constexpr unsigned char OVSNMP_NULL = 0x05;
inline constexpr unsigned char OVSNMP_OBJECTID = 0x06;
inline constexpr unsigned char OVSNMP_IPADDRESS = 0x40;
inline constexpr unsigned char OVSNMP_COUNTER = 0x41;
inline constexpr unsigned char OVSNMP_GAUGE = 0x42;
inline constexpr unsigned char OVSNMP_TIMETICKS = 0x43;
inline constexpr unsigned char OVSNMP_OPAQUE = 0x44;

// Codes in OVsnmpErrno.
inline constexpr int OVSNMP_ERR_NONE = 0;
inline constexpr int OVSNMP_ERR_BAD_ARGUMENT = 1;  // a missing or invalid argument
inline constexpr int OVSNMP_ERR_BAD_FILTER = 2;    // the filter is not of the form above
inline constexpr int OVSNMP_ERR_NO_DAEMON = 3;     // ovtrapd cannot be reached
inline constexpr int OVSNMP_ERR_IO = 4;            // the link to ovtrapd failed (errno says how)
inline constexpr int OVSNMP_ERR_BAD_PDU = 5;       // the PDU cannot be carried as an SNMPv1 trap
inline constexpr int OVSNMP_ERR_REFUSED = 6;       // ovtrapd refused the request (the text says why)
inline constexpr int OVSNMP_ERR_TIMEOUT = 7;       // ovtrapd did not answer in time
inline constexpr int OVSNMP_ERR_NO_MEMORY = 8;
inline constexpr int OVSNMP_ERR_CLOSED = 9;  // the session is not linked to ovtrapd now

// One variable binding. Values are bytes of val_len length, never NUL
// terminated: an OCTET STRING or Opaque its octets; INTEGER, Counter, Gauge
// and TimeTicks a 32-bit number in the machine's byte order (val_len 4, so
// the first byte of an INTEGER is its low-order byte); IpAddress its four
// bytes in network order; an OBJECT IDENTIFIER its sub-identifiers as
// 32-bit numbers (val_len = 4 * count); NULL no value (val.pointer NULL,
// val_len 0).
struct OVsnmpVarBind {
  OVsnmpVarBind* next;
  unsigned int* oid;  // the name
  unsigned int oid_length;
  unsigned char type;  // OVSNMP_INTEGER ...
  union {
    void* pointer;
    int* integer;
    unsigned int* unsigned32;
    unsigned char* string;
    unsigned int* oid;
  } val;
  unsigned int val_len;
};

// One event. Everything a PDU points at belongs to it and goes with
// OVsnmpFreePdu.
struct OVsnmpPdu {
  int command;  // PDU type: OVSNMP_TRAP
  unsigned int* enterprise;
  unsigned int enterprise_length;
  std::uint32_t agent_addr;  // IPv4, network order (as inet_addr gives it)
  int generic_type;          // 0..6; 6 = enterprise specific
  int specific_type;
  unsigned int time_stamp;  // the agent's TimeTicks
  OVsnmpVarBind* variables;
};

// The flags word's bit: set, the library frees the PDU after the callback
// has returned; clear, the callback owns the PDU and frees it with
// OVsnmpFreePdu. A new session has it SET.
inline constexpr unsigned int OVSNMP_FREE_PDU_AFTER_CALLBACK = 4;
// The flags word's bit: set, OVsnmpSend does not wait for ovtrapd to take
// the event (see OVsnmpSend).
inline constexpr unsigned int OVSNMP_SEND_NO_WAIT = 0x100;

struct OVsnmpSessionState;
struct OVsnmpSession;

// Runs inside OVsnmpRead for each event the session receives: (PDU type,
// session, PDU, callback data).
using OVsnmpCallback = void (*)(int type, OVsnmpSession* session, OVsnmpPdu* pdu, void* data);

struct OVsnmpSession {
  int sock_fd;                // the link to ovtrapd; -1 while it is down (OVsnmpDoRetry links again)
  unsigned int flags;         // OVSNMP_FREE_PDU_AFTER_CALLBACK
  std::uint64_t dropped;      // events ovtrapd dropped for this session because it did not read them in time
  OVsnmpSessionState* state;  // the library's
};

// Opens an event session. peer must be NULL (the local console's stream);
// entity names the client (ovtrapd's log and ovevents show it). NULL on
// failure: a bad filter (OVSNMP_ERR_BAD_FILTER, the text says what is
// wrong), ovtrapd not running (OVSNMP_ERR_NO_DAEMON), ...
OVsnmpSession* OVsnmpEventOpen(const char* peer, const char* entity, OVsnmpCallback callback, void* callback_data,
                               const char* filter);

// Adds the descriptor of every linked session to *readset, and returns the
// width to give select: one more than the highest descriptor in *readset
// (the caller's own included), at least 1; 0 when no session is open. When a
// session waits to be linked again, or holds events already read, *timeout
// (when not NULL) is lowered to the time until OVsnmpDoRetry or OVsnmpRead
// has work.
int OVsnmpGetRetryInfo(fd_set* readset, struct timeval* timeout);

// Reads what has arrived on the sessions whose descriptors are in *readset
// and runs their callbacks. Returns the number of events handed to
// callbacks, below 0 when no session is open.
int OVsnmpRead(fd_set* readset);

// Links again the sessions whose link to ovtrapd went down (at most once a
// second each). Returns 0.
int OVsnmpDoRetry();

// Enters a copy of pdu into the stream (the caller keeps pdu and frees it):
// ovtrapd stores it and hands it to every session whose filter matches it,
// this one included. Returns 0 once ovtrapd has taken it; below 0 fails
// (OVsnmpErrno says why). The session's events are not read while it waits:
// they stay on its descriptor for select and OVsnmpRead.
// A session with OVSNMP_SEND_NO_WAIT in its flags does not wait: 0 once the
// event is on its way to ovtrapd, which stores it with the events around it
// and hands it out in the order sent. A refusal comes back later and fails
// the session's next OVsnmpSend; a link that went down fails the send that
// finds it down.
int OVsnmpSend(OVsnmpSession* session, const OVsnmpPdu* pdu);

// Ends the session and frees it; events not yet read are dropped. Below 0
// for a session that is not open.
int OVsnmpClose(OVsnmpSession* session);

// Frees a PDU and everything it points at. NULL is ignored.
void OVsnmpFreePdu(OVsnmpPdu* pdu);

// Building PDUs: a new PDU of a type (NULL when memory is exhausted), a
// binding appended at the end (value copied; below 0 fails), a deep copy.
OVsnmpPdu* OVsnmpCreatePdu(int command);
int OVsnmpAddVarBind(OVsnmpPdu* pdu, const unsigned int* oid, unsigned int oid_length, unsigned char type,
                     const void* value, unsigned int val_len);
OVsnmpPdu* OVsnmpCopyPdu(const OVsnmpPdu* pdu);

// The code of the calling thread's last failure.
int* OVsnmpErrnoLocation();
#define OVsnmpErrno (*OVsnmpErrnoLocation())
// The text of the calling thread's last failure ("" after none).
const char* OVsnmpErrorMessage();

namespace console {

// The console's own events: enterprise 1.3.6.1.4.1.11.2.17.1, generic 6,
// with three bindings: 1 the announcing program's name, 2 the node's host
// name, 3 its object ID in decimal (all OCTET STRING).
inline constexpr unsigned int kConsoleEnterprise[] = {1, 3, 6, 1, 4, 1, 11, 2, 17, 1};
inline constexpr const char* kConsoleEnterpriseText = "1.3.6.1.4.1.11.2.17.1";
inline constexpr int kNodeAddedSpecific = 58785794;
inline constexpr int kNodeChangedSpecific = 58916864;
// The filter that takes both node events.
inline constexpr const char* kNodeEventFilter = ".1.3.6.1.4.1.11.2.17.1.0.58785794,58916864";

enum class NodeEvent { kAdded, kChanged };

// Enters the node event of a node that was added to the object database or
// changed there, from the program `source`. 0 when ovtrapd has taken it;
// below 0 fails (OVsnmpErrno, OVsnmpErrorMessage).
int AnnounceNode(NodeEvent kind, const std::string& host, unsigned int object_id, const char* source = "ovobj");

}  // namespace console
