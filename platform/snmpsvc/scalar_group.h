// A view of scalars only (object.0), each read when asked: the SNMP
// service's system and snmp groups, and an extension agent's statistics.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/snmpsvc/mib_view.h"

namespace snmpsvc {

class ScalarGroup : public MibView {
 public:
  // Fills *value (NULL when called) with the object's current value; the
  // value's memory comes from SnmpUtilMemAlloc. A value left NULL means the
  // object has no instance now. False when it cannot be had.
  using Reader = std::function<bool(AsnAny* value)>;
  struct Scalar {
    // The object under the group, one sub-identifier or more: group.id, its
    // instance group.id.0.
    std::vector<UINT> id;
    Reader read;
  };

  // The scalars in any order (sorted here); ids are distinct and none is
  // the start of another.
  ScalarGroup(std::string name, std::vector<UINT> group, std::vector<Scalar> scalars);
  ~ScalarGroup() override;
  ScalarGroup(const ScalarGroup&) = delete;
  ScalarGroup& operator=(const ScalarGroup&) = delete;

  const AsnObjectIdentifier& view() const override { return view_; }
  const std::string& name() const override { return name_; }
  // Get: exactly an instance of a scalar. GetNext: the first instance past
  // the name that has a value now. Otherwise SNMP_ERRORSTATUS_NOSUCHNAME at
  // the variable's index.
  BOOL Query(BYTE request_type, SnmpVarBindList* variables, AsnInteger32* error_status,
             AsnInteger32* error_index) override;

 private:
  const std::string name_;
  std::vector<UINT> ids_;  // the group's identifier
  AsnObjectIdentifier view_{};
  std::vector<Scalar> scalars_;  // ascending by id
};

// Values for readers: a counter, an integer, a copy of a text, an identifier.
AsnAny CounterValue(std::uint32_t count);
AsnAny GaugeValue(std::uint32_t level);
AsnAny IntegerValue(AsnInteger32 number);
AsnAny TimeticksValue(AsnTimeticks ticks);
// False when memory is exhausted.
bool TextValue(const std::string& text, AsnAny* value);
bool OidValue(const AsnObjectIdentifier& oid, AsnAny* value);

}  // namespace snmpsvc
