// TrapMessage ownership, comparison and the texts of the codec's errors.
#include <cstring>
#include <utility>

#include "platform/snmpber/ber.h"
#include "platform/snmpber/pdu.h"

namespace snmpber {

namespace {

// Equal when lengths and bytes match; two empty strings are equal whatever their pointers, and
// memcmp is never called for them.
bool SameOctets(const AsnOctetString& a, const AsnOctetString& b) {
  if (a.length != b.length) return false;
  return a.length == 0 || std::memcmp(a.stream, b.stream, a.length) == 0;
}

bool SameValue(const AsnAny& a, const AsnAny& b) {
  // Types must match first; then only the member of asnValue that the type uses is compared.
  if (a.asnType != b.asnType) return false;
  switch (a.asnType) {
    case ASN_INTEGER:
      return a.asnValue.number == b.asnValue.number;
    case ASN_COUNTER32:
    case ASN_GAUGE32:
    case ASN_TIMETICKS:
    case ASN_UNSIGNED32:
      return a.asnValue.unsigned32 == b.asnValue.unsigned32;
    case ASN_OCTETSTRING:
    case ASN_IPADDRESS:
    case ASN_OPAQUE:
    // SEQUENCE values are compared as raw bytes, like the strings.
    case ASN_SEQUENCE:
      return SameOctets(a.asnValue.string, b.asnValue.string);
    case ASN_OBJECTIDENTIFIER:
      return SnmpUtilOidCmp(&a.asnValue.object, &b.asnValue.object) == 0;
    // Any other tag, including one unknown here, compares equal once the tags match.
    default:
      return true;  // NULL and the kinds without a value
  }
}

bool SameVariables(const SnmpVarBindList& a, const SnmpVarBindList& b) {
  // Bindings are compared position by position, so the same bindings in another order are unequal.
  if (a.len != b.len) return false;
  for (UINT i = 0; i < a.len; ++i) {
    const SnmpVarBind& va = a.list[i];
    const SnmpVarBind& vb = b.list[i];
    if (SnmpUtilOidCmp(&va.name, &vb.name) != 0 || !SameValue(va.value, vb.value)) return false;
  }
  return true;
}

}  // namespace

TrapMessage::~TrapMessage() { Clear(); }

// Each field is taken and the source's reset, so the moved-from message's destructor frees nothing
// the new one owns.
TrapMessage::TrapMessage(TrapMessage&& other) noexcept
    : community(std::exchange(other.community, {})),
      enterprise(std::exchange(other.enterprise, {})),
      agent_address(std::exchange(other.agent_address, {})),
      generic(std::exchange(other.generic, 0)),
      specific(std::exchange(other.specific, 0)),
      time_stamp(std::exchange(other.time_stamp, 0)),
      variables(std::exchange(other.variables, {})) {}

TrapMessage& TrapMessage::operator=(TrapMessage&& other) noexcept {
  // Without the self check, Clear would free the very parts about to be taken.
  if (this != &other) {
    Clear();
    community = std::exchange(other.community, {});
    enterprise = std::exchange(other.enterprise, {});
    agent_address = std::exchange(other.agent_address, {});
    generic = std::exchange(other.generic, 0);
    specific = std::exchange(other.specific, 0);
    time_stamp = std::exchange(other.time_stamp, 0);
    variables = std::exchange(other.variables, {});
  }
  return *this;
}

// Frees each owned part through the SnmpUtil functions, then zeroes the scalars.
void TrapMessage::Clear() {
  SnmpUtilOctetsFree(&community);
  SnmpUtilOidFree(&enterprise);
  SnmpUtilOctetsFree(&agent_address);
  SnmpUtilVarBindListFree(&variables);
  generic = 0;
  specific = 0;
  time_stamp = 0;
}

bool TrapMessage::CopyTo(TrapMessage* copy) const {
  // Copying into itself would Clear the source before reading it, so it is refused.
  if (copy == nullptr || copy == this) return false;
  copy->Clear();
  if (!SnmpUtilOctetsCpy(&copy->community, &community) || !SnmpUtilOidCpy(&copy->enterprise, &enterprise) ||
      !SnmpUtilOctetsCpy(&copy->agent_address, &agent_address) ||
      !SnmpUtilVarBindListCpy(&copy->variables, &variables)) {
    // A failure in any part leaves copy empty rather than half filled; the scalars are copied only
    // after every allocation succeeded.
    copy->Clear();
    return false;
  }
  copy->generic = generic;
  copy->specific = specific;
  copy->time_stamp = time_stamp;
  return true;
}

PduMessage::~PduMessage() { Clear(); }

// The members start at their defaults, so the assignment's Clear runs on an empty message before
// taking other's parts.
PduMessage::PduMessage(PduMessage&& other) noexcept { *this = std::move(other); }

PduMessage& PduMessage::operator=(PduMessage&& other) noexcept {
  if (this != &other) {
    Clear();
    // The moved-from message gets the same defaults that Clear sets.
    version = std::exchange(other.version, kSnmpVersion1);
    community = std::exchange(other.community, {});
    type = std::exchange(other.type, SNMP_PDU_GET);
    request_id = std::exchange(other.request_id, 0);
    error_status = std::exchange(other.error_status, 0);
    error_index = std::exchange(other.error_index, 0);
    variables = std::exchange(other.variables, {});
  }
  return *this;
}

void PduMessage::Clear() {
  SnmpUtilOctetsFree(&community);
  SnmpUtilVarBindListFree(&variables);
  version = kSnmpVersion1;
  type = SNMP_PDU_GET;
  request_id = 0;
  error_status = 0;
  error_index = 0;
}

// The community is compared by bytes and the variables in order with SameValue.
bool SamePdu(const PduMessage& a, const PduMessage& b) {
  return a.version == b.version && SameOctets(a.community, b.community) && a.type == b.type &&
         a.request_id == b.request_id && a.error_status == b.error_status && a.error_index == b.error_index &&
         SameVariables(a.variables, b.variables);
}

// The enterprise is compared with SnmpUtilOidCmp, the agent address by its bytes.
bool SameTrap(const TrapMessage& a, const TrapMessage& b) {
  return SameOctets(a.community, b.community) && SnmpUtilOidCmp(&a.enterprise, &b.enterprise) == 0 &&
         SameOctets(a.agent_address, b.agent_address) && a.generic == b.generic && a.specific == b.specific &&
         a.time_stamp == b.time_stamp && SameVariables(a.variables, b.variables);
}

const char* BerErrorName(BerError error) {
  // Every enumerator returns here; the fallback below is reached only by a value outside the
  // enumeration.
  switch (error) {
    case BerError::kOk:
      return "ok";
    case BerError::kTruncated:
      return "truncated";
    case BerError::kLengthBeyondData:
      return "length beyond data";
    case BerError::kIndefiniteLength:
      return "indefinite length";
    case BerError::kOversizedLength:
      return "oversized length";
    case BerError::kWrongTag:
      return "wrong tag";
    case BerError::kBadVersion:
      return "not SNMPv1";
    case BerError::kNotTrapPdu:
      return "not a Trap-PDU";
    case BerError::kUnsupportedPdu:
      return "unsupported PDU";
    case BerError::kBadInteger:
      return "bad integer";
    case BerError::kBadOid:
      return "bad object identifier";
    case BerError::kOidTooLong:
      return "object identifier too long";
    case BerError::kBadAddress:
      return "bad IpAddress";
    case BerError::kBadNull:
      return "bad NULL";
    case BerError::kBadGenericTrap:
      return "bad generic trap";
    case BerError::kTrailingBytes:
      return "trailing bytes";
    case BerError::kUnsupportedType:
      return "unsupported type";
    case BerError::kMessageTooLarge:
      return "message too large";
    case BerError::kInvalidArgument:
      return "invalid argument";
    case BerError::kOutOfMemory:
      return "out of memory";
  }
  return "unknown error";
}

std::string BerStatus::Text() const {
  if (ok()) return "ok";
  std::string text = BerErrorName(error);
  // With kWrongTag, offset 12 and detail "x" the text is "wrong tag at offset 12: x"; an empty
  // detail drops the colon part.
  text += " at offset " + std::to_string(offset);
  if (!detail.empty()) text += ": " + detail;
  return text;
}

}  // namespace snmpber
