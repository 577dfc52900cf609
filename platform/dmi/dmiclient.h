// The DMI client library: how a program of the station reads and writes the
// DMI components of a machine (the network card's alert settings, the
// inventory component) through that machine's DMI service provider.
//
// Link sentravo_dmiclient. Every call is synchronous, returns or hands back a
// DMI status (0 is success) and never throws. Calls may come from several
// threads; one management handle is meant for one thread at a time (calls on
// the same handle from two threads are serialised, not interleaved).
//
// Reaching a provider
// - A connection descriptor names one machine: RPC kind "dce" with protocol
//   "ncacn_ip_tcp" and a host (dotted address or name, resolved through the
//   station's hosts file first, then the system resolver), or RPC kind "local"
//   with an empty host and protocol: the station's own provider, at 127.0.0.1.
// - The provider listens on TCP, on the port of the service "zorv-dmi" in the
//   station's services file (kDmiServiceName; kDmiDefaultPort when no services
//   file names it).
// - A provider that cannot be reached, refuses the connection, does not
//   answer within the time-outs (DmiSetClientTimeouts) or drops the connection
//   gives kDmiProviderInactive (529). A handle keeps its connection between
//   calls; when the provider has closed it (it restarted, say), the call
//   connects once more before it gives up.
//
// Memory
// - Everything the library hands out (descriptors, lists, values, row data,
//   strings, requests, key-list copies) is given back with its release call.
//   Release calls take a memory context: 0 (the default context) or one made
//   by DmiMakeMemoryContext. Objects made with an explicit context (strings,
//   octet strings, requests, key-list copies, descriptors) are also released
//   all at once by DmiFreeMemoryContext. Replies of the Dmi* operations are
//   not tied to a context and may be released with any valid one.
// - Releasing a null pointer does nothing and succeeds. Releasing an object
//   the library did not hand out, or releasing one twice, is refused with
//   kDmiIllegalHandle and changes nothing.
//
// Request modes of the list and row operations: kDmiFirst (and 0) start at the
// given id (ids equal or above it, in id order); kDmiNext start after it;
// kDmiUnique gives only that id. maxCount 0 means no limit. So the whole list
// is (mode 0 or kDmiFirst, maxCount 0, starting id 0 or 1).
#pragma once

#include <cstdint>

// ---------------------------------------------------------------------------
// Basic types

using DmiStatus = std::uint32_t;
using DmiId = std::uint32_t;
using DmiHandle = std::uint32_t;         // management handle; 0 = none
using DmiMemoryContext = std::uint32_t;  // 0 = the default context
using DmiUnsigned = std::uint32_t;
using DmiBoolean = std::uint32_t;  // 0 false, anything else true

// ---------------------------------------------------------------------------
// Status codes

constexpr DmiStatus kDmiSuccess = 0;
constexpr DmiStatus kDmiMoreData = 1;  // reserved; this library returns 0 with a row
constexpr DmiStatus kDmiAttributeNotFound = 256;
constexpr DmiStatus kDmiValueExceedsMaxSize = 257;
constexpr DmiStatus kDmiComponentNotFound = 258;
constexpr DmiStatus kDmiEnumError = 259;
constexpr DmiStatus kDmiGroupNotFound = 260;
constexpr DmiStatus kDmiIllegalKeys = 261;
constexpr DmiStatus kDmiIllegalToSet = 262;
constexpr DmiStatus kDmiInstrumentationNotFound = 263;
constexpr DmiStatus kDmiIllegalToGet = 264;
constexpr DmiStatus kDmiRowNotFound = 266;
constexpr DmiStatus kDmiDirectInterfaceNotRegistered = 267;
constexpr DmiStatus kDmiDatabaseCorrupt = 268;
constexpr DmiStatus kDmiAttributeNotSupported = 269;
constexpr DmiStatus kDmiValueUnknown = 271;
constexpr DmiStatus kDmiIllegalHandle = 515;
constexpr DmiStatus kDmiOutOfMemory = 516;
constexpr DmiStatus kDmiIllegalParameter = 519;  // bad argument (null out pointer, unknown mode or kind)
constexpr DmiStatus kDmiUnknownCiRegistry = 521;
constexpr DmiStatus kDmiInsufficientPrivileges = 523;
constexpr DmiStatus kDmiFileError = 525;
constexpr DmiStatus kDmiProviderInactive = 529;  // "The service provider on the remote machine is inactive."
constexpr DmiStatus kDmiUnsupported = 65545;

