// The SNMP data types of the management station and the utility functions that
// copy and free them, under the names the station's SNMP programming interface
// gives them (AsnAny, SnmpVarBindList, SnmpUtilVarBindListCpy, ...).
//
// Ownership, as callers of that interface expect it:
// - Every piece of memory inside these structures comes from SnmpUtilMemAlloc
//   and goes back through SnmpUtilMemFree (directly or through the *Free
//   functions). The allocator sits on the process's C heap, so memory that one
//   module (program or shared library) allocates may be freed by another.
// - An AsnOctetString owns its stream only when `dynamic` is TRUE; otherwise
//   the bytes belong to someone else (a literal, a buffer of the caller) and
//   freeing the string leaves them alone.
// - An AsnObjectIdentifier always owns its ids (when there are any).
// - The *Cpy functions make deep copies: the copy shares no memory with the
//   source, and its octet strings are dynamic. The destination is treated as
//   uninitialised: whatever it held is overwritten, not freed. On failure the
//   destination is left empty (all zero) and nothing is leaked.
// - The *Free functions release what the structure owns and leave it all zero,
//   so freeing an empty (zeroed) structure, or freeing twice, does nothing.
//
// Results: SNMPAPI_NOERROR (1) for success, SNMPAPI_ERROR (0) for failure,
// with the reason in GetLastError (SNMP_MEM_ALLOC_ERROR, ERROR_INVALID_PARAMETER
// for a missing argument, SNMP_BERAPI_OVERFLOW for an object identifier that
// would grow past SNMP_MAX_OID_LEN).
#pragma once

#include <string>
#include <string_view>

#include "platform/base/windef.h"

// --- Data types -----------------------------------------------------------------

using AsnInteger32 = LONG;
using AsnUnsigned32 = DWORD;
using AsnCounter32 = AsnUnsigned32;
using AsnGauge32 = AsnUnsigned32;
using AsnTimeticks = AsnUnsigned32;
using AsnInteger = AsnInteger32;
using AsnCounter = AsnCounter32;
using AsnGauge = AsnGauge32;

struct AsnOctetString {
  BYTE* stream;
  UINT length;
  BOOL dynamic;  // TRUE: stream is owned (from SnmpUtilMemAlloc) and freed with the string
};

struct AsnObjectIdentifier {
  UINT idLength;
  UINT* ids;  // owned, from SnmpUtilMemAlloc; nullptr when idLength is 0
};

// Octet-string kinds that differ only in their tag.
using AsnSequence = AsnOctetString;
using AsnIPAddress = AsnOctetString;  // four bytes, network order
using AsnNetworkAddress = AsnOctetString;
using AsnDisplayString = AsnOctetString;
using AsnOpaque = AsnOctetString;

// One value of any SNMPv1 kind; asnType (an ASN_* tag) says which member holds.
struct AsnAny {
  BYTE asnType;
  union {
    AsnInteger32 number;         // ASN_INTEGER
    AsnUnsigned32 unsigned32;    // ASN_UNSIGNED32
    AsnCounter32 counter;        // ASN_COUNTER32
    AsnGauge32 gauge;            // ASN_GAUGE32
    AsnTimeticks ticks;          // ASN_TIMETICKS
    AsnOctetString string;       // ASN_OCTETSTRING
    AsnSequence sequence;        // ASN_SEQUENCE
    AsnObjectIdentifier object;  // ASN_OBJECTIDENTIFIER
    AsnIPAddress address;        // ASN_IPADDRESS
    AsnOpaque arbitrary;         // ASN_OPAQUE
  } asnValue;
};

using AsnObjectName = AsnObjectIdentifier;
using AsnObjectSyntax = AsnAny;

struct SnmpVarBind {
  AsnObjectName name;
  AsnObjectSyntax value;
};

struct SnmpVarBindList {
  SnmpVarBind* list;  // owned, from SnmpUtilMemAlloc; nullptr when len is 0
  UINT len;
};

// --- ASN.1 tags -------------------------------------------------------------

// Tag classes and form of the identifier byte.
inline constexpr BYTE ASN_UNIVERSAL = 0x00;
inline constexpr BYTE ASN_APPLICATION = 0x40;
inline constexpr BYTE ASN_CONTEXT = 0x80;
inline constexpr BYTE ASN_PRIVATE = 0xC0;
inline constexpr BYTE ASN_PRIMITIVE = 0x00;
inline constexpr BYTE ASN_CONSTRUCTOR = 0x20;

