/*
 * Converts between the client library's OVsnmpPdu, whose enterprise, bindings and values come from
 * calloc and malloc, and snmpber::TrapMessage, whose parts come from SnmpUtilMemAlloc, and carries
 * the library's PDU calls. PduFromTrap creates a PDU and adds each trap binding through
 * OVsnmpAddVarBind, so the bindings are built the same way as a client's. TrapFromPdu goes the
 * other way and checks each binding's length against its type before copying. Every PDU made here,
 * or returned half-built on failure, is released by OVsnmpFreePdu, which frees each binding, then
 * the enterprise, then the PDU.
 */
#include "platform/console/events/pdu.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace console::events {
namespace {

// A zero count still allocates one zeroed element, so a null result always means memory ran out
// and never an empty identifier; Allocate<unsigned int>(0) returns a one-element block.
template <typename T>
T* Allocate(std::size_t count) {
  return static_cast<T*>(std::calloc(count == 0 ? 1 : count, sizeof(T)));
}

// free ignores null pointers, so a binding that MakeVarBind only partly filled can be passed here.
void FreeVarBind(OVsnmpVarBind* binding) {
  std::free(binding->oid);
  std::free(binding->val.pointer);
  std::free(binding);
}

// A binding holding copies of the name and value; NULL when memory is
// exhausted.
OVsnmpVarBind* MakeVarBind(const unsigned int* oid, unsigned int oid_length, unsigned char type, const void* value,
                           unsigned int val_len) {
  // calloc zeroes the binding, so oid and val.pointer are null until assigned, and the FreeVarBind
  // on failure frees only what was allocated.
  OVsnmpVarBind* binding = Allocate<OVsnmpVarBind>(1);
  if (binding == nullptr) return nullptr;
  binding->type = type;
  binding->oid = Allocate<unsigned int>(oid_length);
  // A zero-length value gets no block and val.pointer stays null, which is why the failure test
  // only counts a null value when val_len is above zero.
  binding->val.pointer = val_len > 0 ? std::malloc(val_len) : nullptr;
  if (binding->oid == nullptr || (val_len > 0 && binding->val.pointer == nullptr)) {
    FreeVarBind(binding);
    return nullptr;
  }
  // The copy is skipped for an empty name because OVsnmpAddVarBind lets oid be null when
  // oid_length is zero.
  if (oid_length > 0) std::memcpy(binding->oid, oid, oid_length * sizeof(unsigned int));
  binding->oid_length = oid_length;
  if (val_len > 0) std::memcpy(binding->val.pointer, value, val_len);
  binding->val_len = val_len;
  return binding;
}

// The output is reset to an empty identifier first, so it is empty on a zero count and on failure
// alike; the copy lives in SnmpUtilMemAlloc memory like the rest of the trap.
bool CopyOid(const unsigned int* ids, unsigned int count, AsnObjectIdentifier* oid) {
  oid->idLength = 0;
  oid->ids = nullptr;
  if (count == 0) return true;
  oid->ids = static_cast<UINT*>(SnmpUtilMemAlloc(count * sizeof(UINT)));
  if (oid->ids == nullptr) return false;
  std::memcpy(oid->ids, ids, count * sizeof(UINT));
  oid->idLength = count;
  return true;
}

// dynamic is set to TRUE before the length test, so even an empty string carries the flag; on
// failure stream stays null and length zero.
bool CopyOctets(const void* bytes, unsigned int length, AsnOctetString* octets) {
  octets->stream = nullptr;
  octets->length = 0;
  octets->dynamic = TRUE;
  if (length == 0) return true;
  octets->stream = static_cast<BYTE*>(SnmpUtilMemAlloc(length));
  if (octets->stream == nullptr) return false;
  std::memcpy(octets->stream, bytes, length);
  octets->length = length;
  return true;
}

}  // namespace

// Each part is written with a dot in front of it: {1, 3, 6, 1} gives ".1.3.6.1", and a zero count
// gives an empty string.
std::string OidText(const unsigned int* ids, unsigned int count) {
  std::string text;
  for (unsigned int i = 0; i < count; ++i) text += "." + std::to_string(ids[i]);
  return text;
}