// ---------------------------------------------------------------------------
// Codes of the DMI model

// Data type codes of a value and of an attribute.
constexpr std::uint32_t kDmiCounter = 1;
constexpr std::uint32_t kDmiCounter64 = 2;
constexpr std::uint32_t kDmiGauge = 3;
constexpr std::uint32_t kDmiInteger = 5;
constexpr std::uint32_t kDmiInteger64 = 6;
constexpr std::uint32_t kDmiOctetStringType = 7;
constexpr std::uint32_t kDmiDisplayString = 8;
constexpr std::uint32_t kDmiDate = 11;

// Access modes of an attribute.
constexpr std::uint32_t kDmiReadOnly = 1;
constexpr std::uint32_t kDmiReadWrite = 2;
constexpr std::uint32_t kDmiWriteOnly = 3;
constexpr std::uint32_t kDmiUnsupportedAccess = 4;

// Storage of an attribute: 0 common, any other value specific.
constexpr std::uint32_t kDmiCommon = 0;
constexpr std::uint32_t kDmiSpecific = 1;

// Request modes.
constexpr std::uint32_t kDmiFirst = 1;
constexpr std::uint32_t kDmiNext = 2;
constexpr std::uint32_t kDmiUnique = 3;

// Set modes of DmiSetAttribute: kDmiSet writes; kDmiReserve checks that the
// write would be accepted and writes nothing; kDmiRelease does nothing.
constexpr std::uint32_t kDmiSet = 0;
constexpr std::uint32_t kDmiReserve = 1;
constexpr std::uint32_t kDmiRelease = 2;

// Where the provider listens.
inline constexpr const char* kDmiServiceName = "zorv-dmi";  // tcp
constexpr int kDmiDefaultPort = 5710;

// ---------------------------------------------------------------------------
// Values

// A DMI string: size counts the bytes of body including one terminating NUL
// (so the text is the first size - 1 bytes; body[size - 1] is 0).
struct DmiString {
  DmiUnsigned size;
  char* body;
};

// An octet string: size bytes at body (the library adds a NUL after them
// that size does not count).
struct DmiOctetString {
  DmiUnsigned size;
  std::uint8_t* body;
};

// A DMI date: 25 characters "yyyymmddHHMMSS.uuuuuu+ooo" ('*' where unknown),
// NUL-padded.
struct DmiTimestamp {
  char text[28];
};

// The DMI data union: the type code, then the value it selects.
//   1, 3, 5: integer (32 bits)       2, 6: integer64
//   7: octets                        8: str
//   11: date
struct DmiDataUnion {
  std::uint32_t type;
  union {
    std::int32_t integer;
    std::int64_t integer64;
    DmiString* str;
    DmiOctetString* octets;
    DmiTimestamp date;
  } value;
};

// One attribute value of a row (and one key value of a key list).
struct DmiAttributeData {
  DmiId id;
  DmiDataUnion data;
};

struct DmiAttributeValues {
  DmiUnsigned size;
  DmiAttributeData* list;
};

struct DmiAttributeIds {
  DmiUnsigned size;
  DmiId* list;
};

// ---------------------------------------------------------------------------
// Replies of the list operations. Strings not asked for (pragma, description)
// are null.

struct DmiComponentInfo {
  DmiId id;
  DmiString* name;
  DmiString* pragma;
  DmiString* description;
  DmiBoolean exactMatch;  // the class string matched a group class whole
};

struct DmiComponentList {
  DmiUnsigned size;
  DmiComponentInfo* list;
};

struct DmiGroupInfo {
  DmiId id;
  DmiString* name;
  DmiString* pragma;
  DmiString* className;
  DmiString* description;
  DmiAttributeIds* keyList;  // null for a plain group; the key attribute ids of a table
};

struct DmiGroupList {
  DmiUnsigned size;
  DmiGroupInfo* list;
};

struct DmiEnumInfo {
  DmiString* name;
  std::int32_t value;
};

struct DmiEnumList {
  DmiUnsigned size;
  DmiEnumInfo* list;
};

struct DmiAttributeInfo {
  DmiId id;
  DmiString* name;
  DmiString* pragma;
  DmiString* description;
  std::uint32_t storage;  // kDmiCommon or kDmiSpecific
  std::uint32_t access;   // kDmiReadOnly ... kDmiUnsupportedAccess
  std::uint32_t type;     // data type code
  DmiUnsigned maxSize;    // declared maximum size of a string or octet string; else 0
  DmiEnumList* enumList;  // null when the attribute is not enumerated
};

