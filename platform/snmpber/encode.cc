// Encoder of SNMPv1 trap messages, in the shortest BER forms. Each element is
// built as its contents first and then wrapped in its tag and length; trap
// messages are small, so the copies this costs do not matter.
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/snmpber/ber.h"
#include "platform/snmpber/pdu.h"

namespace snmpber {

namespace {

using Bytes = std::vector<BYTE>;

// Writes a definite length in the shortest form: below 128 it is a single byte, otherwise 0x80
// plus the count of big-endian bytes that follow, so 300 gives 0x82 0x01 0x2C.
void AppendLength(std::size_t length, Bytes* out) {
  if (length < 0x80) {
    out->push_back(static_cast<BYTE>(length));
    return;
  }
  int octets = 0;
  // Counts the bytes the length needs by shifting it eight bits at a time until nothing is left,
  // so 300 needs two.
  for (std::size_t rest = length; rest != 0; rest >>= 8) ++octets;
  out->push_back(static_cast<BYTE>(0x80 | octets));
  for (int i = octets - 1; i >= 0; --i) out->push_back(static_cast<BYTE>(length >> (8 * i)));
}

// Writes tag, length and contents in that order; contents must hold length bytes, which is why
// callers refuse a null pointer with a nonzero length before calling.
void AppendElement(BYTE tag, const BYTE* contents, std::size_t length, Bytes* out) {
  out->push_back(tag);
  AppendLength(length, out);
  out->insert(out->end(), contents, contents + length);
}

void AppendElement(BYTE tag, const Bytes& contents, Bytes* out) {
  AppendElement(tag, contents.data(), contents.size(), out);
}

// Two's complement in as few bytes as keep the sign.
void AppendInteger(BYTE tag, std::int64_t value, Bytes* out) {
  // Bytes are gathered least significant first and written in reverse below; an int64 never needs
  // more than eight of them.
  BYTE bytes[9];
  int n = 0;
  for (;;) {
    bytes[n++] = static_cast<BYTE>(value & 0xFF);
    std::int64_t rest = value >> 8;  // arithmetic shift keeps the sign
    bool sign_set = (bytes[n - 1] & 0x80) != 0;
    // Stops once the remaining bits only repeat the top bit of the last byte: 128 gives 0x80 then
    // 0x00, written 00 80, while -129 gives 0x7F then 0xFF, written FF 7F.
    if ((rest == 0 && !sign_set) || (rest == -1 && sign_set)) break;
    value = rest;
  }
  out->push_back(tag);
  // The count is at most eight, so the short length form always fits.
  out->push_back(static_cast<BYTE>(n));
  for (int i = n - 1; i >= 0; --i) out->push_back(bytes[i]);
}

class Encoder {
 public:
  // Set only by Fail, always with offset 0, since encoding has no input position to report.
  BerStatus status;
  // Decides whether Value accepts the three exception tags; the PduMessage Encode sets it from the
  // version, and the trap Encode leaves it false.
  bool exceptions = false;  // SNMPv2c: the exceptions may stand for a value

  // Returns false so a caller can return its result directly and stop at the first error.
  bool Fail(BerError error, std::string detail) {
    status = {error, 0, std::move(detail)};
    return false;
  }

  bool Octets(BYTE tag, const AsnOctetString& octets, const std::string& what, Bytes* out) {
    if (octets.length > 0 && octets.stream == nullptr) {
      return Fail(BerError::kInvalidArgument, what + " has a length but no bytes");
    }
    if (octets.length > kMaxMessageSize) {
      return Fail(BerError::kMessageTooLarge, what + " of " + std::to_string(octets.length) + " bytes");
    }
    // An IpAddress must carry exactly four bytes.
    if (tag == ASN_IPADDRESS && octets.length != 4) {
      return Fail(BerError::kBadAddress, what + " of " + std::to_string(octets.length) + " bytes");
    }
    AppendElement(tag, octets.stream, octets.length, out);
    return true;
  }

