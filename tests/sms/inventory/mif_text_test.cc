/*
 * Checks the text helpers that put DMI values into a MIF file. DmiStringToCString escapes a DMI
 * string and cuts it into a fixed buffer, RowCells lays out a table row's values in attribute
 * columns, and ValueLine writes one attribute's Value line according to its type. Each test builds
 * the DMI structs by hand with TestString, Number and Date, then compares the exact text produced.
 */
#include "sms/inventory/mif_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using inventory::DmiStringToCString;

// A DMI string of text: size counts a terminating NUL.
struct TestString {
  // The NUL is kept in body so that size counts it: "abc" gives size 4. str() points into body, so
  // the TestString must outlive the DmiString it returns.
  explicit TestString(std::string text) : body(std::move(text)) { body.push_back('\0'); }
  DmiString str() { return DmiString{static_cast<DmiUnsigned>(body.size()), body.data()}; }
  std::string body;
};

TEST(DmiStringToCString, EscapesCutsAndNotes) {
  struct Case {
    std::string text;
    std::size_t buffer;
    std::string want;
  };
  // The buffer size counts the terminating NUL: 4 holds "abc". An escape is two characters, so
  // "ab\"cd" in 5 fits a, b and the pair, with the NUL in place 4. "abc\"d" has one place left
  // after abc, so the pair is dropped and the text ends there. Trailing spaces are trimmed but the
  // tab before them is kept and escaped.
  const std::vector<Case> cases = {
      {"plain text", 64, "plain text"},
      {"say \"hi\"", 64, "say \\\"hi\\\""},
      {std::string("\a\t\n\v\f\r\\", 7), 64, "\\a\\t\\n\\v\\f\\r\\\\"},
      {std::string("bell\x01\x1b", 6), 64, std::string("bell\x01\x1b", 6)},  // other control bytes as they are
      {"trailing   ", 64, "trailing"},
      {"   ", 64, " "},  // the first character always stays
      {"tab\t ", 64, "tab\\t"},
      {std::string("ab\0cd", 5), 64, "ab"},  // the text ends at a NUL
      {"abcdef", 4, "abc"},                  // cut at the buffer
      {"ab\"cd", 5, "ab\\\""},               // the pair fits exactly
      {"abc\"d", 5, "abc"},                  // one place left: the pair is not split
      {"\"\"\"", 6, "\\\"\\\""},             // 5 places: two pairs, not half of a third
  };
  for (const auto& c : cases) {
    TestString s(c.text);
    DmiString str = s.str();
    // The buffer is 8 bytes longer than the size passed and filled with '#', so any write past
    // c.buffer shows up at buffer[c.buffer].
    std::vector<char> buffer(c.buffer + 8, '#');
    std::vector<std::string> notes;
    std::size_t n =
        DmiStringToCString(&str, buffer.data(), c.buffer, [&](const std::string& l) { notes.push_back(l); });
    EXPECT_EQ(std::string(buffer.data(), n), c.want) << c.text;
    // The returned count excludes the NUL, which must sit right after the text.
    EXPECT_EQ(buffer[n], '\0');
    EXPECT_EQ(buffer[c.buffer], '#') << "written past the buffer for " << c.text;
    EXPECT_TRUE(notes.empty());
  }
  // Size 1 (the empty text) and 0, and no string at all: empty text and a note.
  std::string nul(1, '\0');
  // Size 1 holds only the NUL and size 0 holds nothing; both yield an empty buffer, a count of 0
  // and exactly one note.
  for (DmiString str : {DmiString{1, nul.data()}, DmiString{0, nul.data()}}) {
    char buffer[8] = "xxxxxxx";
    std::vector<std::string> notes;
    EXPECT_EQ(DmiStringToCString(&str, buffer, sizeof buffer, [&](const std::string& l) { notes.push_back(l); }), 0u);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(notes, std::vector<std::string>{"DmiStringToCString : szDmiString->size < 1"});
  }
}

// 64-bit types fill integer64 and all others fill the 32-bit integer. A Counter of 4000000000 is
// stored as its low 32 bits, so printing it unsigned is what keeps it from turning negative.
DmiAttributeData Number(DmiId id, std::uint32_t type, std::int64_t value) {
  DmiAttributeData d{};
  d.id = id;
  d.data.type = type;
  if (type == kDmiCounter64 || type == kDmiInteger64) {
    d.data.value.integer64 = value;
  } else {
    d.data.value.integer = static_cast<std::int32_t>(value);
  }
  return d;
}

// snprintf copies the text into the fixed date field, cutting it to the field's size and always
// ending it with a NUL.
DmiAttributeData Date(DmiId id, const char* text) {
  DmiAttributeData d{};
  d.id = id;
  d.data.type = kDmiDate;
  std::snprintf(d.data.value.date.text, sizeof d.data.value.date.text, "%s", text);
  return d;
}

