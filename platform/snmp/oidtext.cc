/*
 * Converts object identifiers to and from dotted decimal text.
 */
#include <cstdint>

#include "platform/snmp/snmp.h"

namespace snmp {

std::string OidToText(const AsnObjectIdentifier& oid) {
  std::string text;
  for (UINT i = 0; i < oid.idLength; ++i) {
    if (i > 0) text += '.';
    text += std::to_string(oid.ids[i]);
  }
  return text;
}

bool OidFromText(std::string_view text, AsnObjectIdentifier* oid) {
  if (oid == nullptr) return false;
  *oid = {};
  if (!text.empty() && text.front() == '.') text.remove_prefix(1);
  // Empty text, or a lone ".", yields the empty identifier with nothing allocated.
  if (text.empty()) return true;

  UINT ids[SNMP_MAX_OID_LEN];
  UINT count = 0;
  std::size_t pos = 0;
  while (true) {
    std::size_t end = text.find('.', pos);
    std::string_view part = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    // An empty part rejects "1..2", a trailing dot and a second leading dot; count at the limit
    // rejects a 129th sub-identifier.
    if (part.empty() || count == SNMP_MAX_OID_LEN) return false;
    std::uint64_t value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
      // Checked after each digit, so "4294967296" fails as soon as it passes UINT32_MAX and the
      // 64-bit value never overflows.
      if (value > UINT32_MAX) return false;
    }
    ids[count++] = static_cast<UINT>(value);
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  // ids lives on the stack; SnmpUtilOidCpy gives *oid its own allocated copy.
  AsnObjectIdentifier parsed{count, ids};
  return SnmpUtilOidCpy(oid, &parsed) == SNMPAPI_NOERROR;
}

}  // namespace snmp
