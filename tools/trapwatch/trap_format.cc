/*
 * Turns one received trap into the block of text trapwatch prints. FormatTrap writes a line naming
 * the sender, one labelled line for each trap field, and one indented line for each variable
 * binding. The helpers render each kind of value. Octet strings become quoted text or hex bytes,
 * four-byte addresses become dotted text, and time ticks get a days, hours, minutes and seconds
 * breakdown. When the management API can name the enterprise OID, that name is added in
 * parentheses.
 */
#include "tools/trapwatch/trap_format.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "platform/net/net.h"

namespace trapwatch {

namespace {

// A string is quoted only when every byte is in 0x20..0x7E, so an empty string shows as "". Any
// other byte switches the whole string to hex: bytes DE AD give "hex DE AD".
std::string OctetsText(const AsnOctetString& s) {
  bool printable = true;
  for (UINT i = 0; i < s.length && printable; ++i) printable = s.stream[i] >= 0x20 && s.stream[i] < 0x7F;
  std::string text;
  if (printable) {
    text = "\"";
    for (UINT i = 0; i < s.length; ++i) {
      char c = static_cast<char>(s.stream[i]);
      // Escaping keeps the quoted form unambiguous: the bytes a"b show as "a\"b".
      if (c == '"' || c == '\\') text += '\\';
      text += c;
    }
    return text + "\"";
  }
  text = "hex";
  // Room for a space, two hex digits and the terminator.
  char byte[4];
  for (UINT i = 0; i < s.length; ++i) {
    std::snprintf(byte, sizeof byte, " %02X", s.stream[i]);
    text += byte;
  }
  return text;
}

std::string AddressText(const AsnOctetString& s) {
  // A value that is not exactly four bytes cannot be an IPv4 address, so it is shown as an octet
  // string.
  if (s.length != 4) return OctetsText(s);
  in_addr address;
  std::memcpy(&address, s.stream, 4);
  return net::AddressText(address);
}

std::string TicksText(AsnTimeticks ticks) {
  char text[48];
  // Ticks are hundredths of a second: 8640000 per day, 360000 per hour, 6000 per minute. For
  // example, 12345 gives 0 days, 0 hours, 2 minutes, 3 seconds and 45 hundredths, so the text is
  // "12345 (0:02:03.45)".
  unsigned days = ticks / 8640000u;
  unsigned rest = ticks % 8640000u;
  // The days prefix appears only when it is nonzero. The temporary string lives until the end of
  // the full expression, so its c_str stays valid while snprintf runs.
  std::snprintf(text, sizeof text, "%u (%s%u:%02u:%02u.%02u)", ticks,
                days ? (std::to_string(days) + " days ").c_str() : "", rest / 360000u, rest / 6000u % 60u,
                rest / 100u % 60u, rest % 100u);
  return text;
}

const char* GenericName(AsnInteger generic) {
  static const char* const kNames[] = {
      "coldStart", "warmStart", "linkDown", "linkUp", "authenticationFailure", "egpNeighborLoss", "enterpriseSpecific"};
  // Generic codes 0 to 6 index the names; any other code shows as "unknown".
  return generic >= 0 && generic <= 6 ? kNames[generic] : "unknown";
}

std::string ValueText(const AsnAny& value) {
  switch (value.asnType) {
    case ASN_INTEGER:
      return "INTEGER " + std::to_string(value.asnValue.number);
    case ASN_OCTETSTRING:
      return "OCTET STRING " + OctetsText(value.asnValue.string);
    case ASN_NULL:
      return "NULL";
    case ASN_OBJECTIDENTIFIER:
      return "OBJECT IDENTIFIER " + snmp::OidToText(value.asnValue.object);
    case ASN_IPADDRESS:
      return "IpAddress " + AddressText(value.asnValue.address);
    case ASN_COUNTER32:
      return "Counter " + std::to_string(value.asnValue.counter);
    case ASN_GAUGE32:
      return "Gauge " + std::to_string(value.asnValue.gauge);
    case ASN_TIMETICKS:
      return "TimeTicks " + TicksText(value.asnValue.ticks);
    case ASN_OPAQUE:
      return "Opaque " + OctetsText(value.asnValue.arbitrary);
    default:
      // A type this switch does not list shows its numeric type code.
      return "type " + std::to_string(value.asnType);
  }
}

}  // namespace

std::string FormatTrap(const mgmtapi::ReceivedTrap& trap) {
  const snmpber::TrapMessage& m = trap.message;
  std::string text = "trap from " + net::AddressText(trap.sender) + ":" + std::to_string(trap.sender_port) + "\n";
  std::string enterprise = snmp::OidToText(m.enterprise);
  // SnmpMgrOidToStr is given a local copy of the enterprise OID; the text it returns is freed here
  // once it has been appended.
  AsnObjectIdentifier oid = m.enterprise;
  LPSTR mib_text = nullptr;
  if (SnmpMgrOidToStr(&oid, &mib_text)) {
    enterprise += std::string(" (") + mib_text + ")";
    SnmpUtilMemFree(mib_text);
  }
  text += "  enterprise     " + enterprise + "\n";
  text += "  agent address  " + AddressText(m.agent_address) + "\n";
  text += "  generic        " + std::to_string(m.generic) + " (" + GenericName(m.generic) + ")\n";
  text += "  specific       " + std::to_string(m.specific) + "\n";
  text += "  time stamp     " + TicksText(m.time_stamp) + "\n";
  // The count comes first, then one line per variable with its OID and typed value, indented four
  // spaces.
  text += "  variables      " + std::to_string(m.variables.len) + "\n";
  for (UINT i = 0; i < m.variables.len; ++i) {
    const SnmpVarBind& vb = m.variables.list[i];
    text += "    " + snmp::OidToText(vb.name) + " " + ValueText(vb.value) + "\n";
  }
  return text;
}

}  // namespace trapwatch