  bool Oid(const AsnObjectIdentifier& oid, const std::string& what, Bytes* out) {
    if (oid.idLength > 0 && oid.ids == nullptr) {
      return Fail(BerError::kInvalidArgument, what + " has a length but no sub-identifiers");
    }
    if (oid.idLength > SNMP_MAX_OID_LEN) {
      return Fail(BerError::kOidTooLong, what + " has " + std::to_string(oid.idLength) + " sub-identifiers");
    }
    if (oid.idLength < 2) return Fail(BerError::kBadOid, what + " has fewer than two sub-identifiers");
    UINT top = oid.ids[0];
    UINT second = oid.ids[1];
    // The first two arcs share one sub-identifier, 40*top+second, so top must be 0..2, second must
    // be below 40 unless top is 2, and for top 2 the sum must stay within 32 bits.
    if (top > 2 || (top < 2 && second >= 40) || (top == 2 && second > 0xFFFFFFFFU - 80)) {
      return Fail(BerError::kBadOid,
                  what + " starts " + std::to_string(top) + "." + std::to_string(second) + ", which BER cannot encode");
    }
    Bytes contents;
    // Base 128, most significant group first, every group but the last with its high bit set: 300
    // becomes 0x82 0x2C; ten groups cover any 64-bit value.
    auto append_sub = [&contents](std::uint64_t v) {
      BYTE groups[10];
      int n = 0;
      do {
        groups[n++] = static_cast<BYTE>(v & 0x7F);
        v >>= 7;
      } while (v != 0);
      for (int i = n - 1; i >= 0; --i) contents.push_back(static_cast<BYTE>(groups[i] | (i > 0 ? 0x80 : 0)));
    };
    // For an identifier starting 1.3 this writes 43, the single byte 0x2B.
    append_sub(40ULL * top + second);
    for (UINT i = 2; i < oid.idLength; ++i) append_sub(oid.ids[i]);
    AppendElement(ASN_OBJECTIDENTIFIER, contents, out);
    return true;
  }

  bool Value(const AsnAny& value, const std::string& what, Bytes* out) {
    switch (value.asnType) {
      case ASN_INTEGER:
        AppendInteger(ASN_INTEGER, value.asnValue.number, out);
        return true;
      case ASN_COUNTER32:
      case ASN_GAUGE32:
      case ASN_TIMETICKS:
        // The unsigned value is widened to int64, so large values gain a leading zero byte:
        // 0xFFFFFFFF is written as 00 FF FF FF FF.
        AppendInteger(value.asnType, value.asnValue.unsigned32, out);
        return true;
      case ASN_OCTETSTRING:
      case ASN_IPADDRESS:
      case ASN_OPAQUE:
        return Octets(value.asnType, value.asnValue.string, what, out);
      case ASN_NULL:
        out->push_back(ASN_NULL);
        out->push_back(0);
        return true;
      case ASN_OBJECTIDENTIFIER:
        return Oid(value.asnValue.object, what, out);
      case kNoSuchObject:
      case kNoSuchInstance:
      case kEndOfMibView:
        // The exceptions are written as their tag with a zero length and no contents.
        if (!exceptions) return Fail(BerError::kUnsupportedType, what + " is an SNMPv2 exception in an SNMPv1 message");
        out->push_back(value.asnType);
        out->push_back(0);
        return true;
      default: {
        char tag[8];
        std::snprintf(tag, sizeof tag, "0x%02X", value.asnType);
        return Fail(BerError::kUnsupportedType, what + " has type " + tag + ", which SNMPv1 has not");
      }
    }
  }

  bool Bindings(const SnmpVarBindList& variables, Bytes* out) {
    if (variables.len > 0 && variables.list == nullptr) {
      return Fail(BerError::kInvalidArgument, "variable list has a length but no entries");
    }
    // Each binding is built in its own buffer, because its SEQUENCE length is known only after
    // name and value are encoded.
    for (UINT i = 0; i < variables.len; ++i) {
      const SnmpVarBind& vb = variables.list[i];
      std::string what = "variable binding " + std::to_string(i + 1);
      Bytes binding;
      if (!Oid(vb.name, "name of " + what, &binding) || !Value(vb.value, "value of " + what, &binding)) return false;
      AppendElement(ASN_SEQUENCE, binding, out);
      // Checked after every binding so that a long list stops as soon as it passes the limit.
      if (out->size() > kMaxMessageSize) return Fail(BerError::kMessageTooLarge, "variable bindings");
    }
    return true;
  }

