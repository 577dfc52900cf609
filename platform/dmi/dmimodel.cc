/*
 * Classifies DMI type codes, checks whether a model Value matches an attribute's type, and finds
 * groups and attributes by id. FitsType checks the type code, the numeric range or byte length,
 * and that the field the type does not use is left at its default. The lookups scan in order and
 * return the first id that matches.
 */
#include "platform/dmi/dmimodel.h"

#include <limits>

namespace dmi {

bool KnownType(std::uint32_t type) {
  switch (type) {
    case kDmiCounter:
    case kDmiCounter64:
    case kDmiGauge:
    case kDmiInteger:
    case kDmiInteger64:
    case kDmiOctetStringType:
    case kDmiDisplayString:
    case kDmiDate:
      return true;
    default:
      return false;
  }
}

bool IntegerType(std::uint32_t type) {
  return type == kDmiCounter || type == kDmiCounter64 || type == kDmiGauge || type == kDmiInteger ||
         type == kDmiInteger64;
}

// A Gauge with number -1 or 4294967296 is refused. A DisplayString of 5 bytes with max_size 4 is
// refused, but any length passes with max_size 0.
bool FitsType(const Value& value, std::uint32_t type, std::uint32_t max_size) {
  if (value.type != type) return false;
  switch (type) {
    case kDmiCounter:
    case kDmiGauge:
      return value.number >= 0 && value.number <= std::numeric_limits<std::uint32_t>::max() && value.bytes.empty();
    case kDmiInteger:
      return value.number >= std::numeric_limits<std::int32_t>::min() &&
             value.number <= std::numeric_limits<std::int32_t>::max() && value.bytes.empty();
    case kDmiCounter64:
    case kDmiInteger64:
      return value.bytes.empty();
    case kDmiOctetStringType:
    case kDmiDisplayString:
      return value.number == 0 && (max_size == 0 || value.bytes.size() <= max_size);
    case kDmiDate:
      return value.number == 0 && value.bytes.size() == kDateLength;
    default:
      return false;
  }
}

std::string TypeName(std::uint32_t type, std::uint32_t max_size) {
  switch (type) {
    case kDmiCounter:
      return "Counter";
    case kDmiCounter64:
      return "Counter64";
    case kDmiGauge:
      return "Gauge";
    case kDmiInteger:
      return "Integer";
    case kDmiInteger64:
      return "Integer64";
    case kDmiOctetStringType:
      // max_size 4 gives "OctetString(4)"; the size is printed even when it is 0.
      return "OctetString(" + std::to_string(max_size) + ")";
    case kDmiDisplayString:
      return "String(" + std::to_string(max_size) + ")";
    case kDmiDate:
      return "Date";
    default:
      return "type " + std::to_string(type);
  }
}

// Linear scan. With duplicate ids the first one wins.
int Group::AttributeIndex(DmiId attribute_id) const {
  for (std::size_t i = 0; i < attributes.size(); ++i) {
    if (attributes[i].id == attribute_id) return static_cast<int>(i);
  }
  return -1;
}

const Group* Component::FindGroup(DmiId group_id) const {
  for (const auto& g : groups) {
    if (g.id == group_id) return &g;
  }
  return nullptr;
}

// The returned pointer points into groups, so it dangles once that vector reallocates.
Group* Component::FindGroup(DmiId group_id) {
  for (auto& g : groups) {
    if (g.id == group_id) return &g;
  }
  return nullptr;
}

}  // namespace dmi
