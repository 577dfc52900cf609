// BER encoding and decoding of SNMPv1 messages that carry a Trap-PDU:
//
//   Message ::= SEQUENCE { version INTEGER (0), community OCTET STRING, data Trap-PDU }
//   Trap-PDU ::= [4] IMPLICIT SEQUENCE {
//     enterprise OBJECT IDENTIFIER, agent-addr NetworkAddress (IpAddress, 4 bytes),
//     generic-trap INTEGER (0..6), specific-trap INTEGER, time-stamp TimeTicks,
//     variable-bindings SEQUENCE OF SEQUENCE { name OBJECT IDENTIFIER, value } }
//
// Values of a variable binding are of the SNMPv1 kinds: INTEGER, OCTET STRING,
// NULL, OBJECT IDENTIFIER, IpAddress, Counter, Gauge, TimeTicks, Opaque
// (ASN_INTEGER ... ASN_OPAQUE of platform/snmp/snmp.h).
//
// The decoder reads only inside the bytes it is given and refuses anything it
// cannot take apart exactly, with the reason and the offset where it stopped.
// What it accepts beyond the strictest form: long-form lengths that could have
// been shorter, and integers padded with redundant leading bytes, as some
// agents send them. The encoder writes the shortest forms.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "platform/base/windef.h"
#include "platform/snmp/snmp.h"

namespace snmpber {

// The version field of an SNMPv1 message.
inline constexpr AsnInteger kSnmpVersion1 = 0;
// The largest message that fits in one UDP datagram over IPv4; the encoder
// refuses to build longer ones.
inline constexpr std::size_t kMaxMessageSize = 65507;

// One SNMPv1 trap message. It owns its parts, as the SNMP types own them
// (memory from SnmpUtilMemAlloc): the destructor and Clear() free them, and a
// moved-from message is empty. The community (like any octet string here) is
// freed only when `dynamic` is TRUE, so a caller may point it at bytes it
// keeps itself. Decoded messages own everything (octet strings dynamic).
struct TrapMessage {
  TrapMessage() = default;
  ~TrapMessage();
  TrapMessage(TrapMessage&& other) noexcept;
  TrapMessage& operator=(TrapMessage&& other) noexcept;
  TrapMessage(const TrapMessage&) = delete;
  TrapMessage& operator=(const TrapMessage&) = delete;

  // Frees every part; all fields are zero/empty afterwards.
  void Clear();
  // Deep copy into *copy (cleared first). False when memory is exhausted,
  // with *copy left empty.
  bool CopyTo(TrapMessage* copy) const;

  AsnOctetString community{};
  AsnObjectIdentifier enterprise{};
  AsnNetworkAddress agent_address{};  // 4 bytes, network order
  AsnInteger generic = 0;             // SNMP_GENERICTRAP_*
  AsnInteger specific = 0;
  AsnTimeticks time_stamp = 0;
  SnmpVarBindList variables{};
};

// Field-by-field equality: same community bytes, enterprise, agent address,
// numbers and variables (names, types and values). Whether strings are
// dynamic does not count.
bool SameTrap(const TrapMessage& a, const TrapMessage& b);

// Why a message could not be decoded or encoded.
enum class BerError {
  kOk = 0,
  kTruncated,         // the data ends inside a tag or length
  kLengthBeyondData,  // a length reaches past its enclosing element or the datagram
  kIndefiniteLength,  // length octet 0x80: not allowed in SNMP
  kOversizedLength,   // more than four length octets, or the reserved 0xFF
  kWrongTag,          // an element other than the one the structure requires
  kBadVersion,        // version other than SNMPv1 (0)
  kNotTrapPdu,        // another PDU type (Get, Response, SNMPv2 Trap, ...)
  kUnsupportedPdu,    // pdu.h: a PDU that is no request or response of the message's version
  kBadInteger,        // empty integer, or a value outside its type's range
  kBadOid,            // malformed object identifier
  kOidTooLong,        // more than SNMP_MAX_OID_LEN sub-identifiers
  kBadAddress,        // IpAddress that is not four bytes
  kBadNull,           // NULL with contents
  kBadGenericTrap,    // generic-trap outside 0..6
  kTrailingBytes,     // bytes after a complete element
  kUnsupportedType,   // encoder: a value type SNMPv1 has not
  kMessageTooLarge,   // encoder: longer than kMaxMessageSize
  kInvalidArgument,   // missing output, or a part with a length but no bytes
  kOutOfMemory,
};

// Name of an error, e.g. "truncated", "wrong tag".
const char* BerErrorName(BerError error);

struct BerStatus {
  BerError error = BerError::kOk;
  std::size_t offset = 0;  // decoder: byte offset of the element that failed
  std::string detail;      // what was found and what was expected

  bool ok() const { return error == BerError::kOk; }
  // "<name> at offset <n>: <detail>" (or "ok").
  std::string Text() const;
};

// Decodes one datagram. On success *message holds the trap (previous contents
// freed). On failure *message is empty and the status says why; the decoder
// never reads outside `datagram`.
BerStatus DecodeTrapMessage(std::span<const BYTE> datagram, TrapMessage* message);

// Whether a datagram decodes, with the same status DecodeTrapMessage would
// give, without copying out any of its parts (no memory is taken).
BerStatus CheckTrapMessage(std::span<const BYTE> datagram);

// Encodes a message (version 0) into *out, replacing its contents. Fails,
// with *out emptied, when a part cannot be written as SNMPv1: an agent
// address that is not four bytes, an object identifier with fewer than two
// sub-identifiers or a first two outside the BER range (first 0..2, second
// below 40 unless the first is 2), more than SNMP_MAX_OID_LEN sub-identifiers,
// a generic trap outside 0..6, a value type outside the SNMPv1 kinds, or a
// message longer than kMaxMessageSize.
BerStatus EncodeTrapMessage(const TrapMessage& message, std::vector<BYTE>* out);

}  // namespace snmpber