// Universal types.
inline constexpr BYTE ASN_INTEGER = 0x02;
inline constexpr BYTE ASN_OCTETSTRING = 0x04;
inline constexpr BYTE ASN_NULL = 0x05;
inline constexpr BYTE ASN_OBJECTIDENTIFIER = 0x06;
inline constexpr BYTE ASN_SEQUENCE = 0x30;
inline constexpr BYTE ASN_SEQUENCEOF = ASN_SEQUENCE;

// Application types of the SNMP SMI.
inline constexpr BYTE ASN_IPADDRESS = 0x40;
inline constexpr BYTE ASN_COUNTER32 = 0x41;
inline constexpr BYTE ASN_GAUGE32 = 0x42;
inline constexpr BYTE ASN_TIMETICKS = 0x43;
inline constexpr BYTE ASN_OPAQUE = 0x44;

// Aliases under the names of the SMIv2 types. ASN_UNSIGNED32 keeps the value
// the station's interface gives it (application 7, the old UInteger32 tag),
// not Gauge32's, so that a switch may name both.
inline constexpr BYTE ASN_INTEGER32 = ASN_INTEGER;
inline constexpr BYTE ASN_UNSIGNED32 = 0x47;

// The same types under their SNMPv1 (RFC 1155 / RFC 1213) names.
inline constexpr BYTE ASN_RFC1155_IPADDRESS = ASN_IPADDRESS;
inline constexpr BYTE ASN_RFC1155_COUNTER = ASN_COUNTER32;
inline constexpr BYTE ASN_RFC1155_GAUGE = ASN_GAUGE32;
inline constexpr BYTE ASN_RFC1155_TIMETICKS = ASN_TIMETICKS;
inline constexpr BYTE ASN_RFC1155_OPAQUE = ASN_OPAQUE;
inline constexpr BYTE ASN_RFC1213_DISPSTRING = ASN_OCTETSTRING;

// --- PDUs, trap numbers, error statuses ---------------------------------------

inline constexpr BYTE SNMP_PDU_GET = 0xA0;
inline constexpr BYTE SNMP_PDU_GETNEXT = 0xA1;
inline constexpr BYTE SNMP_PDU_RESPONSE = 0xA2;
inline constexpr BYTE SNMP_PDU_SET = 0xA3;
inline constexpr BYTE SNMP_PDU_V1TRAP = 0xA4;

inline constexpr AsnInteger32 SNMP_GENERICTRAP_COLDSTART = 0;
inline constexpr AsnInteger32 SNMP_GENERICTRAP_WARMSTART = 1;
inline constexpr AsnInteger32 SNMP_GENERICTRAP_LINKDOWN = 2;
inline constexpr AsnInteger32 SNMP_GENERICTRAP_LINKUP = 3;
inline constexpr AsnInteger32 SNMP_GENERICTRAP_AUTHFAILURE = 4;
inline constexpr AsnInteger32 SNMP_GENERICTRAP_EGPNEIGHLOSS = 5;
inline constexpr AsnInteger32 SNMP_GENERICTRAP_ENTERSPECIFIC = 6;

inline constexpr AsnInteger32 SNMP_ERRORSTATUS_NOERROR = 0;
inline constexpr AsnInteger32 SNMP_ERRORSTATUS_TOOBIG = 1;
inline constexpr AsnInteger32 SNMP_ERRORSTATUS_NOSUCHNAME = 2;
inline constexpr AsnInteger32 SNMP_ERRORSTATUS_BADVALUE = 3;
inline constexpr AsnInteger32 SNMP_ERRORSTATUS_READONLY = 4;
inline constexpr AsnInteger32 SNMP_ERRORSTATUS_GENERR = 5;

// An object identifier has at most this many sub-identifiers.
inline constexpr UINT SNMP_MAX_OID_LEN = 128;