struct DmiAttributeList {
  DmiUnsigned size;
  DmiAttributeInfo* list;
};

// ---------------------------------------------------------------------------
// Rows

// One row request. requestMode: kDmiFirst gives the first row of the group
// (keyList not read), kDmiNext the row after the one whose key values are
// keyList, kDmiUnique the row whose key values are keyList. ids null means
// all attributes of the row; else only those ids.
struct DmiRowRequest {
  DmiId compId;
  DmiId groupId;
  std::uint32_t requestMode;
  DmiAttributeValues* keyList;
  DmiAttributeIds* ids;
};

struct DmiMultiRowRequest {
  DmiUnsigned size;
  DmiRowRequest* list;
};

// One row read. For a plain group (no keys) the one "row" is the group's
// attribute values and keyList is null.
struct DmiRowData {
  DmiId compId;
  DmiId groupId;
  DmiString* className;
  DmiAttributeValues* keyList;  // the row's key values
  DmiAttributeValues* values;   // the values asked for, in attribute id order
};

struct DmiMultiRowData {
  DmiUnsigned size;
  DmiRowData* list;
};

// An opaque connection descriptor (one machine's provider).
struct DmiConnectionDescriptor;

// ---------------------------------------------------------------------------
// Connection and registration

// Makes a descriptor. rpc "dce" needs protocol "ncacn_ip_tcp" and a host that
// resolves; rpc "local" reaches the station's own provider (host and protocol
// empty or null). Names compare without regard to case. Status: 0, or
// kDmiIllegalParameter (unknown kind or protocol, empty host for "dce"), or
// kDmiProviderInactive (a host that does not resolve). Nothing is connected
// yet. Returns null on failure. status may be null.
DmiConnectionDescriptor* DmiMakeConnectionDescriptor(const char* host, const char* rpc, const char* protocol,
                                                     DmiMemoryContext context, DmiStatus* status);

// Releases a descriptor (handles opened on it stay valid).
DmiStatus DmiFreeConnectionDescriptor(DmiConnectionDescriptor* descriptor, DmiMemoryContext context);

// Connects to the descriptor's provider and registers: *handle becomes a new
// management handle. kDmiProviderInactive when the provider does not answer.
DmiStatus DmiOpenManagementHandle(DmiHandle* handle, const DmiConnectionDescriptor* descriptor);

// Makes the descriptor the process's bound provider, used by the next
// DmiRegister calls. *binding (may be null) receives a non-zero number that
// callers need not read. Nothing is connected yet.
DmiStatus DmiBindDescriptor(const DmiConnectionDescriptor* descriptor, std::uint32_t* binding);

// Registers with the bound provider (the station's own provider when none was
// bound), like DmiOpenManagementHandle.
DmiStatus DmiRegister(DmiHandle* handle);

// Ends a management handle and closes its connection. kDmiIllegalHandle for
// an unknown handle.
DmiStatus DmiUnregister(DmiHandle handle);

// Connect and reply time-outs in milliseconds (defaults 3000 and 5000; values
// below 1 restore the defaults). For the whole process.
void DmiSetClientTimeouts(int connect_ms, int reply_ms);

// ---------------------------------------------------------------------------
// Listing

// Components of the machine, in id order, from compId by requestMode, at most
// maxCount. kDmiUnique of a missing id: kDmiComponentNotFound. An empty list
// is not an error.
DmiStatus DmiListComponents(DmiHandle handle, std::uint32_t requestMode, DmiUnsigned maxCount, DmiBoolean getPragma,
                            DmiBoolean getDescription, DmiId compId, DmiComponentList** reply);

// Components that have a group whose class string begins with className
// (exactMatch tells a whole match). keyList, when given, also needs a row of
// that group with those key values. None: kDmiComponentNotFound.
DmiStatus DmiListComponentsByClass(DmiHandle handle, std::uint32_t requestMode, DmiUnsigned maxCount,
                                   DmiBoolean getPragma, DmiBoolean getDescription, DmiId compId,
                                   const DmiString* className, const DmiAttributeValues* keyList,
                                   DmiComponentList** reply);

// Groups of a component, in id order. kDmiComponentNotFound for a missing
// component; kDmiUnique of a missing group: kDmiGroupNotFound.
DmiStatus DmiListGroups(DmiHandle handle, std::uint32_t requestMode, DmiUnsigned maxCount, DmiBoolean getPragma,
                        DmiBoolean getDescription, DmiId compId, DmiId groupId, DmiGroupList** reply);

