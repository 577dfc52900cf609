/*
 * Wraps one DMI connection: opening a remote management handle, finding a component by its exact
 * name, and reading, building, setting and freeing attribute values. Every allocation and free
 * goes through the connection's memoryContext. Values returned by GetAttributeValue are released
 * with FreeAttributeValue; values filled by BuildAttributeValue are released with FreeBuiltValue.
 * A handle of 0 marks a closed connection, so closing again, or destroying after a close, does
 * nothing more. Integer texts are read by atoi's rules but saturate instead of overflowing.
 */
#include "common/dmiaccess/dmiaccess.h"

#include <cstdint>
#include <cstring>
#include <limits>

namespace {

// atoi's reading of a number, saturating at the type's limits.
template <typename Integer>
Integer NumberFromText(const char* text) {
  // A null text reads as 0, like an empty or non-numeric one.
  if (text == nullptr) return 0;
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
  bool negative = false;
  // At most one sign is taken; a second sign stops the digit loop at once and gives 0.
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  using Wide = std::uint64_t;
  // A negative number may reach one past max, so that for int32 "-2147483648" gets magnitude
  // 2147483648 and maps to min.
  const Wide limit =
      negative ? Wide(std::numeric_limits<Integer>::max()) + 1 : Wide(std::numeric_limits<Integer>::max());
  Wide magnitude = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    Wide digit = Wide(*text - '0');
    // Past the limit the limit is the answer; the remaining digits are still read.
    magnitude = magnitude > (limit - digit) / 10 ? limit : magnitude * 10 + digit;
  }
  if (!negative) return static_cast<Integer>(magnitude);
  // -(max + 1) cannot be made by negating an Integer, so min is returned directly.
  if (magnitude == limit) return std::numeric_limits<Integer>::min();
  return -static_cast<Integer>(magnitude);
}

}  // namespace

DmiConnection::~DmiConnection() { CloseConnection(*this); }

DmiStatus MakeRemoteConnection(DmiConnection& connection, const char* address, const char* rpc_kind,
                               const char* protocol_sequence) {
  DmiStatus status = kDmiSuccess;
  DmiConnectionDescriptor* descriptor =
      DmiMakeConnectionDescriptor(address, rpc_kind, protocol_sequence, connection.memoryContext, &status);
  // On a failed descriptor the handle is left as it was.
  if (status != kDmiSuccess) return status;
  status = DmiOpenManagementHandle(&connection.handle, descriptor);
  // The descriptor is freed whether or not the handle opened.
  DmiFreeConnectionDescriptor(descriptor, connection.memoryContext);
  return status;
}

void CloseConnection(DmiConnection& connection) {
  if (connection.handle == 0) return;
  DmiUnregister(connection.handle);
  connection.handle = 0;
}

LONG GetComponentId(DmiConnection& connection, const char* name, DmiStatus* status) {
  *status = kDmiSuccess;
  DmiComponentList* reply = nullptr;
  // Mode 0 from id 1 with no count limit: every component of the machine.
  DmiStatus listed = DmiListComponents(connection.handle, 0, 0, 0, 0, 1, &reply);
  // A failed listing still frees any partial reply, returns -1 and hands back the listing's
  // status.
  if (listed != kDmiSuccess) {
    *status = listed;
    if (reply != nullptr) DmiFreeComponentList(reply, connection.memoryContext);
    return -1;
  }
  // Stays -1 when the name is null or no entry matches; status then remains kDmiSuccess, so the
  // caller tells "absent" from "failed" by status.
  LONG id = -1;
  if (reply != nullptr && name != nullptr) {
    for (DmiUnsigned i = 0; i < reply->size; ++i) {
      const DmiString* entry = reply->list[i].name;
      if (entry == nullptr || entry->body == nullptr) continue;
      // The entry's name as a NUL-terminated text, compared exactly.
      if (std::strcmp(entry->body, name) == 0) {
        id = static_cast<LONG>(reply->list[i].id);
        break;
      }
    }
  }
  if (reply != nullptr) DmiFreeComponentList(reply, connection.memoryContext);
  return id;
}

DmiDataUnion* GetAttributeValue(DmiConnection& connection, LONG component_id, DWORD group_id, DWORD attribute_id,
                                DmiStatus* status) {
  *status = kDmiSuccess;
  DmiDataUnion* value = nullptr;
  *status =
      DmiGetAttribute(connection.handle, static_cast<DmiId>(component_id), group_id, attribute_id, nullptr, &value);
  // On failure any partial value is freed and null returned, so the caller never frees it.
  if (*status != kDmiSuccess) {
    if (value != nullptr) DmiFreeValue(value, connection.memoryContext);
    return nullptr;
  }
  return value;
}

void FreeAttributeValue(DmiConnection& connection, DmiDataUnion* value) {
  if (value == nullptr) return;
  DmiFreeValue(value, connection.memoryContext);
}

// Integer types write *integer and return null, so a null result is not by itself a failure; other
// types leave *integer untouched.
const BYTE* ExtractAttributeValue(const DmiDataUnion* value, LONG* integer) {
  if (value == nullptr) return nullptr;
  switch (value->type) {
    case kDmiCounter:
    case kDmiGauge:
    case kDmiInteger:
      *integer = value->value.integer;
      return nullptr;
    case kDmiOctetStringType:
      return value->value.octets != nullptr ? value->value.octets->body : nullptr;
    case kDmiDisplayString:
      return value->value.str != nullptr ? reinterpret_cast<const BYTE*>(value->value.str->body) : nullptr;
    default:
      return nullptr;
  }
}

// The type code is stored even when the build fails; integer types read input as text, and only
// octet strings use count. An unknown type returns false with status still kDmiSuccess.
bool BuildAttributeValue(DmiConnection& connection, DWORD type_code, const void* input, DWORD count,
                         DmiDataUnion* value, DmiStatus* status) {
  *status = kDmiSuccess;
  value->type = type_code;
  const char* text = static_cast<const char*>(input);
  switch (type_code) {
    case kDmiCounter:
    case kDmiGauge:
    case kDmiInteger:
      value->value.integer = NumberFromText<std::int32_t>(text);
      return true;
    case kDmiCounter64:
    case kDmiInteger64:
      value->value.integer64 = NumberFromText<std::int64_t>(text);
      return true;
    case kDmiOctetStringType:
      // A null input builds an empty octet string.
      value->value.octets = DmiMakeOctetString(input != nullptr ? count : 0, input, connection.memoryContext, status);
      return *status == kDmiSuccess;
    case kDmiDisplayString:
      value->value.str = DmiMakeString(text, connection.memoryContext, status);
      return *status == kDmiSuccess;
    default:
      return false;
  }
}

void FreeBuiltValue(DmiConnection& connection, DmiDataUnion* value) {
  if (value == nullptr) return;
  // Integer values own nothing to free; pointers are cleared so a second call is harmless.
  if (value->type == kDmiOctetStringType && value->value.octets != nullptr) {
    DmiFreeOctetString(value->value.octets, connection.memoryContext);
    value->value.octets = nullptr;
  } else if (value->type == kDmiDisplayString && value->value.str != nullptr) {
    DmiFreeString(value->value.str, connection.memoryContext);
    value->value.str = nullptr;
  }
}

DmiStatus SetAttributeValue(DmiConnection& connection, LONG component_id, DWORD group_id, DWORD attribute_id,
                            const DmiDataUnion* value) {
  // The value is only read here; a built value is still released afterwards with FreeBuiltValue.
  return DmiSetAttribute(connection.handle, static_cast<DmiId>(component_id), group_id, attribute_id, kDmiSet, nullptr,
                         value);
}
