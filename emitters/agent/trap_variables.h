// The variable bindings of the traps TrapRelay gives for one channel record.
// Pure functions of the record: no platform calls but the SNMP allocator.
#pragma once

#include "common/trapinfo/trapinfo.h"
#include "platform/snmp/snmp.h"

namespace sentravo::traprelay {

// Number of variables of a formatted trap.
inline constexpr UINT kFormattedVariableCount = 21;

// The formatted trap's variables, product enterprise OID .N.0 for N = 1 to
// 21, in that order:
//   1-5   OCTET STRING  agent address, category, source, event, extra text
//                       (the text without its NUL; a field without a NUL
//                       counts whole)
//   6     OCTET STRING  PET GUID, 16 bytes from position 0
//   7-16  INTEGER       sequence number (2 bytes at 16), local time stamp (4 at
//                       18, signed), UTC offset (2 at 22), then the single bytes
//                       at 24 to 30
//   17    OCTET STRING  event data, 8 bytes from 31
//   18-20 INTEGER       language code (byte at 39), manufacturer ID (4 at 40,
//                       signed), system ID (2 at 44)
//   21    OCTET STRING  OEM custom fields from 46: the one byte 0xC1 when it
//                       is 0xC1, else 64 bytes
// Integers take their bytes least significant first, as they lie in the
// record; no byte order is changed.
//
// *list (treated as empty on entry) gets 21 entries whatever becomes of each
// one: an entry whose value cannot be allocated keeps its name with a NULL
// value, one whose name cannot be allocated stays all zero. When the list
// itself cannot be allocated it stays empty. Everything comes from
// SnmpUtilMemAlloc and every octet string is dynamic, so
// SnmpUtilVarBindListFree frees it all.
void BuildFormattedVariables(const ChannelTrapInfo& record, SnmpVarBindList* list);

// The single variable of the pass-through form: the PET record variable
// (kPetRecordVariableOid), an OCTET STRING with the PET event record, its
// first 47 bytes when position 46 holds 0xC1, else all 110. *list is empty
// when the variable cannot be built.
void BuildPassThroughVariables(const ChannelTrapInfo& record, SnmpVarBindList* list);

}  // namespace sentravo::traprelay