OVsnmpPdu* PduFromTrap(const snmpber::TrapMessage& trap) {
  OVsnmpPdu* pdu = OVsnmpCreatePdu(OVSNMP_TRAP);
  if (pdu == nullptr) return nullptr;
  // Allocate returns one element for an empty enterprise, so on success enterprise is never null.
  pdu->enterprise = Allocate<unsigned int>(trap.enterprise.idLength);
  if (pdu->enterprise == nullptr) {
    OVsnmpFreePdu(pdu);
    return nullptr;
  }
  if (trap.enterprise.idLength > 0) {
    std::memcpy(pdu->enterprise, trap.enterprise.ids, trap.enterprise.idLength * sizeof(unsigned int));
  }
  pdu->enterprise_length = trap.enterprise.idLength;
  // Any address that is not exactly 4 bytes is left out, and agent_addr stays zero from
  // OVsnmpCreatePdu's calloc.
  if (trap.agent_address.length == 4) std::memcpy(&pdu->agent_addr, trap.agent_address.stream, 4);
  pdu->generic_type = trap.generic;
  pdu->specific_type = trap.specific;
  pdu->time_stamp = trap.time_stamp;
  for (UINT i = 0; i < trap.variables.len; ++i) {
    const SnmpVarBind& vb = trap.variables.list[i];
    const AsnAny& v = vb.value;
    int rc = 0;
    switch (v.asnType) {
      case ASN_INTEGER:
      case ASN_COUNTER32:
      case ASN_GAUGE32:
      case ASN_TIMETICKS:
      case ASN_UNSIGNED32:
        // The four number kinds take 4 bytes from asnValue.number; an identifier of 7 parts passes
        // 7 * 4 = 28 bytes.
        rc = OVsnmpAddVarBind(pdu, vb.name.ids, vb.name.idLength, v.asnType, &v.asnValue.number, 4);
        break;
      case ASN_OBJECTIDENTIFIER:
        rc = OVsnmpAddVarBind(pdu, vb.name.ids, vb.name.idLength, v.asnType, v.asnValue.object.ids,
                              v.asnValue.object.idLength * 4);
        break;
      case ASN_NULL:
        rc = OVsnmpAddVarBind(pdu, vb.name.ids, vb.name.idLength, v.asnType, nullptr, 0);
        break;
      // Every type not named above, IpAddress among them, is read from asnValue.string.
      default:  // the octet-string kinds
        rc = OVsnmpAddVarBind(pdu, vb.name.ids, vb.name.idLength, v.asnType, v.asnValue.string.stream,
                              v.asnValue.string.length);
        break;
    }
    // A failed add frees the whole PDU, so the caller gets either a complete PDU or null.
    if (rc < 0) {
      OVsnmpFreePdu(pdu);
      return nullptr;
    }
  }
  return pdu;
}

bool TrapFromPdu(const OVsnmpPdu& pdu, snmpber::TrapMessage* trap, std::string* error) {
  // The trap is cleared at the start and again on every failure, so the caller never holds a
  // partly filled trap.
  trap->Clear();
  auto fail = [&](const std::string& why) {
    trap->Clear();
    *error = why;
    return false;
  };
  // An enterprise needs at least two parts; a one-part identifier is refused like a missing one.
  if (pdu.enterprise == nullptr || pdu.enterprise_length < 2) return fail("the PDU has no enterprise");
  if (!CopyOctets(kStreamCommunity, static_cast<unsigned int>(std::strlen(kStreamCommunity)), &trap->community) ||
      !CopyOid(pdu.enterprise, pdu.enterprise_length, &trap->enterprise) ||
      !CopyOctets(&pdu.agent_addr, 4, &trap->agent_address)) {
    return fail("out of memory");
  }
  trap->generic = pdu.generic_type;
  trap->specific = pdu.specific_type;
  trap->time_stamp = pdu.time_stamp;
  // The bindings are counted first so that the list is allocated in one block; with none, the trap
  // succeeds with an empty list.
  UINT count = 0;
  for (const OVsnmpVarBind* b = pdu.variables; b != nullptr; b = b->next) ++count;
  if (count == 0) return true;
  trap->variables.list = static_cast<SnmpVarBind*>(SnmpUtilMemAlloc(count * sizeof(SnmpVarBind)));
  if (trap->variables.list == nullptr) return fail("out of memory");
  // Zeroing leaves the entries not yet filled with null pointers and zero lengths when a later
  // binding fails.
  std::memset(trap->variables.list, 0, count * sizeof(SnmpVarBind));
  trap->variables.len = count;
  UINT i = 0;
  for (const OVsnmpVarBind* b = pdu.variables; b != nullptr; b = b->next, ++i) {
    // The reason names the binding counting from one: a bad third binding gives "binding 3: ...".
    std::string where = "binding " + std::to_string(i + 1) + ": ";
    SnmpVarBind& vb = trap->variables.list[i];
    if (b->oid == nullptr || b->oid_length == 0) return fail(where + "no name");
    if (!CopyOid(b->oid, b->oid_length, &vb.name)) return fail("out of memory");
    AsnAny& v = vb.value;
    v.asnType = b->type;
    if (b->val_len > 0 && b->val.pointer == nullptr) return fail(where + "a length but no value");
    switch (b->type) {
      case OVSNMP_INTEGER:
      case OVSNMP_COUNTER:
      case OVSNMP_GAUGE:
      case OVSNMP_TIMETICKS:
        // Numbers must be exactly 4 bytes, so an 8-byte value is refused rather than cut short.
        if (b->val_len != 4) return fail(where + "a number must be 4 bytes long");
        std::memcpy(&v.asnValue.number, b->val.pointer, 4);
        break;
      case OVSNMP_NULL:
        if (b->val_len != 0) return fail(where + "NULL has no value");
        break;
      case OVSNMP_OBJECTID:
        // A value of 12 bytes becomes a 3-part identifier; 10 bytes is refused.
        if (b->val_len % 4 != 0) return fail(where + "an object identifier is a whole number of 4-byte numbers");
        if (!CopyOid(b->val.oid, b->val_len / 4, &v.asnValue.object)) return fail("out of memory");
        break;
      case OVSNMP_IPADDRESS:
        if (b->val_len != 4) return fail(where + "an IpAddress is 4 bytes long");
        if (!CopyOctets(b->val.pointer, 4, &v.asnValue.address)) return fail("out of memory");
        break;
      case OVSNMP_OCTETSTRING:
      case OVSNMP_OPAQUE:
        if (!CopyOctets(b->val.pointer, b->val_len, &v.asnValue.string)) return fail("out of memory");
        break;
      default:
        v.asnType = ASN_NULL;
        return fail(where + "type " + std::to_string(b->type) + " is not an SNMPv1 type");
    }
  }
  return true;
}

}  // namespace console::events

