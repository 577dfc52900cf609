// SnmpMgrOidToStr: the names of the registration tree from the root down to
// the enterprises, and the standard groups under it, which is what the
// station's programs compare against.
#include <cstring>
#include <string>

#include "platform/mgmtapi/mgmtapi.h"

namespace {

// One entry of a level of the naming tree; children is the next level's table, or nullptr where no
// names are known below.
struct Node {
  UINT number;
  const char* name;
  const Node* children;  // ends with a node whose name is nullptr
};

// Terminates every level table: Find stops at the first node whose name is nullptr.
constexpr Node kEnd{0, nullptr, nullptr};

constexpr Node kMib2[] = {{1, "system", nullptr},
                          {2, "interfaces", nullptr},
                          {3, "at", nullptr},
                          {4, "ip", nullptr},
                          {5, "icmp", nullptr},
                          {6, "tcp", nullptr},
                          {7, "udp", nullptr},
                          {8, "egp", nullptr},
                          {10, "transmission", nullptr},
                          {11, "snmp", nullptr},
                          kEnd};
constexpr Node kMgmt[] = {{1, "mib-2", kMib2}, kEnd};
constexpr Node kPrivate[] = {{1, "enterprises", nullptr}, kEnd};
constexpr Node kSnmpV2[] = {{1, "snmpDomains", nullptr}, {2, "snmpProxys", nullptr}, {3, "snmpModules", nullptr}, kEnd};
constexpr Node kInternet[] = {{1, "directory", nullptr},
                              {2, "mgmt", kMgmt},
                              {3, "experimental", nullptr},
                              {4, "private", kPrivate},
                              {5, "security", nullptr},
                              {6, "snmpV2", kSnmpV2},
                              kEnd};
constexpr Node kDod[] = {{1, "internet", kInternet}, kEnd};
constexpr Node kOrg[] = {{6, "dod", kDod}, kEnd};
constexpr Node kIso[] = {{3, "org", kOrg}, kEnd};
constexpr Node kRoot[] = {{0, "ccitt", nullptr}, {1, "iso", kIso}, {2, "joint-iso-ccitt", nullptr}, kEnd};

// A null level, reached after a leaf or after an unnamed number, gives nullptr at once, so every
// later sub-identifier is printed as a number.
const Node* Find(const Node* level, UINT number) {
  for (; level != nullptr && level->name != nullptr; ++level) {
    if (level->number == number) return level;
  }
  return nullptr;
}

}  // namespace

BOOL SnmpMgrOidToStr(AsnObjectIdentifier* oid, LPSTR* text) {
  // A zero-length identifier may have null ids; the loop then does nothing and the text is "".
  if (oid == nullptr || text == nullptr || (oid->idLength > 0 && oid->ids == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string result;
  const Node* level = kRoot;
  // For 1.3.6.1.4.1.3183 the walk names iso, org, dod, internet, private and enterprises.
  // Enterprises has no children, so 3183 is printed as a number.
  for (UINT i = 0; i < oid->idLength; ++i) {
    const Node* node = Find(level, oid->ids[i]);
    result += '.';
    if (node != nullptr) {
      result += node->name;
      level = node->children;
    } else {
      result += std::to_string(oid->ids[i]);
      level = nullptr;
    }
  }
  // The terminator is copied too, so the caller can free the text with SnmpUtilMemFree; on failure
  // *text is left unchanged.
  auto* copy = static_cast<char*>(SnmpUtilMemAlloc(static_cast<UINT>(result.size() + 1)));
  if (copy == nullptr) return FALSE;
  std::memcpy(copy, result.c_str(), result.size() + 1);
  *text = copy;
  return TRUE;
}