// Attributes of a group, in id order. Not-found statuses as above, and
// kDmiAttributeNotFound for kDmiUnique of a missing attribute.
DmiStatus DmiListAttributes(DmiHandle handle, std::uint32_t requestMode, DmiUnsigned maxCount, DmiBoolean getPragma,
                            DmiBoolean getDescription, DmiId compId, DmiId groupId, DmiId attribId,
                            DmiAttributeList** reply);

// ---------------------------------------------------------------------------
// Values

// Reads one attribute. For a table, keyList selects the row (null: the first
// row). Statuses: kDmiComponentNotFound, kDmiGroupNotFound,
// kDmiAttributeNotFound, kDmiIllegalKeys (key list that does not fit the
// table's keys), kDmiRowNotFound, kDmiIllegalToGet (write-only attribute),
// kDmiAttributeNotSupported (unsupported attribute). *value is released with
// DmiFreeValue.
DmiStatus DmiGetAttribute(DmiHandle handle, DmiId compId, DmiId groupId, DmiId attribId,
                          const DmiAttributeValues* keyList, DmiDataUnion** value);

// Writes one attribute (setMode kDmiSet), checks that it could be written
// (kDmiReserve) or does nothing (kDmiRelease). The provider keeps the value
// across its restarts. kDmiIllegalToSet for a read-only or unsupported
// attribute, a value whose type code differs from the attribute's, or a
// string or octet string longer than the attribute's maximum size; the
// not-found statuses as for DmiGetAttribute.
DmiStatus DmiSetAttribute(DmiHandle handle, DmiId compId, DmiId groupId, DmiId attribId, std::uint32_t setMode,
                          const DmiAttributeValues* keyList, const DmiDataUnion* value);

// Reads one row per request entry (this provider answers the first entry; a
// request of any other size is kDmiIllegalParameter). Returns 0 with the row,
// kDmiRowNotFound when there is no (further) row, or a not-found status.
// *rowData is released with DmiFreeRowData.
DmiStatus DmiGetMultiple(DmiHandle handle, const DmiMultiRowRequest* request, DmiMultiRowData** rowData);

// ---------------------------------------------------------------------------
// Making and releasing objects

// A DMI string of text (copied; size = strlen + 1). Null text gives an empty
// string. status may be null.
DmiString* DmiMakeString(const char* text, DmiMemoryContext context, DmiStatus* status);
DmiStatus DmiFreeString(DmiString* str, DmiMemoryContext context);

// An octet string of count bytes (copied; bytes may be null when count is 0).
DmiOctetString* DmiMakeOctetString(DmiUnsigned count, const void* bytes, DmiMemoryContext context, DmiStatus* status);
DmiStatus DmiFreeOctetString(DmiOctetString* octets, DmiMemoryContext context);

// Releases a value from DmiGetAttribute, with its string.
DmiStatus DmiFreeValue(DmiDataUnion* value, DmiMemoryContext context);

DmiStatus DmiFreeAttributeList(DmiAttributeList* list, DmiMemoryContext context);
DmiStatus DmiFreeGroupList(DmiGroupList* list, DmiMemoryContext context);
DmiStatus DmiFreeComponentList(DmiComponentList* list, DmiMemoryContext context);

// A row request of count zeroed entries (the caller fills them in). status
// may be null. Releasing the request also releases the key lists in its
// entries that DmiCopyKeyList made (and only those).
DmiMultiRowRequest* DmiMakeRowRequest(DmiUnsigned count, DmiMemoryContext context, DmiStatus* status);
DmiStatus DmiFreeRowRequest(DmiMultiRowRequest* request, DmiMemoryContext context);
DmiStatus DmiFreeRowData(DmiMultiRowData* rowData, DmiMemoryContext context);

// *destination becomes a deep copy of source (null source: null copy),
// released with DmiFreeKeyList, with the row request that holds it, or with
// its context.
DmiStatus DmiCopyKeyList(DmiAttributeValues** destination, const DmiAttributeValues* source, DmiMemoryContext context);
DmiStatus DmiFreeKeyList(DmiAttributeValues* keyList, DmiMemoryContext context);

// A new memory context (the argument is reserved: pass 0). Returns 0 when
// none could be made. DmiFreeMemoryContext releases every object still held
// with it; the context is invalid afterwards.
DmiMemoryContext DmiMakeMemoryContext(std::uint32_t reserved);
DmiStatus DmiFreeMemoryContext(DmiMemoryContext context);