// Results of the utility functions, and the error codes they leave in
// GetLastError beside the general ones of platform/base.
using SNMPAPI = int;
inline constexpr SNMPAPI SNMPAPI_NOERROR = TRUE;
inline constexpr SNMPAPI SNMPAPI_ERROR = FALSE;
inline constexpr DWORD SNMP_MEM_ALLOC_ERROR = 1;
inline constexpr DWORD SNMP_BERAPI_INVALID_LENGTH = 10;
inline constexpr DWORD SNMP_BERAPI_INVALID_TAG = 11;
inline constexpr DWORD SNMP_BERAPI_OVERFLOW = 12;
inline constexpr DWORD SNMP_BERAPI_SHORT_BUFFER = 13;
inline constexpr DWORD SNMP_BERAPI_INVALID_OBJELEM = 14;

// Number of sub-identifiers of a UINT array: AsnObjectIdentifier view = {OID_SIZEOF(ids), ids};
#define OID_SIZEOF(x) (sizeof(x) / sizeof(UINT))

// --- Memory -------------------------------------------------------------------------

// Zero-filled memory of nBytes (a valid, distinct block also for 0 bytes);
// nullptr when memory is exhausted.
void* SnmpUtilMemAlloc(UINT nBytes);
// Releases a block from SnmpUtilMemAlloc/SnmpUtilMemReAlloc; nullptr is ignored.
void SnmpUtilMemFree(void* pMem);
// Resizes a block, keeping its contents; bytes beyond the old size are zero.
// pMem nullptr allocates. On failure returns nullptr and the block is unchanged.
void* SnmpUtilMemReAlloc(void* pMem, UINT nBytes);

// --- Object identifiers -----------------------------------------------------------

SNMPAPI SnmpUtilOidCpy(AsnObjectIdentifier* pOidDst, const AsnObjectIdentifier* pOidSrc);
// Appends the source's sub-identifiers to the destination (which keeps owning
// its ids). Fails, leaving the destination unchanged, past SNMP_MAX_OID_LEN.
SNMPAPI SnmpUtilOidAppend(AsnObjectIdentifier* pOidDst, const AsnObjectIdentifier* pOidSrc);
// Compares sub-identifier by sub-identifier; when one is a prefix of the other
// the shorter is less. Returns <0, 0 or >0.
int SnmpUtilOidCmp(const AsnObjectIdentifier* pOid1, const AsnObjectIdentifier* pOid2);
// The same, for the first nSubIds sub-identifiers only (an identifier with
// fewer counts as its length).
int SnmpUtilOidNCmp(const AsnObjectIdentifier* pOid1, const AsnObjectIdentifier* pOid2, UINT nSubIds);
void SnmpUtilOidFree(AsnObjectIdentifier* pOid);

// --- Octet strings and values --------------------------------------------------------

SNMPAPI SnmpUtilOctetsCpy(AsnOctetString* pOctetsDst, const AsnOctetString* pOctetsSrc);
void SnmpUtilOctetsFree(AsnOctetString* pOctets);

// Copies a value by its type: octet-string kinds and object identifiers deeply,
// numbers (and types without a value, such as ASN_NULL) as they are.
SNMPAPI SnmpUtilAsnAnyCpy(AsnAny* pAnyDst, const AsnAny* pAnySrc);
void SnmpUtilAsnAnyFree(AsnAny* pAny);

// --- Variable bindings --------------------------------------------------------------

SNMPAPI SnmpUtilVarBindCpy(SnmpVarBind* pVbDst, const SnmpVarBind* pVbSrc);
void SnmpUtilVarBindFree(SnmpVarBind* pVb);
// A list without entries copies to {nullptr, 0}.
SNMPAPI SnmpUtilVarBindListCpy(SnmpVarBindList* pVblDst, const SnmpVarBindList* pVblSrc);
void SnmpUtilVarBindListFree(SnmpVarBindList* pVbl);

namespace snmp {

// Dotted text of an object identifier: "1.3.6.1.4.1.3183.1.1"; "" when empty.
std::string OidToText(const AsnObjectIdentifier& oid);

// Parses dotted text (decimal sub-identifiers, each at most 2^32-1, separated by
// single dots; one leading dot is allowed, as in ".1.3.6") into *oid, which
// then owns its ids (free with SnmpUtilOidFree). Empty text gives an empty
// identifier. Returns false, with *oid empty, for anything else or for more
// than SNMP_MAX_OID_LEN sub-identifiers.
bool OidFromText(std::string_view text, AsnObjectIdentifier* oid);

}  // namespace snmp