// ---------------------------------------------------------------------------
// The PDU calls of the client library.

OVsnmpPdu* OVsnmpCreatePdu(int command) {
  // calloc leaves every field zero or null apart from command; the result is null when memory ran
  // out.
  auto* pdu = static_cast<OVsnmpPdu*>(std::calloc(1, sizeof(OVsnmpPdu)));
  if (pdu != nullptr) pdu->command = command;
  return pdu;
}

int OVsnmpAddVarBind(OVsnmpPdu* pdu, const unsigned int* oid, unsigned int oid_length, unsigned char type,
                     const void* value, unsigned int val_len) {
  if (pdu == nullptr || (oid == nullptr && oid_length > 0) || (value == nullptr && val_len > 0)) {
    OVsnmpErrno = OVSNMP_ERR_BAD_ARGUMENT;
    return -1;
  }
  OVsnmpVarBind* binding = console::events::MakeVarBind(oid, oid_length, type, value, val_len);
  if (binding == nullptr) {
    OVsnmpErrno = OVSNMP_ERR_NO_MEMORY;
    return -1;
  }
  // The new binding is appended after a walk to the end of the list, so bindings keep the order in
  // which they were added.
  OVsnmpVarBind** tail = &pdu->variables;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = binding;
  return 0;
}

// The whole struct is copied first for its plain fields, then its pointers are cleared so that a
// failure's OVsnmpFreePdu frees only the copy's own memory and never the original's.
OVsnmpPdu* OVsnmpCopyPdu(const OVsnmpPdu* pdu) {
  if (pdu == nullptr) return nullptr;
  OVsnmpPdu* copy = OVsnmpCreatePdu(pdu->command);
  if (copy == nullptr) return nullptr;
  *copy = *pdu;
  copy->enterprise = nullptr;
  copy->variables = nullptr;
  // An empty enterprise leaves the copy's enterprise null.
  if (pdu->enterprise_length > 0) {
    copy->enterprise = static_cast<unsigned int*>(std::malloc(pdu->enterprise_length * sizeof(unsigned int)));
    if (copy->enterprise == nullptr) {
      OVsnmpFreePdu(copy);
      return nullptr;
    }
    std::memcpy(copy->enterprise, pdu->enterprise, pdu->enterprise_length * sizeof(unsigned int));
  }
  for (const OVsnmpVarBind* b = pdu->variables; b != nullptr; b = b->next) {
    if (OVsnmpAddVarBind(copy, b->oid, b->oid_length, b->type, b->val.pointer, b->val_len) < 0) {
      OVsnmpFreePdu(copy);
      return nullptr;
    }
  }
  return copy;
}

// A null PDU is accepted; each next pointer is read before its binding is freed.
void OVsnmpFreePdu(OVsnmpPdu* pdu) {
  if (pdu == nullptr) return;
  OVsnmpVarBind* b = pdu->variables;
  while (b != nullptr) {
    OVsnmpVarBind* next = b->next;
    console::events::FreeVarBind(b);
    b = next;
  }
  std::free(pdu->enterprise);
  std::free(pdu);
}
