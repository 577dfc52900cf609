#include "emitters/agent/trap_variables.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>

#include "common/pet/pet_constants.h"

namespace sentravo::traprelay {
namespace {

// How one variable is taken from the record.
enum class Kind {
  kText,      // a text field of the record, without its NUL
  kBytes,     // `size` bytes of the PET record as an OCTET STRING
  kUnsigned,  // `size` (1 or 2) bytes of the PET record, least significant first
  kSigned32,  // 4 bytes of the PET record as the signed value they are in memory
  kOem,       // the OEM custom fields: 1 byte when it is 0xC1, else `size`
};

struct Variable {
  Kind kind;
  std::size_t at;    // kText: offset in the record; otherwise position in the PET record
  std::size_t size;  // kText: size of the field
};

constexpr std::size_t kOemPosition = 46;
constexpr std::uint8_t kSingleOemByte = 0xC1;

// Variable N of the formatted trap is kFormattedVariables[N - 1].
constexpr Variable kFormattedVariables[kFormattedVariableCount] = {
    {Kind::kText, offsetof(ChannelTrapInfo, agent_address), sizeof(ChannelTrapInfo::agent_address)},
    {Kind::kText, offsetof(ChannelTrapInfo, category), sizeof(ChannelTrapInfo::category)},
    {Kind::kText, offsetof(ChannelTrapInfo, source), sizeof(ChannelTrapInfo::source)},
    {Kind::kText, offsetof(ChannelTrapInfo, event), sizeof(ChannelTrapInfo::event)},
    {Kind::kText, offsetof(ChannelTrapInfo, extra), sizeof(ChannelTrapInfo::extra)},
    {Kind::kBytes, 0, 16},     // GUID
    {Kind::kUnsigned, 16, 2},  // sequence number
    {Kind::kSigned32, 18, 4},  // local time stamp
    {Kind::kUnsigned, 22, 2},  // UTC offset
    {Kind::kUnsigned, 24, 1},  // trap source type
    {Kind::kUnsigned, 25, 1},  // event source type
    {Kind::kUnsigned, 26, 1},  // event severity
    {Kind::kUnsigned, 27, 1},  // sensor device
    {Kind::kUnsigned, 28, 1},  // sensor number
    {Kind::kUnsigned, 29, 1},  // entity
    {Kind::kUnsigned, 30, 1},  // entity instance
    {Kind::kBytes, 31, 8},     // event data
    {Kind::kUnsigned, 39, 1},  // language code
    {Kind::kSigned32, 40, 4},  // manufacturer ID
    {Kind::kUnsigned, 44, 2},  // system ID
    {Kind::kOem, kOemPosition, 64},
};

bool SingleOemByte(const std::uint8_t* pet) { return pet[kOemPosition] == kSingleOemByte; }

// A new identifier made of the parts one after another; false (name left
// alone) when memory is short.
bool MakeName(std::initializer_list<AsnObjectIdentifier> parts, AsnObjectIdentifier* name) {
  UINT length = 0;
  for (const auto& part : parts) length += part.idLength;
  auto* ids = static_cast<UINT*>(SnmpUtilMemAlloc(length * sizeof(UINT)));
  if (ids == nullptr) return false;
  UINT at = 0;
  for (const auto& part : parts) {
    std::copy(part.ids, part.ids + part.idLength, ids + at);
    at += part.idLength;
  }
  *name = {length, ids};
  return true;
}

// A dynamic copy of the bytes; false (value left alone) when memory is short.
bool MakeOctets(const std::uint8_t* bytes, std::size_t size, AsnAny* value) {
  auto* stream = static_cast<BYTE*>(SnmpUtilMemAlloc(static_cast<UINT>(size)));
  if (stream == nullptr) return false;
  std::copy(bytes, bytes + size, stream);
  value->asnType = ASN_OCTETSTRING;
  value->asnValue.string = {stream, static_cast<UINT>(size), TRUE};
  return true;
}

void MakeInteger(AsnInteger32 number, AsnAny* value) {
  value->asnType = ASN_INTEGER;
  value->asnValue.number = number;
}

bool MakeValue(const ChannelTrapInfo& record, const Variable& variable, AsnAny* value) {
  const std::uint8_t* pet = record.pet_record + variable.at;
  switch (variable.kind) {
    case Kind::kText: {
      const auto* text = reinterpret_cast<const std::uint8_t*>(&record) + variable.at;
      auto length = ::strnlen(reinterpret_cast<const char*>(text), variable.size);
      return MakeOctets(text, length, value);
    }
    case Kind::kBytes:
      return MakeOctets(pet, variable.size, value);
    case Kind::kUnsigned: {
      AsnInteger32 number = 0;
      for (std::size_t i = variable.size; i-- > 0;) number = (number << 8) | pet[i];
      MakeInteger(number, value);
      return true;
    }
    case Kind::kSigned32: {
      std::int32_t number;
      std::memcpy(&number, pet, sizeof number);
      MakeInteger(number, value);
      return true;
    }
    case Kind::kOem:
      return MakeOctets(pet, SingleOemByte(record.pet_record) ? 1 : variable.size, value);
  }
  return false;
}

}  // namespace

void BuildFormattedVariables(const ChannelTrapInfo& record, SnmpVarBindList* list) {
  *list = {nullptr, 0};
  auto* entries = static_cast<SnmpVarBind*>(SnmpUtilMemAlloc(kFormattedVariableCount * sizeof(SnmpVarBind)));
  if (entries == nullptr) return;
  *list = {entries, kFormattedVariableCount};

  UINT product_ids[kProductEnterpriseOidLength];
  std::copy(std::begin(kProductEnterpriseOid), std::end(kProductEnterpriseOid), product_ids);
  const AsnObjectIdentifier product{kProductEnterpriseOidLength, product_ids};

  for (UINT n = 1; n <= kFormattedVariableCount; ++n) {
    SnmpVarBind& entry = entries[n - 1];
    UINT suffix_ids[] = {n, 0};
    if (!MakeName({product, AsnObjectIdentifier{2, suffix_ids}}, &entry.name)) continue;
    if (!MakeValue(record, kFormattedVariables[n - 1], &entry.value)) entry.value.asnType = ASN_NULL;
  }
}

void BuildPassThroughVariables(const ChannelTrapInfo& record, SnmpVarBindList* list) {
  *list = {nullptr, 0};
  auto* entry = static_cast<SnmpVarBind*>(SnmpUtilMemAlloc(sizeof(SnmpVarBind)));
  if (entry == nullptr) return;

  UINT name_ids[kPetRecordVariableOidLength];
  std::copy(std::begin(kPetRecordVariableOid), std::end(kPetRecordVariableOid), name_ids);
  // Up to and with the OEM byte when that byte stands alone, else the whole record.
  std::size_t size = SingleOemByte(record.pet_record) ? kOemPosition + 1 : kPetRecordSize;
  if (!MakeName({AsnObjectIdentifier{kPetRecordVariableOidLength, name_ids}}, &entry->name) ||
      !MakeOctets(record.pet_record, size, &entry->value)) {
    SnmpUtilVarBindFree(entry);
    SnmpUtilMemFree(entry);
    return;
  }
  *list = {entry, 1};
}

}  // namespace sentravo::traprelay
