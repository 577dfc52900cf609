// The DMI access layer: the one place through which the suite reaches the
// network card's DMI component on a monitored machine. It probes a machine
// with an ICMP echo, connects to the machine's DMI service provider, finds a
// component by name, reads and writes one attribute, converts between DMI
// values and plain integers or texts, and names DMI status codes for reports.
//
// Every call is synchronous. The layer neither logs nor retries: each status
// reaches the caller unchanged. A DmiConnection is used by one thread only.
#pragma once

#include <string>

#include "platform/base/windef.h"
#include "platform/dmi/dmiclient.h"

// What every caller connects with.
inline constexpr const char* kDmiRpcKind = "dce";
inline constexpr const char* kDmiProtocolSequence = "ncacn_ip_tcp";

// The connection to one machine's DMI service provider. Make one zeroed for
// each piece of work; it closes itself when it goes away. Connected to one
// machine at a time: call CloseConnection before connecting to another.
struct DmiConnection {
  DmiHandle handle = 0;                // the management handle; 0 while not connected
  DmiMemoryContext memoryContext = 0;  // handed to every release call (always 0 here)

  DmiConnection() = default;
  ~DmiConnection();
  DmiConnection(const DmiConnection&) = delete;
  DmiConnection& operator=(const DmiConnection&) = delete;
};

// True when the machine at the dotted IPv4 address answered an ICMP echo
// request within one second. Host names are not looked up (false). Needs a
// raw socket: without the privilege for one, the answer is false.
bool fPingNode(const char* address);

// Connects to the provider of the machine at address (dotted or a host name,
// resolved by the client library) with the given RPC kind and protocol
// sequence. Returns the DMI status; on success connection.handle is set.
DmiStatus MakeRemoteConnection(DmiConnection& connection, const char* address, const char* rpc_kind,
                               const char* protocol_sequence);

// Unregisters the management handle when there is one; handle is 0 afterwards.
void CloseConnection(DmiConnection& connection);

// The id of the first component, in the provider's order, whose name equals
// name exactly (case counts). -1 when the listing failed (its status in
// *status) or when no component has that name (*status 0).
LONG GetComponentId(DmiConnection& connection, const char* name, DmiStatus* status);

// Reads one attribute. Returns the value, owned by the client library and
// given back with FreeAttributeValue, or nullptr when *status is not 0.
DmiDataUnion* GetAttributeValue(DmiConnection& connection, LONG component_id, DWORD group_id, DWORD attribute_id,
                                DmiStatus* status);

// Gives a value from GetAttributeValue back to the client library. Does
// nothing for nullptr.
void FreeAttributeValue(DmiConnection& connection, DmiDataUnion* value);

// By the value's type code: counter, gauge and integer (1, 3, 5) store the
// 32-bit value in *integer and return nullptr; octet and display strings (7,
// 8) return a pointer to the value's bytes (valid while the value is) and
// leave *integer alone; every other code, and a null value, returns nullptr
// and leaves *integer alone.
const BYTE* ExtractAttributeValue(const DmiDataUnion* value, LONG* integer);

// Builds a value of the given type code into *value (its type code is set
// first). input is a NUL-terminated text for the codes 1, 2, 3, 5, 6 and 8
// (count is not read), and count bytes for code 7 (an address as its 4 bytes
// in network order). Numbers are converted as atoi does: leading blanks, an
// optional sign, decimal digits up to the first other character, 0 when
// there are none (out-of-range values give the type's limit). Strings are
// made by the client library with the connection's memory context; release
// them with FreeBuiltValue. Returns false for any other type code, or when
// the library could not make the string (its status in *status, which is 0
// otherwise). A null input counts as an empty text or no bytes.
bool BuildAttributeValue(DmiConnection& connection, DWORD type_code, const void* input, DWORD count,
                         DmiDataUnion* value, DmiStatus* status);

// Releases the string or octet string inside a value made by
// BuildAttributeValue (nothing for numbers) and clears the pointer.
void FreeBuiltValue(DmiConnection& connection, DmiDataUnion* value);

// Writes one attribute (set mode 0, no key list). Returns the DMI status.
DmiStatus SetAttributeValue(DmiConnection& connection, LONG component_id, DWORD group_id, DWORD attribute_id,
                            const DmiDataUnion* value);

// The report text of a DMI status: the configuration tool's text for the
// known codes, "Unknown error (0x%08X)." for every other one.
std::string StatusText(DWORD status);

namespace dmiaccess {

// One status text of the configuration tool's string table.
struct StatusTextEntry {
  DWORD status;
  UINT string_id;
  const char* text;
};

// The known statuses, in ascending order of status and of string id (256 to
// 275). Their texts belong in the configuration tool's string table.
const StatusTextEntry* StatusTexts(std::size_t* count);

// String id of the text for statuses without a text of their own; its
// format's "%08X" is filled with the status.
inline constexpr UINT kUnknownErrorTextId = 276;
inline constexpr const char* kUnknownErrorFormat = "Unknown error (0x%08X).";

// The string id StatusText uses for a status (kUnknownErrorTextId for the
// unknown ones).
UINT StatusTextId(DWORD status);

}  // namespace dmiaccess
