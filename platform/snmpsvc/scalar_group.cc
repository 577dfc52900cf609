/*
 * Answers Get and GetNext for a group of scalars by building each scalar's instance name,
 * group.id.0, in ascending order and comparing it with the name asked. The first instance that
 * matches (Get), or the first past the name that has a value now (GetNext), replaces the
 * variable's name and value in place. The value helpers below wrap numbers into an AsnAny, or copy
 * text and identifiers into SnmpUtilMemAlloc memory for readers to return.
 */
#include "platform/snmpsvc/scalar_group.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace snmpsvc {

ScalarGroup::ScalarGroup(std::string name, std::vector<UINT> group, std::vector<Scalar> scalars)
    : name_(std::move(name)), ids_(std::move(group)), scalars_(std::move(scalars)) {
  // view_ borrows ids_'s buffer, and ids_ is never resized afterwards, so the pointer stays valid
  // for the group's life.
  view_ = {static_cast<UINT>(ids_.size()), ids_.data()};
  // The vectors compare number by number, and no id starts another, so this order is the
  // instances' identifier order, which GetNext needs. For example, {2},{10},{1} become
  // {1},{2},{10}.
  std::sort(scalars_.begin(), scalars_.end(), [](const Scalar& a, const Scalar& b) { return a.id < b.id; });
}

// view_ points at ids_, which the group owns: nothing to free.
ScalarGroup::~ScalarGroup() = default;

BOOL ScalarGroup::Query(BYTE request_type, SnmpVarBindList* variables, AsnInteger32* error_status,
                        AsnInteger32* error_index) {
  *error_status = SNMP_ERRORSTATUS_NOERROR;
  *error_index = 0;
  const UINT depth = static_cast<UINT>(ids_.size());
  for (UINT i = 0; i < variables->len; ++i) {
    SnmpVarBind& vb = variables->list[i];
    auto refuse = [&](AsnInteger32 status) {
      *error_status = status;
      *error_index = static_cast<AsnInteger32>(i + 1);
      return TRUE;
    };
    // Checked inside the loop, so a request with no variables gets no error whatever its type.
    if (request_type != SNMP_PDU_GET && request_type != SNMP_PDU_GETNEXT) return refuse(SNMP_ERRORSTATUS_NOSUCHNAME);
    // The instance group.id.0 of each scalar, in order; the one asked for
    // (a Get), or the first past the name with a value now (a GetNext).
    UINT instance[SNMP_MAX_OID_LEN];
    std::copy(ids_.begin(), ids_.end(), instance);
    AsnObjectIdentifier candidate{0, instance};
    AsnAny value{};
    bool found = false;
    for (const Scalar& scalar : scalars_) {
      // A scalar whose instance would not fit the buffer is never answered.
      if (depth + scalar.id.size() + 1 > SNMP_MAX_OID_LEN) continue;
      std::copy(scalar.id.begin(), scalar.id.end(), instance + depth);
      candidate.idLength = depth + static_cast<UINT>(scalar.id.size()) + 1;
      instance[candidate.idLength - 1] = 0;
      const int order = SnmpUtilOidCmp(&candidate, &vb.name);
      // A Get wants an exact match; a GetNext wants a candidate past the name. For example,
      // GetNext of group.3 (no .0) is answered with group.3.0.
      if (request_type == SNMP_PDU_GET ? order != 0 : order <= 0) continue;
      value = {};
      value.asnType = ASN_NULL;
      // A reader failure ends the request with genErr here, and variables before this one are
      // already replaced.
      if (!scalar.read(&value)) return refuse(SNMP_ERRORSTATUS_GENERR);
      if (value.asnType != ASN_NULL) {
        found = true;
        break;
      }
      // No instance now: a Get finds none, a GetNext goes on.
      if (request_type == SNMP_PDU_GET) break;
    }
    if (!found) return refuse(SNMP_ERRORSTATUS_NOSUCHNAME);
    AsnObjectIdentifier name{};
    // The name must be copied out of the stack buffer that candidate points into; if that fails,
    // the value read is freed.
    if (!SnmpUtilOidCpy(&name, &candidate)) {
      SnmpUtilAsnAnyFree(&value);
      return FALSE;
    }
    // Frees the asked name and old value before taking the new ones.
    SnmpUtilVarBindFree(&vb);
    vb.name = name;
    vb.value = value;
  }
  return TRUE;
}

AsnAny CounterValue(std::uint32_t count) {
  AsnAny value{};
  value.asnType = ASN_COUNTER32;
  value.asnValue.counter = count;
  return value;
}

AsnAny GaugeValue(std::uint32_t level) {
  AsnAny value{};
  value.asnType = ASN_GAUGE32;
  value.asnValue.gauge = level;
  return value;
}

AsnAny IntegerValue(AsnInteger32 number) {
  AsnAny value{};
  value.asnType = ASN_INTEGER;
  value.asnValue.number = number;
  return value;
}

AsnAny TimeticksValue(AsnTimeticks ticks) {
  AsnAny value{};
  value.asnType = ASN_TIMETICKS;
  value.asnValue.ticks = ticks;
  return value;
}

bool TextValue(const std::string& text, AsnAny* value) {
  *value = {};
  value->asnType = ASN_OCTETSTRING;
  // An empty text allocates nothing: null stream, length zero.
  if (text.empty()) return true;
  auto* bytes = static_cast<BYTE*>(SnmpUtilMemAlloc(static_cast<UINT>(text.size())));
  if (bytes == nullptr) return false;
  std::memcpy(bytes, text.data(), text.size());
  // TRUE marks the bytes as allocated, for SnmpUtilAsnAnyFree to release.
  value->asnValue.string = {bytes, static_cast<UINT>(text.size()), TRUE};
  return true;
}

bool OidValue(const AsnObjectIdentifier& oid, AsnAny* value) {
  *value = {};
  value->asnType = ASN_OBJECTIDENTIFIER;
  return SnmpUtilOidCpy(&value->asnValue.object, &oid) != 0;
}

}  // namespace snmpsvc
