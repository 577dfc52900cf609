// The components a DMI service provider serves, as plain data: what the MIF
// parser produces, what the provider answers from and what the wire carries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/dmi/dmiclient.h"

namespace dmi {

// One value. number holds the integer types (1, 2, 3, 5, 6; counters and
// gauges as their unsigned value), bytes the octet string (7), the display
// string's text without a terminating NUL (8) and the 25-character date (11).
struct Value {
  std::uint32_t type = 0;
  std::int64_t number = 0;
  std::string bytes;

  bool operator==(const Value&) const = default;
};

inline constexpr std::size_t kDateLength = 25;

// True for the type codes this provider knows (1, 2, 3, 5, 6, 7, 8, 11).
bool KnownType(std::uint32_t type);
bool IntegerType(std::uint32_t type);  // 1, 2, 3, 5, 6
// Whether a value fits a type: its range for integers (32-bit codes: counter
// and gauge 0 to 2^32 - 1, integer signed 32 bits), max_size bytes for
// strings (0: no limit), exactly 25 characters for a date.
bool FitsType(const Value& value, std::uint32_t type, std::uint32_t max_size);
// "Integer", "OctetString(4)" ... as a MIF writes the type.
std::string TypeName(std::uint32_t type, std::uint32_t max_size);

struct EnumItem {
  std::string name;
  std::int32_t value = 0;
};

struct Attribute {
  DmiId id = 0;
  std::string name;
  std::string description;
  std::string pragma;
  std::uint32_t access = kDmiReadOnly;
  std::uint32_t storage = kDmiCommon;
  std::uint32_t type = 0;
  std::uint32_t max_size = 0;  // strings and octet strings
  bool enumerated = false;
  std::vector<EnumItem> enums;
  std::optional<Value> value;  // a plain group's value; a table's default
};

// A row of a table: one value per attribute of its group, in the group's
// attribute order.
struct Row {
  std::vector<Value> cells;
};

struct Group {
  DmiId id = 0;
  std::string name;
  std::string class_name;
  std::string description;
  std::string pragma;
  std::vector<DmiId> keys;  // empty: a plain group
  std::vector<Attribute> attributes;
  std::vector<Row> rows;  // a table's rows

  bool IsTable() const { return !keys.empty(); }
  // Index of an attribute in attributes; -1 when missing.
  int AttributeIndex(DmiId attribute_id) const;
};

struct Component {
  DmiId id = 0;
  std::string name;
  std::string description;
  std::string pragma;
  std::vector<Group> groups;

  const Group* FindGroup(DmiId group_id) const;
  Group* FindGroup(DmiId group_id);
};

}  // namespace dmi