  bool Encode(const PduMessage& message, std::size_t max_size, Bytes* out) {
    if (message.version != kSnmpVersion1 && message.version != kSnmpVersion2c) {
      return Fail(BerError::kBadVersion, "version " + std::to_string(message.version));
    }
    const BYTE type = message.type;
    // GetBulkRequest passes only with version 2c; any other tag, including a trap, is refused.
    if (type != SNMP_PDU_GET && type != SNMP_PDU_GETNEXT && type != SNMP_PDU_RESPONSE && type != SNMP_PDU_SET &&
        (type != kGetBulkPdu || message.version != kSnmpVersion2c)) {
      char tag[8];
      std::snprintf(tag, sizeof tag, "0x%02X", type);
      return Fail(BerError::kUnsupportedPdu,
                  std::string("PDU type ") + tag + " in version " + std::to_string(message.version));
    }
    // Must be set before Bindings, which reads it through Value.
    exceptions = message.version == kSnmpVersion2c;
    Bytes bindings;
    if (!Bindings(message.variables, &bindings)) return false;
    Bytes pdu;
    // For GetBulkRequest the error_status and error_index fields carry non-repeaters and
    // max-repetitions in these same slots.
    AppendInteger(ASN_INTEGER, message.request_id, &pdu);
    AppendInteger(ASN_INTEGER, message.error_status, &pdu);
    AppendInteger(ASN_INTEGER, message.error_index, &pdu);
    AppendElement(ASN_SEQUENCE, bindings, &pdu);

    return Message(message.version, message.community, type, pdu, max_size, out);
  }

  // The message around a PDU: version, community, the PDU under its tag.
  bool Message(AsnInteger version, const AsnOctetString& community, BYTE tag, const Bytes& pdu, std::size_t max_size,
               Bytes* out) {
    Bytes body;
    AppendInteger(ASN_INTEGER, version, &body);
    if (!Octets(ASN_OCTETSTRING, community, "community", &body)) return false;
    AppendElement(tag, pdu, &body);
    AppendElement(ASN_SEQUENCE, body, out);
    // The size is checked on the finished message, so max_size bounds the whole datagram including
    // the outer header.
    if (out->size() > max_size) {
      return Fail(BerError::kMessageTooLarge, "message of " + std::to_string(out->size()) + " bytes");
    }
    return true;
  }

  bool Encode(const TrapMessage& message, Bytes* out) {
    if (message.generic < SNMP_GENERICTRAP_COLDSTART || message.generic > SNMP_GENERICTRAP_ENTERSPECIFIC) {
      return Fail(BerError::kBadGenericTrap, "generic trap " + std::to_string(message.generic) + " is outside 0..6");
    }
    Bytes bindings;
    // Bindings are built first into their own buffer, since they can only be appended after the
    // header fields are written.
    if (!Bindings(message.variables, &bindings)) return false;
    Bytes pdu;
    if (!Oid(message.enterprise, "enterprise", &pdu) ||
        !Octets(ASN_IPADDRESS, message.agent_address, "agent address", &pdu)) {
      return false;
    }
    AppendInteger(ASN_INTEGER, message.generic, &pdu);
    AppendInteger(ASN_INTEGER, message.specific, &pdu);
    AppendInteger(ASN_TIMETICKS, message.time_stamp, &pdu);
    AppendElement(ASN_SEQUENCE, bindings, &pdu);

    // A trap is always version 1 with the trap tag, bounded by kMaxMessageSize.
    return Message(kSnmpVersion1, message.community, SNMP_PDU_V1TRAP, pdu, kMaxMessageSize, out);
  }
};

}  // namespace

BerStatus EncodeTrapMessage(const TrapMessage& message, std::vector<BYTE>* out) {
  if (out == nullptr) return {BerError::kInvalidArgument, 0, "no output buffer"};
  out->clear();
  Encoder encoder;
  // A failed encoding may have written part of a message, so it is cleared; on success the status
  // is the one the Encoder started with, since Fail never ran.
  if (!encoder.Encode(message, out)) out->clear();
  return encoder.status;
}

BerStatus EncodePduMessage(const PduMessage& message, std::vector<BYTE>* out, std::size_t max_size) {
  if (out == nullptr) return {BerError::kInvalidArgument, 0, "no output buffer"};
  out->clear();
  Encoder encoder;
  if (!encoder.Encode(message, max_size, out)) out->clear();
  return encoder.status;
}

}  // namespace snmpber