TEST(RowCells, EachValueInTheColumnOfItsAttribute) {
  TestString quoted("a \"b\"");
  DmiString str = quoted.str();
  // The octet string's bytes are not read, because its cell is written as "Cannot display (Octet
  // String)".
  DmiOctetString octets{2, nullptr};
  DmiAttributeData text{};
  text.id = 4;
  text.data.type = kDmiDisplayString;
  text.data.value.str = &str;
  DmiAttributeData octet{};
  octet.id = 2;
  octet.data.type = kDmiOctetStringType;
  octet.data.value.octets = &octets;

  struct Case {
    std::string what;
    std::vector<DmiAttributeData> values;
    std::vector<DmiId> columns;
    std::string want;
  };
  // Columns list attribute IDs in order. The cells are joined with one comma each, and a cell
  // stays empty where no value has that ID. With five columns and values for 1, 2 and 4, this
  // gives "7,8,,<text>,": column 3 is empty and so is column 5 after the last comma. A date with
  // starred digits has them written as 0, but an unknown year gives unsupported plus a line break.
  const std::vector<Case> cases = {
      {"attributes 1, 2 and 4 of five",
       {Number(1, kDmiInteger, 7), Number(2, kDmiGauge, 8), text},
       {1, 2, 3, 4, 5},
       "7,8,,\"a \\\"b\\\"\","},
      {"IDs with gaps: columns by place, never a negative count",
       {Number(10, kDmiInteger, -3), Number(30, kDmiCounter, 4000000000)},
       {10, 20, 30},
       "-3,,4000000000"},
      {"a value of an attribute not listed is left out", {Number(9, kDmiInteger, 1)}, {1, 2}, ","},
      {"Counter64 of 2^32 + 1 and Integer64 -1 as their 64 bits",
       {Number(1, kDmiCounter64, (std::int64_t{1} << 32) + 1), Number(2, kDmiInteger64, -1)},
       {1, 2},
       "0x100000001,0xffffffffffffffff"},
      {"octet strings cannot be shown", {octet}, {1, 2}, ",\"Cannot display (Octet String)\""},
      {"a date with unknown digits", {Date(1, "1998060112****.000000+000")}, {1}, "\"19980601120000.000000+000\""},
      {"a date of an unknown year", {Date(1, "****0601120500.000000+000")}, {1}, "unsupported\n"},
      {"no values", {}, {1, 2, 3}, ",,"},
  };
  for (const auto& c : cases) {
    std::vector<DmiAttributeData> list = c.values;
    // The values are copied into list so that DmiAttributeValues can point at non-const storage.
    DmiAttributeValues values{static_cast<DmiUnsigned>(list.size()), list.data()};
    EXPECT_EQ(inventory::RowCells(&values, c.columns, {}), c.want) << c.what;
  }
}

TEST(ValueLine, ByTheValuesType) {
  TestString longer(std::string(300, 'x'));
  DmiString long_str = longer.str();
  TestString escapes(std::string(200, '"'));
  DmiString escape_str = escapes.str();
  auto string_value = [](DmiString* s) {
    DmiDataUnion v{};
    v.type = kDmiDisplayString;
    v.value.str = s;
    return v;
  };
  // 4294967295 is stored as a 32-bit value and must be printed back as unsigned.
  DmiDataUnion counter = Number(0, kDmiCounter, 4294967295).data;
  DmiDataUnion integer = Number(0, kDmiInteger, -5).data;
  DmiDataUnion big = Number(0, kDmiCounter64, (std::int64_t{1} << 32) + 1).data;
  DmiDataUnion date = Date(0, "19980601120500.000000+000").data;
  DmiDataUnion long_value = string_value(&long_str);
  DmiDataUnion escape_value = string_value(&escape_str);
  const std::string indent = "            Value = ";
  // A missing value writes unsupported. A date as a Value line is unsupported too, even though a
  // known date is written out in a table row.
  EXPECT_EQ(inventory::ValueLine(nullptr, 0, {}), indent + "unsupported\n");
  EXPECT_EQ(inventory::ValueLine(&counter, 0, {}), indent + "4294967295\n");
  EXPECT_EQ(inventory::ValueLine(&integer, 0, {}), indent + "-5\n");
  EXPECT_EQ(inventory::ValueLine(&big, 0, {}), indent + "0x100000001\n");
  EXPECT_EQ(inventory::ValueLine(&date, 0, {}), indent + "unsupported\n");
  // String values are cut at 254 characters, and at the size of the Type
  // line when the value is longer than it; escape pairs stay whole.
  EXPECT_EQ(inventory::ValueLine(&long_value, 301, {}), indent + "\"" + std::string(254, 'x') + "\"\n");
  EXPECT_EQ(inventory::ValueLine(&long_value, 10, {}), indent + "\"" + std::string(10, 'x') + "\"\n");
  std::string pairs;
  for (int i = 0; i < 127; ++i) pairs += "\\\"";
  // 200 quotes would escape to 400 characters, which is over the 254 cap, so 127 whole pairs (254
  // characters) are kept.
  EXPECT_EQ(inventory::ValueLine(&escape_value, 201, {}), indent + "\"" + pairs + "\"\n");
}

}  // namespace
