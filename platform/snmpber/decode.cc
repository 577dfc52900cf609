// Decoder of SNMPv1 trap messages. Every read is checked against the end of
// the element that encloses it (the datagram at the top), so a length can
// never lead outside the bytes we were given.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/snmpber/ber.h"
#include "platform/snmpber/pdu.h"

namespace snmpber {

namespace {

// Formats a tag byte as two hex digits for refusal texts; eight characters hold "0xFF" and its
// terminator.
std::string TagText(BYTE tag) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", tag);
  return text;
}

// The PDU types that may stand where the Trap-PDU does, for the reason text.
const char* PduName(BYTE tag) {
  // A nullptr result means the tag is not one of these PDUs, and callers then give a generic
  // wrong-tag refusal instead.
  switch (tag) {
    case 0xA0:
      return "GetRequest-PDU";
    case 0xA1:
      return "GetNextRequest-PDU";
    case 0xA2:
      return "GetResponse-PDU";
    case 0xA3:
      return "SetRequest-PDU";
    case 0xA5:
      return "GetBulkRequest-PDU";
    case 0xA6:
      return "InformRequest-PDU";
    case 0xA7:
      return "SNMPv2-Trap-PDU";
    case 0xA8:
      return "Report-PDU";
    default:
      return nullptr;
  }
}

// What an element is, for a refusal's text: a name, or a part of the nth
// variable binding. The text is made only when a refusal needs it, so that a
// datagram that decodes costs no string per element.
class What {
 public:
  // Implicit so that a string literal can be passed wherever a What is expected.
  What(const char* name) : name_(name) {}  // NOLINT(google-explicit-constructor): names are written in place
  What(const char* part, UINT binding) : name_(part), binding_(binding) {}
  std::string Text() const {
    // For example, What("name of ", 3) reads "name of variable binding 3", and What("", 2) reads
    // "variable binding 2".
    if (binding_ == 0) return name_;
    return std::string(name_) + "variable binding " + std::to_string(binding_);
  }

 private:
  const char* name_;
  UINT binding_ = 0;  // 0: not a part of a variable binding
};

// These operators let refusal texts be built with +, so Text() runs only when a Fail is actually
// being composed.
std::string operator+(const What& what, const char* more) { return what.Text() + more; }
std::string operator+(std::string text, const What& what) { return text + what.Text(); }
std::string operator+(const char* text, const What& what) { return text + what.Text(); }

// The header of one tag-length-value element. After a successful Header, end() never exceeds the
// limit it was read against.
struct Element {
  std::size_t offset = 0;  // of the tag
  std::size_t start = 0;   // of the contents
  std::size_t length = 0;
  BYTE tag = 0;
  std::size_t end() const { return start + length; }
};

// A single pass over data_ that records the first refusal in status_ (ok by default). Each step
// returns false after Fail, so the && and || chains below stop at the first refusal.
class Decoder {
 public:
  // keep: whether the parts are kept (copied out); a check keeps nothing.
  Decoder(std::span<const BYTE> data, bool keep) : data_(data), keep_(keep) {}

  BerStatus Decode(TrapMessage* message);
  BerStatus Decode(PduMessage* message);

 private:
  bool Fail(BerError error, std::size_t offset, std::string detail) {
    status_ = {error, offset, std::move(detail)};
    return false;
  }

  // Reads the tag and length of the element at *pos, which must lie before
  // limit with all of its contents; *pos moves past the element.
  bool Header(std::size_t* pos, std::size_t limit, const What& what, Element* element);
  // The same for an element that must carry `tag`.
  bool Expect(std::size_t* pos, std::size_t limit, BYTE tag, const What& what, Element* element);
  // Demands that the element ends where its container's contents end.
  bool NothingAfter(std::size_t pos, std::size_t end, const What& what);

  bool Integer(const Element& element, bool is_unsigned, const What& what, std::int64_t* value);
  bool Oid(const Element& element, const What& what, AsnObjectIdentifier* oid);
  bool Octets(const Element& element, AsnOctetString* octets);
  bool Value(std::size_t* pos, std::size_t limit, const What& what, AsnAny* value);
  bool VarBinds(const Element& list, SnmpVarBindList* variables);
  bool TrapPdu(std::size_t* pos, std::size_t limit, TrapMessage* message);
  bool RequestPdu(std::size_t* pos, std::size_t limit, PduMessage* message);
  // The message around the PDU: the outer sequence, the version (which
  // version_ok judges, failing with the reason) and the community. *pos is
  // then at the PDU, *end the end of the message's contents.
  template <typename VersionOk>
  bool Envelope(VersionOk version_ok, AsnOctetString* community, std::size_t* pos, std::size_t* end);

