// A part of the agent's MIB: the subtree under one identifier (its view)
// and the queries on it, asked as the SNMP service asks an extension agent
// (SnmpExtensionQuery). The service's own groups and every extension agent's
// view answer through it alike.
#pragma once

#include <string>

#include "platform/base/windef.h"
#include "platform/snmp/snmp.h"

namespace snmpsvc {

class MibView {
 public:
  virtual ~MibView() = default;

  // The root of the subtree; stays the view's.
  virtual const AsnObjectIdentifier& view() const = 0;
  // Who answers, for log lines.
  virtual const std::string& name() const = 0;

  // As SnmpExtensionQuery: request_type SNMP_PDU_GET or SNMP_PDU_GETNEXT;
  // *variables in, the answer out (names and values replaced in place, the
  // old ones freed). The service asks one variable at a time.
  // FALSE: the view failed (the request gets genErr).
  virtual BOOL Query(BYTE request_type, SnmpVarBindList* variables, AsnInteger32* error_status,
                     AsnInteger32* error_index) = 0;
};

}  // namespace snmpsvc
