// BER encoding and decoding of the SNMPv1 and SNMPv2c messages that carry a
// request or its response (the agent port's traffic):
//
//   Message ::= SEQUENCE { version INTEGER (0: v1, 1: v2c), community OCTET STRING, data PDU }
//   PDU ::= [0] GetRequest | [1] GetNextRequest | [2] Response | [3] SetRequest   (v1 and v2c)
//         | [5] GetBulkRequest                                                 (v2c only)
//     each an IMPLICIT SEQUENCE { request-id INTEGER, error-status INTEGER,
//       error-index INTEGER, variable-bindings SEQUENCE OF SEQUENCE { name, value } }
//     (GetBulkRequest has non-repeaters and max-repetitions in place of
//     error-status and error-index)
//
// Values are those of the trap codec (ber.h); an SNMPv2c message may also
// carry the exceptions noSuchObject, noSuchInstance and endOfMibView, which
// hold no value. The decoder shares the trap decoder's reading of tags,
// lengths, integers and identifiers, and so its bounds and its refusals.
#pragma once

#include <span>
#include <vector>

#include "platform/snmpber/ber.h"

namespace snmpber {

inline constexpr AsnInteger kSnmpVersion2c = 1;
inline constexpr BYTE kGetBulkPdu = 0xA5;

// The SNMPv2c exceptions, as the tag of a value without contents.
inline constexpr BYTE kNoSuchObject = 0x80;
inline constexpr BYTE kNoSuchInstance = 0x81;
inline constexpr BYTE kEndOfMibView = 0x82;

// SNMPv2c error statuses beyond SNMPv1's (SNMP_ERRORSTATUS_* in snmp.h).
inline constexpr AsnInteger kErrorNoAccess = 6;
inline constexpr AsnInteger kErrorNotWritable = 17;

// One request or response. It owns its parts as TrapMessage does (memory
// from SnmpUtilMemAlloc, freed by the destructor and Clear; the community
// only when dynamic).
struct PduMessage {
  PduMessage() = default;
  ~PduMessage();
  PduMessage(PduMessage&& other) noexcept;
  PduMessage& operator=(PduMessage&& other) noexcept;
  PduMessage(const PduMessage&) = delete;
  PduMessage& operator=(const PduMessage&) = delete;

  void Clear();

  AsnInteger version = kSnmpVersion1;
  AsnOctetString community{};
  BYTE type = SNMP_PDU_GET;  // SNMP_PDU_GET, _GETNEXT, _RESPONSE, _SET or kGetBulkPdu
  AsnInteger request_id = 0;
  AsnInteger error_status = 0;  // GetBulkRequest: non-repeaters
  AsnInteger error_index = 0;   // GetBulkRequest: max-repetitions
  SnmpVarBindList variables{};
};

// Field-by-field equality, as SameTrap.
bool SamePdu(const PduMessage& a, const PduMessage& b);

// Decodes one datagram holding a request or a response. On failure *message
// is empty and the status says why (among others kBadVersion for a version
// other than v1 and v2c, kUnsupportedPdu for a trap, an inform, a report or a
// GetBulkRequest in SNMPv1). Never reads outside `datagram`.
BerStatus DecodePduMessage(std::span<const BYTE> datagram, PduMessage* message);

// Encodes a message into *out in the shortest forms. Refuses what the
// message's version cannot carry (a GetBulkRequest or an exception in
// SNMPv1) and whatever the trap encoder refuses in a variable; a message
// longer than max_size gives kMessageTooLarge.
BerStatus EncodePduMessage(const PduMessage& message, std::vector<BYTE>* out, std::size_t max_size = kMaxMessageSize);

}  // namespace snmpber