  std::span<const BYTE> data_;
  const bool keep_;
  // Set only by the version check of the PDU decoder; trap decoding leaves it false, so exception
  // tags are refused there.
  bool exceptions_ = false;  // SNMPv2c: values may be noSuchObject, noSuchInstance, endOfMibView
  BerStatus status_;
};

bool Decoder::Header(std::size_t* pos, std::size_t limit, const What& what, Element* element) {
  std::size_t at = *pos;
  if (at >= limit) {
    return Fail(
        BerError::kTruncated, at,
        what + " missing: " + (limit == data_.size() ? "the datagram ends" : "its enclosing element ends") + " here");
  }
  // Every element needs at least a tag byte and a first length byte before the limit.
  if (at + 1 >= limit) return Fail(BerError::kTruncated, at, "length of " + what + " missing");
  BYTE first = data_[at + 1];
  std::size_t start = at + 2;
  std::uint64_t length = first;
  if (first == 0x80) {
    return Fail(BerError::kIndefiniteLength, at, what + " has an indefinite length");
  }
  if (first > 0x80) {
    // Long form: the low bits count the length octets. Example: 30 82 01 00 has two octets, length
    // 0x0100 = 256, and the contents start four bytes after the tag.
    std::size_t octets = first & 0x7F;
    if (first == 0xFF || octets > 4) {
      return Fail(BerError::kOversizedLength, at, what + " has " + std::to_string(octets) + " length octets");
    }
    if (start + octets > limit) return Fail(BerError::kTruncated, at, "length of " + what + " cut short");
    length = 0;
    // At most four octets go into a 64-bit value, so this cannot overflow.
    for (std::size_t i = 0; i < octets; ++i) length = (length << 8) | data_[start + i];
    start += octets;
  }
  // start never exceeds limit here, so limit - start cannot wrap, and comparing this way avoids
  // the overflow start + length could have.
  if (length > limit - start) {
    return Fail(BerError::kLengthBeyondData, at,
                what + " has length " + std::to_string(length) + " but only " + std::to_string(limit - start) +
                    " bytes follow within " + (limit == data_.size() ? "the datagram" : "its enclosing element"));
  }
  element->offset = at;
  element->tag = data_[at];
  element->start = start;
  element->length = static_cast<std::size_t>(length);
  *pos = element->end();
  return true;
}

bool Decoder::Expect(std::size_t* pos, std::size_t limit, BYTE tag, const What& what, Element* element) {
  // The tag is compared only if a byte exists; at the limit, Header reports the element as missing
  // instead.
  if (*pos < limit && data_[*pos] != tag) {
    return Fail(BerError::kWrongTag, *pos, what + ": expected tag " + TagText(tag) + ", found " + TagText(data_[*pos]));
  }
  return Header(pos, limit, what, element);
}

bool Decoder::NothingAfter(std::size_t pos, std::size_t end, const What& what) {
  if (pos == end) return true;
  return Fail(BerError::kTrailingBytes, pos, std::to_string(end - pos) + " bytes after " + what);
}

bool Decoder::Integer(const Element& element, bool is_unsigned, const What& what, std::int64_t* value) {
  if (element.length == 0) return Fail(BerError::kBadInteger, element.offset, what + " has no contents");
  // Redundant leading bytes (0x00 before a clear top bit, 0xFF before a set
  // one) do not change the value; some agents send them.
  const BYTE* bytes = data_.data() + element.start;
  std::size_t length = element.length;
  // Example: FF FF 80 strips to 80, which is -128, but 00 80 stays as it is because the 00 keeps
  // 128 positive.
  while (length > 1 && ((bytes[0] == 0x00 && (bytes[1] & 0x80) == 0) || (bytes[0] == 0xFF && (bytes[1] & 0x80) != 0))) {
    ++bytes;
    --length;
  }
  const char* range = is_unsigned ? " is outside 0..4294967295" : " is outside -2147483648..2147483647";
  // After stripping, five bytes are the most a 32-bit value can need (00 FF FF FF FF).
  if (length > 5) return Fail(BerError::kBadInteger, element.offset, what + range);
  // Starting from -1 when the top bit is set sign-extends: the byte 80 gives (-1 << 8) | 0x80 =
  // -128.
  std::int64_t v = (bytes[0] & 0x80) != 0 ? -1 : 0;
  // The shift is done on the unsigned type because shifting a negative signed value left is
  // undefined.
  for (std::size_t i = 0; i < length; ++i) v = static_cast<std::int64_t>(static_cast<std::uint64_t>(v) << 8) | bytes[i];
  // Example: the five bytes 01 00 00 00 00 give 4294967296, which fits neither range.
  bool fits = is_unsigned ? (v >= 0 && v <= 0xFFFFFFFFLL) : (v >= INT32_MIN && v <= INT32_MAX);
  if (!fits) return Fail(BerError::kBadInteger, element.offset, what + " " + std::to_string(v) + range);
  *value = v;
  return true;
}

bool Decoder::Oid(const Element& element, const What& what, AsnObjectIdentifier* oid) {
  if (element.length == 0) return Fail(BerError::kBadOid, element.offset, what + " has no contents");
  UINT ids[SNMP_MAX_OID_LEN];
  UINT count = 0;
  std::size_t p = element.start;
  std::size_t end = element.end();
  while (p < end) {
    bool first = p == element.start;
    std::size_t sub_offset = p;
    // A group of 0x80 opening a sub-identifier adds only a redundant zero group.
    if (data_[p] == 0x80) {
      return Fail(BerError::kBadOid, sub_offset, what + ": sub-identifier padded with a leading 0x80");
    }
    // The first encoded number carries two sub-identifiers, 40 * first + second.
    const std::uint64_t max = first ? 0xFFFFFFFFULL + 80 : 0xFFFFFFFFULL;
    std::uint64_t v = 0;
    for (;;) {
      if (p == end) return Fail(BerError::kBadOid, sub_offset, what + ": last sub-identifier is cut short");
      BYTE b = data_[p++];
      // v is checked after every group and stays at most max, so shifting it by 7 cannot overflow
      // 64 bits.
      v = (v << 7) | (b & 0x7F);
      if (v > max) return Fail(BerError::kBadOid, sub_offset, what + ": sub-identifier beyond 4294967295");
      if ((b & 0x80) == 0) break;
    }
    std::uint64_t parts[2];
    int n = 1;
    parts[0] = v;
    if (first) {
      // Example: 43 splits into 1.3, 85 into 2.5, and 39 into 0.39.
      UINT top = v < 40 ? 0 : (v < 80 ? 1 : 2);
      parts[0] = top;
      parts[1] = v - 40ULL * top;
      n = 2;
    }
    for (int i = 0; i < n; ++i) {
      if (count == SNMP_MAX_OID_LEN) {
        return Fail(BerError::kOidTooLong, element.offset,
                    what + " has more than " + std::to_string(SNMP_MAX_OID_LEN) + " sub-identifiers");
      }
      ids[count++] = static_cast<UINT>(parts[i]);
    }
  }
  // In check mode the identifier is only validated. Otherwise count is at least 2, because the
  // first number yields two ids.
  if (!keep_) return true;
  auto* owned = static_cast<UINT*>(SnmpUtilMemAlloc(count * sizeof(UINT)));
  if (owned == nullptr) return Fail(BerError::kOutOfMemory, element.offset, what.Text());
  std::memcpy(owned, ids, count * sizeof(UINT));
  oid->ids = owned;
  oid->idLength = count;
  return true;
}

bool Decoder::Octets(const Element& element, AsnOctetString* octets) {
  *octets = {};
  // An empty string stays zero with a null stream and is not dynamic; a check copies nothing.
  if (element.length == 0 || !keep_) return true;
  auto* stream = static_cast<BYTE*>(SnmpUtilMemAlloc(static_cast<UINT>(element.length)));
  if (stream == nullptr) return Fail(BerError::kOutOfMemory, element.offset, "octet string");
  std::memcpy(stream, data_.data() + element.start, element.length);
  *octets = {stream, static_cast<UINT>(element.length), TRUE};
  return true;
}

bool Decoder::Value(std::size_t* pos, std::size_t limit, const What& what, AsnAny* value) {
  Element element;
  if (!Header(pos, limit, what, &element)) return false;
  *value = {};
  std::int64_t number = 0;
  switch (element.tag) {
    case ASN_INTEGER:
      if (!Integer(element, false, what, &number)) return false;
      value->asnValue.number = static_cast<AsnInteger32>(number);
      break;
    case ASN_COUNTER32:
    case ASN_GAUGE32:
    case ASN_TIMETICKS:
      if (!Integer(element, true, what, &number)) return false;
      value->asnValue.unsigned32 = static_cast<AsnUnsigned32>(number);
      break;
    case ASN_IPADDRESS:
      if (element.length != 4) {
        return Fail(BerError::kBadAddress, element.offset,
                    what + " is an IpAddress of " + std::to_string(element.length) + " bytes");
      }
      // A valid IpAddress is then kept like any octet string.
      [[fallthrough]];
    case ASN_OCTETSTRING:
    case ASN_OPAQUE:
      if (!Octets(element, &value->asnValue.string)) return false;
      break;
    case ASN_NULL:
      if (element.length != 0) {
        return Fail(BerError::kBadNull, element.offset,
                    what + " is a NULL with " + std::to_string(element.length) + " content bytes");
      }
      break;
    case ASN_OBJECTIDENTIFIER:
      if (!Oid(element, what, &value->asnValue.object)) return false;
      break;
    case kNoSuchObject:
    case kNoSuchInstance:
    case kEndOfMibView:
      // Exception values are allowed only once the version check has enabled SNMPv2c.
      if (!exceptions_) {
        return Fail(BerError::kWrongTag, element.offset,
                    what + ": tag " + TagText(element.tag) + " is an SNMPv2 exception in an SNMPv1 message");
      }
      if (element.length != 0) {
        return Fail(BerError::kBadNull, element.offset,
                    what + " is an exception with " + std::to_string(element.length) + " content bytes");
      }
      break;
    default:
      return Fail(BerError::kWrongTag, element.offset, what + ": tag " + TagText(element.tag) + " is no SNMPv1 type");
  }
  // The type is set only after the value is fully accepted.
  value->asnType = element.tag;
  return true;
}

bool Decoder::VarBinds(const Element& list, SnmpVarBindList* variables) {
  // Local capacity assumes the list starts empty (null, len 0), as it does after the caller's
  // Clear.
  UINT capacity = 0;
  UINT number = 0;  // of the binding at hand, from 1
  std::size_t pos = list.start;
  while (pos < list.end()) {
    ++number;
    const What what("", number);
    Element binding;
    if (!Expect(&pos, list.end(), ASN_SEQUENCE, what, &binding)) return false;
    SnmpVarBind vb{};
    std::size_t p = binding.start;
    Element name;
    const What name_of("name of ", number);
    // Neither failure here leaves memory behind, since Oid allocates only as its last step.
    if (!Expect(&p, binding.end(), ASN_OBJECTIDENTIFIER, name_of, &name) || !Oid(name, name_of, &vb.name)) {
      return false;
    }
    if (!Value(&p, binding.end(), What("value of ", number), &vb.value) || !NothingAfter(p, binding.end(), what)) {
      SnmpUtilVarBindFree(&vb);
      return false;
    }
    // In check mode Oid and Octets allocated nothing, so the binding can simply be dropped.
    if (!keep_) continue;  // a check keeps nothing
    if (variables->len == capacity) {
      // Grows 4, 8, 16 and so on. SnmpUtilMemReAlloc on a null list acts as a fresh allocation.
      UINT grown = capacity == 0 ? 4 : capacity * 2;
      auto* list_memory = static_cast<SnmpVarBind*>(SnmpUtilMemReAlloc(variables->list, grown * sizeof(SnmpVarBind)));
      if (list_memory == nullptr) {
        SnmpUtilVarBindFree(&vb);
        return Fail(BerError::kOutOfMemory, binding.offset, what.Text());
      }
      variables->list = list_memory;
      capacity = grown;
    }
    // The binding's memory now belongs to the list; if a later binding fails, the bindings kept so
    // far are freed by the message's Clear.
    variables->list[variables->len++] = vb;
  }
  return true;
}

bool Decoder::TrapPdu(std::size_t* pos, std::size_t limit, TrapMessage* message) {
  // A known other PDU gets the clearer kNotTrapPdu reason, and any other wrong tag falls through
  // to Expect's kWrongTag.
  if (*pos < limit && data_[*pos] != SNMP_PDU_V1TRAP) {
    if (const char* name = PduName(data_[*pos])) {
      return Fail(BerError::kNotTrapPdu, *pos, std::string("the message carries a ") + name);
    }
  }
  Element pdu;
  // The fields below must follow in this exact order, each inside the PDU's contents.
  if (!Expect(pos, limit, SNMP_PDU_V1TRAP, "Trap-PDU", &pdu)) return false;
  std::size_t p = pdu.start;
  Element element;
  std::int64_t number = 0;

  if (!Expect(&p, pdu.end(), ASN_OBJECTIDENTIFIER, "enterprise", &element) ||
      !Oid(element, "enterprise", &message->enterprise)) {
    return false;
  }

  if (!Expect(&p, pdu.end(), ASN_IPADDRESS, "agent address", &element)) return false;
  // The length is checked here; Octets itself accepts any length.
  if (element.length != 4) {
    return Fail(BerError::kBadAddress, element.offset, "agent address of " + std::to_string(element.length) + " bytes");
  }
  if (!Octets(element, &message->agent_address)) return false;

  if (!Expect(&p, pdu.end(), ASN_INTEGER, "generic trap", &element) ||
      !Integer(element, false, "generic trap", &number)) {
    return false;
  }
  if (number < SNMP_GENERICTRAP_COLDSTART || number > SNMP_GENERICTRAP_ENTERSPECIFIC) {
    return Fail(BerError::kBadGenericTrap, element.offset,
                "generic trap " + std::to_string(number) + " is outside 0..6");
  }
  message->generic = static_cast<AsnInteger>(number);

  if (!Expect(&p, pdu.end(), ASN_INTEGER, "specific trap", &element) ||
      !Integer(element, false, "specific trap", &number)) {
    return false;
  }
  message->specific = static_cast<AsnInteger>(number);

  if (!Expect(&p, pdu.end(), ASN_TIMETICKS, "time stamp", &element) || !Integer(element, true, "time stamp", &number)) {
    return false;
  }
  message->time_stamp = static_cast<AsnTimeticks>(number);

  Element list;
  if (!Expect(&p, pdu.end(), ASN_SEQUENCE, "variable bindings", &list) || !VarBinds(list, &message->variables)) {
    return false;
  }
  return NothingAfter(p, pdu.end(), "the variable bindings");
}

template <typename VersionOk>
bool Decoder::Envelope(VersionOk version_ok, AsnOctetString* community, std::size_t* pos, std::size_t* end) {
  std::size_t at = 0;
  Element outer;
  Element element;
  std::int64_t version = 0;
  // The outer sequence must end exactly at the end of the datagram, so trailing bytes after it are
  // refused.
  if (!Expect(&at, data_.size(), ASN_SEQUENCE, "message", &outer) || !NothingAfter(at, data_.size(), "the message")) {
    return false;
  }
  *pos = outer.start;
  *end = outer.end();
  // version_ok runs before the community and the PDU are read, so anything it sets is seen by the
  // PDU decoding that follows.
  return Expect(pos, *end, ASN_INTEGER, "version", &element) && Integer(element, false, "version", &version) &&
         version_ok(version, element.offset) && Expect(pos, *end, ASN_OCTETSTRING, "community", &element) &&
         Octets(element, community);
}

BerStatus Decoder::Decode(TrapMessage* message) {
  auto version_ok = [this](std::int64_t version, std::size_t offset) {
    if (version == kSnmpVersion1) return true;
    // Versions 1 and 3 are named in the refusal text, and any other number gets no name.
    const char* known = version == 1 ? " (SNMPv2c)" : (version == 3 ? " (SNMPv3)" : "");
    return Fail(BerError::kBadVersion, offset, "version " + std::to_string(version) + known);
  };
  std::size_t p = 0;
  std::size_t end = 0;
  // Any failure clears the message so that no partially decoded parts remain; status_ then holds
  // the reason, and on success it is still ok.
  if (!Envelope(version_ok, &message->community, &p, &end) || !TrapPdu(&p, end, message) ||
      !NothingAfter(p, end, "the Trap-PDU")) {
    message->Clear();
  }
  return status_;
}

bool Decoder::RequestPdu(std::size_t* pos, std::size_t limit, PduMessage* message) {
  if (*pos >= limit) return Fail(BerError::kTruncated, *pos, "PDU missing: the message ends here");
  const BYTE tag = data_[*pos];
  // GetBulk counts as known only when the version check stored SNMPv2c.
  const bool known = tag == SNMP_PDU_GET || tag == SNMP_PDU_GETNEXT || tag == SNMP_PDU_RESPONSE ||
                     tag == SNMP_PDU_SET || (tag == kGetBulkPdu && message->version == kSnmpVersion2c);
  if (!known) {
    const char* name = PduName(tag);
    // The Trap-PDU tag is named here because PduName does not list it.
    if (name == nullptr && tag == SNMP_PDU_V1TRAP) name = "Trap-PDU";
    if (name != nullptr) {
      return Fail(BerError::kUnsupportedPdu, *pos,
                  std::string("the message carries a ") + name +
                      (message->version == kSnmpVersion1 ? " in SNMPv1" : ", which is no request or response"));
    }
    return Fail(BerError::kWrongTag, *pos, "PDU: tag " + TagText(tag) + " is no PDU");
  }
  Element pdu;
  if (!Header(pos, limit, "PDU", &pdu)) return false;
  message->type = tag;
  const bool bulk = tag == kGetBulkPdu;
  std::size_t p = pdu.start;
  Element element;
  std::int64_t number = 0;
  // For GetBulk the second and third integers carry non-repeaters and max-repetitions, yet they
  // are stored in error_status and error_index.
  const What names[3] = {"request-id", bulk ? "non-repeaters" : "error-status",
                         bulk ? "max-repetitions" : "error-index"};
  AsnInteger* fields[3] = {&message->request_id, &message->error_status, &message->error_index};
  for (int i = 0; i < 3; ++i) {
    if (!Expect(&p, pdu.end(), ASN_INTEGER, names[i], &element) || !Integer(element, false, names[i], &number)) {
      return false;
    }
    *fields[i] = static_cast<AsnInteger>(number);
  }
  Element list;
  if (!Expect(&p, pdu.end(), ASN_SEQUENCE, "variable bindings", &list) || !VarBinds(list, &message->variables)) {
    return false;
  }
  return NothingAfter(p, pdu.end(), "the variable bindings");
}

BerStatus Decoder::Decode(PduMessage* message) {
  auto version_ok = [this, message](std::int64_t version, std::size_t offset) {
    if (version != kSnmpVersion1 && version != kSnmpVersion2c) {
      const char* known = version == 3 ? " (SNMPv3)" : "";
      return Fail(BerError::kBadVersion, offset,
                  "version " + std::to_string(version) + known + ": only SNMPv1 (0) and SNMPv2c (1) are served");
    }
    message->version = static_cast<AsnInteger>(version);
    // Enabled before the PDU is read, so Value accepts exception tags only in SNMPv2c messages.
    exceptions_ = version == kSnmpVersion2c;
    return true;
  };
  std::size_t p = 0;
  std::size_t end = 0;
  if (!Envelope(version_ok, &message->community, &p, &end) || !RequestPdu(&p, end, message) ||
      !NothingAfter(p, end, "the PDU")) {
    message->Clear();
  }
  return status_;
}

}  // namespace

BerStatus DecodeTrapMessage(std::span<const BYTE> datagram, TrapMessage* message) {
  if (message == nullptr) return {BerError::kInvalidArgument, 0, "no message to decode into"};
  // Cleared before decoding, so earlier contents are freed even when the decoding fails.
  message->Clear();
  return Decoder(datagram, true).Decode(message);
}

BerStatus CheckTrapMessage(std::span<const BYTE> datagram) {
  TrapMessage nothing;  // stays empty
  // With keep false nothing is allocated, so the temporary message stays empty.
  return Decoder(datagram, false).Decode(&nothing);
}

BerStatus DecodePduMessage(std::span<const BYTE> datagram, PduMessage* message) {
  if (message == nullptr) return {BerError::kInvalidArgument, 0, "no message to decode into"};
  message->Clear();
  return Decoder(datagram, true).Decode(message);
}

}  // namespace snmpber
