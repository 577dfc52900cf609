/*
 * Checks that MIF text is parsed into dmi::Component, Group and Attribute values: the two MIF
 * files the provider serves, every form the grammar allows, the forms inventory files write, and
 * refusals. ParseMif takes the text plus a file name and appends its components to the caller's
 * vector. LoadMifFile does the same from a path. On refusal, MifError holds the file, the line and
 * a reason, and Text() joins them as "file:line: reason". The malformed-file cases also show that
 * a refused parse leaves the vector as it was.
 */
#include "platform/dmi/mif.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/card/card_constants.h"
#include "tests/platform/dmi/provider_process.h"

namespace {

using dmi::Component;
using dmi::Group;
using dmi::MifError;
using dmi::ParseMif;
using dmi::Value;

// Looks an attribute up by id. A missing id records a failure and falls back to index 0 so the
// test can go on, although at() still throws if the group has no attributes.
const dmi::Attribute& Attr(const Group& g, DmiId id) {
  int at = g.AttributeIndex(id);
  EXPECT_GE(at, 0) << "attribute " << id;
  return g.attributes.at(static_cast<std::size_t>(at < 0 ? 0 : at));
}

TEST(MifFiles, TheCardComponentHasEveryAlertSetting) {
  std::vector<Component> components;
  MifError error;
  ASSERT_TRUE(dmi::LoadMifFile(sentravo::testing::NicMif(), &components, &error)) << error.Text();
  ASSERT_EQ(components.size(), 1u);
  const Component& card = components[0];
  // The card component's name must equal kComponentName.
  EXPECT_EQ(card.name, sentravo::card::kComponentName);  // the name the suite looks the card up by

  // Attribute ids of each settings group, all read-write, flags 1 or 2,
  // numbers in seconds, the two addresses four-byte octet strings.
  struct Expect {
    DmiId group;
    std::size_t count;
    std::vector<DmiId> numbers;
    std::vector<DmiId> addresses;
  };
  for (const Expect& e :
       {Expect{71, 8, {8}, {}}, Expect{72, 10, {2, 4, 6, 9}, {}}, Expect{73, 17, {2, 6, 8, 15}, {3, 4}}}) {
    const Group* g = card.FindGroup(e.group);
    ASSERT_NE(g, nullptr) << e.group;
    EXPECT_FALSE(g->IsTable());
    ASSERT_EQ(g->attributes.size(), e.count) << e.group;
    // Attribute ids within each group run from 1 to the count without gaps.
    for (DmiId id = 1; id <= e.count; ++id) {
      const auto& a = Attr(*g, id);
      EXPECT_EQ(a.access, kDmiReadWrite) << e.group << "/" << id;
      ASSERT_TRUE(a.value.has_value());
      bool address = std::find(e.addresses.begin(), e.addresses.end(), id) != e.addresses.end();
      bool number = std::find(e.numbers.begin(), e.numbers.end(), id) != e.numbers.end();
      if (address) {
        EXPECT_EQ(a.type, kDmiOctetStringType);
        EXPECT_EQ(a.max_size, 4u);
        EXPECT_EQ(a.value->bytes, std::string(4, '\0'));
      } else {
        EXPECT_EQ(a.type, kDmiInteger) << e.group << "/" << id;
        EXPECT_EQ(a.enumerated, !number) << e.group << "/" << id;
        if (!number) {
          EXPECT_TRUE(a.value->number == 1 || a.value->number == 2) << e.group << "/" << id;
        }
      }
    }
  }
  const Group* alerts = card.FindGroup(73);
  EXPECT_EQ(Attr(*alerts, 14).value->number, 1);   // heartbeats on
  EXPECT_EQ(Attr(*alerts, 15).value->number, 60);  // every minute
}

TEST(MifFiles, TheInventoryComponentHasPlainAndTableGroups) {
  std::vector<Component> components;
  MifError error;
  ASSERT_TRUE(dmi::LoadMifFile(sentravo::testing::GeneralMif(), &components, &error)) << error.Text();
  ASSERT_EQ(components.size(), 1u);
  const Component& c = components[0];
  const Group* general = c.FindGroup(2);
  ASSERT_NE(general, nullptr);
  // Only the class prefix is checked.
  EXPECT_EQ(general->class_name.rfind("aZorv|General|", 0), 0u);
  EXPECT_EQ(Attr(*general, 1).value->bytes, "Zorv 10/100 \"PET\" Alerting Adapter");
  // The cast compares the stored 64-bit number against 2^32 + 1 without sign trouble.
  EXPECT_EQ(static_cast<std::uint64_t>(Attr(*general, 7).value->number), (std::uint64_t{1} << 32) + 1);
  EXPECT_EQ(Attr(*general, 11).access, kDmiWriteOnly);
  EXPECT_EQ(Attr(*general, 12).access, kDmiUnsupportedAccess);

  const Group* log = c.FindGroup(3);
  ASSERT_NE(log, nullptr);
  // Group 3 is a table keyed by attribute 1, and group 4 by attributes 1 and 2.
  EXPECT_EQ(log->keys, std::vector<DmiId>{1});
  ASSERT_EQ(log->rows.size(), 3u);
  EXPECT_EQ(log->rows[2].cells[1].bytes, "00000000000000.000000+000");  // the template's default
  const Group* bindings = c.FindGroup(4);
  ASSERT_NE(bindings, nullptr);
  EXPECT_EQ(bindings->keys, (std::vector<DmiId>{1, 2}));
  EXPECT_EQ(bindings->rows.size(), 3u);
  EXPECT_EQ(bindings->rows[2].cells[2].number, 1);  // "Enabled" by default
}

// Covers keywords in any case, hexadecimal numbers, named and inline enums, escapes, optional
// Storage, and tables that give fewer values than the template has, including a trailing comma.
TEST(MifGrammar, EveryFormTheGrammarAllows) {
  const char* text = R"(// leading comment
language = "English|US|iso8859-1"
START COMPONENT
  name = "Test"   // keywords in any case
  Pragma = "p"
  Start Enum
    Name = "Onoff"
    Type = Gauge
    0 = "Off"
    0x1 = "On"
  End Enum
  Start Group
    Name = "Plain" Class = "T|Plain|001" ID = 0x10 Description = "d"
    Start Attribute Name = "Number" ID = 1 Type = Int Value = -2147483648 End Attribute
    Start Attribute Name = "Big" ID = 2 Type = Counter64 Value = 0xFFFFFFFFFFFFFFFF End Attribute
    Start Attribute
      Name = "Switch" ID = 3 Access = Read-Write Storage = Specific
      Type = "onoff"
      Value = "ON"
    End Attribute
    Start Attribute
      Name = "Inline" ID = 4
      Type =
        Start Enum
          1 = "a"
          2 = "b"
        End Enum
      Value = 2
    End Attribute
    Start Attribute Name = "Bytes" ID = 5 Type = OctetString(4) Value = "\x7F\0\01\377" End Attribute
    Start Attribute Name = "Text" ID = 6 Type = DisplayString(8) Value = "a\tb\\\"" End Attribute
    Start Attribute Name = "Secret" ID = 7 Access = Write-Only Type = Integer End Attribute
    Start Attribute Name = "When" ID = 8 Type = Date Value = "19990101000000.000000+000" End Attribute
  End Group
  Start Group
    Name = "Rows" Class = "T|Rows|001" Key = 2, 1
    Start Attribute Name = "K1" ID = 1 Type = Integer End Attribute
    Start Attribute Name = "K2" ID = 2 Type = String(4) End Attribute
    Start Attribute Name = "V" ID = 3 Type = Gauge Value = 7 End Attribute
  End Group
  Start Table
    Name = "Rows A" Class = "T|Rows|001" ID = 2
    {1, "x"}
    {1, "y", 9}
    {2,"x",}
  End Table
  Start Table
    Class = "T|Rows|001" ID = 3
  End Table
End Component
Start Component Name = "Second" End Component
)";
  std::vector<Component> components;
  MifError error;
  ASSERT_TRUE(ParseMif(text, "t.mif", &components, &error)) << error.Text();
  ASSERT_EQ(components.size(), 2u);
  const Component& c = components[0];
  EXPECT_EQ(c.pragma, "p");
  ASSERT_EQ(c.groups.size(), 3u);
  // ID = 0x10 makes the plain group id 16.
  const Group& plain = *c.FindGroup(16);
  EXPECT_EQ(Attr(plain, 1).value->number, -2147483648LL);
  // A Counter64 value with all 64 bits set is kept in a signed 64-bit number as -1.
  EXPECT_EQ(Attr(plain, 2).value->number, -1);  // all 64 bits set
  EXPECT_EQ(Attr(plain, 3).type, kDmiGauge);
  EXPECT_TRUE(Attr(plain, 3).enumerated);
  // Value "ON" matches the enum item "On" whatever the case, and so stores its number, 0x1 = 1.
  EXPECT_EQ(Attr(plain, 3).value->number, 1);
  EXPECT_EQ(Attr(plain, 4).enums.size(), 2u);
  EXPECT_EQ(Attr(plain, 4).value->number, 2);
  // The hex, octal and \0 escapes give the four bytes 7F 00 01 FF.
  EXPECT_EQ(Attr(plain, 5).value->bytes, std::string("\x7F\0\x01\xFF", 4));
  EXPECT_EQ(Attr(plain, 6).value->bytes, "a\tb\\\"");
  EXPECT_FALSE(Attr(plain, 7).value.has_value());
  // Storage defaults to common when not given.
  EXPECT_EQ(Attr(plain, 6).storage, kDmiCommon);
  EXPECT_EQ(Attr(plain, 3).storage, kDmiSpecific);

  // Table "Rows A" becomes group 2, with its own name, the template's keys in their written order
  // 2, 1, and one row per brace.
  const Group& rows = *c.FindGroup(2);
  EXPECT_EQ(rows.name, "Rows A");
  EXPECT_EQ(rows.keys, (std::vector<DmiId>{2, 1}));
  ASSERT_EQ(rows.rows.size(), 3u);
  // The first row gives two values, so its third cell takes the template's default Gauge 7.
  EXPECT_EQ(rows.rows[0].cells[2], (Value{kDmiGauge, 7, ""}));
  EXPECT_EQ(rows.rows[1].cells[2].number, 9);
  EXPECT_EQ(rows.rows[2].cells[1].bytes, "x");
  // Table 3 has no Name and takes the template's name "Rows". The template itself is not counted
  // as a group, which is why there are three groups.
  EXPECT_EQ(c.FindGroup(3)->name, "Rows");
  EXPECT_TRUE(c.FindGroup(3)->rows.empty());
  EXPECT_EQ(components[1].name, "Second");
}

// A small valid component around one group body, to break one thing at a time.
std::string WithGroup(const std::string& body) {
  return "Start Component\nName = \"C\"\nStart Group\nName = \"G\"\nClass = \"C|G|1\"\nID = 1\n" + body +
         "End Group\nEnd Component\n";
}

std::string WithAttribute(const std::string& body) {
  return WithGroup("Start Attribute\nName = \"A\"\nID = 1\n" + body + "End Attribute\n");
}

TEST(MifGrammar, MalformedFilesAreRefusedWithLineAndReason) {
  struct Case {
    std::string text;
    int line;
    std::string reason;  // a part of the reason
  };
  const std::string table_head =
      "Start Component\nName = \"C\"\nStart Group\nName = \"T\"\nClass = \"C|T|1\"\nKey = 1\n"
      "Start Attribute Name = \"K\" ID = 1 Type = Integer End Attribute\n"
      "Start Attribute Name = \"V\" ID = 2 Type = String(2) End Attribute\nEnd Group\n";  // 9 lines
  // Block-level faults, such as a missing Class or Value, are reported at the line where that
  // block starts. A bad value is reported at its own line.
  const std::vector<Case> cases = {
      {"", 1, "no Start Component"},
      {"Start Group\n", 1, "expected Start Component"},
      {"Start Component\nName = \"C\"\n", 2, "has no End Component"},
      {"Start Component\nEnd Component\n", 1, "Component has no Name"},
      {"Start Component\nName = \"C\"\nName = \"D\"\nEnd Component\n", 3, "Name given twice"},
      {"Start Component\nName = C\nEnd Component\n", 2, "needs a quoted text"},
      {"Start Component\nName = \"C\nEnd Component\n", 2, "line ends inside quoted text"},
      {"Start Component\nName = \"\\q\"\nEnd Component\n", 2, "unknown escape"},
      {"Start Component\nName = \"C\"\nColour = \"red\"\nEnd Component\n", 3, "unknown statement Colour"},
      {"Start Component\nName = \"C\"\n  $\nEnd Component\n", 3, "unexpected character '$'"},
      {"Start Component\nName = \"C\"\nStart Path\nEnd Path\nEnd Component\n", 3, "Path blocks are not supported"},
      {"Start Component\nName = \"C\"\nEnd Group\n", 3, "expected End Component"},
      {WithGroup(""), 3, "has no attributes"},
      {"Start Component\nName = \"C\"\nStart Group\nName = \"G\"\nID = 1\n"
       "Start Attribute Name = \"A\" ID = 1 Type = Integer Value = 1 End Attribute\nEnd Group\nEnd Component\n",
       3, "has no Class"},
      {"Start Component\nName = \"C\"\nStart Group\nName = \"G\"\nClass = \"x\"\n"
       "Start Attribute Name = \"A\" ID = 1 Type = Integer Value = 1 End Attribute\nEnd Group\nEnd Component\n",
       3, "has no ID"},
      {WithGroup("ID = 2\n"), 7, "ID given twice"},
      {WithGroup("Key = 9\nStart Attribute Name = \"A\" ID = 1 Type = Integer End Attribute\n"), 7,
       "Key names attribute 9"},
      {WithAttribute("Type = Integer\n"), 7, "has no Value"},
      {WithAttribute("Type = Integer\nValue = 2147483648\n"), 11, "out of range"},
      {WithAttribute("Type = Counter\nValue = -1\n"), 11, "out of range"},
      {WithAttribute("Type = Integer\nValue = 99999999999999999999\n"), 11, "number out of range"},
      {WithAttribute("Type = Integer\nValue = 12ab\n"), 11, "malformed number"},
      {WithAttribute("Type = Integer\nValue = \"x\"\n"), 11, "must be a number"},
      {WithAttribute("Type = String(3)\nValue = \"four\"\n"), 11, "longer than String(3)"},
      {WithAttribute("Type = OctetString(2)\nValue = 5\n"), 11, "must be a quoted text"},
      {WithAttribute("Type = Date\nValue = \"1999\"\n"), 11, "a Date has 25 characters"},
      {WithAttribute("Type = Float\nValue = 1\n"), 10, "unknown Type Float"},
      {WithAttribute("Type = String\nValue = \"\"\n"), 11, "expected '('"},
      {WithAttribute("Type = String(0)\n"), 10, "size from 1 to 65536"},
      {WithAttribute("Type = \"nothing\"\n"), 10, "does not define"},
      {WithAttribute("Type = Start Enum\nEnd Enum\nValue = 1\n"), 10, "Enum has no items"},
      {WithAttribute("Type = Start Enum 1 = \"a\" End Enum\nValue = \"b\"\n"), 11, "not one of its enum items"},
      {WithAttribute("Type = Integer\nValue = *\"inst\"\n"), 11, "instrumentation"},
      {WithAttribute("Type = Integer\nAccess = Sometimes\nValue = 1\n"), 11, "Access must be"},
      {WithAttribute("Type = Integer\nStorage = Elsewhere\nValue = 1\n"), 11, "Storage must be"},
      {WithAttribute("Type = Integer\nValue = 1\nID = 2\n"), 12, "ID given twice"},
      {WithAttribute("Type = Integer\nValue = 1\nEnd Group\n"), 12, "expected End Attribute"},
      {WithGroup("Start Attribute Name = \"A\" ID = 0 Type = Integer Value = 1 End Attribute\n"), 7,
       "between 1 and 4294967295"},
      {WithGroup("Start Attribute Name = \"A\" ID = 1 Type = Integer Value = 1 End Attribute\n"
                 "Start Attribute Name = \"B\" ID = 1 Type = Integer Value = 1 End Attribute\n"),
       8, "attribute ID 1 used twice"},
      {WithGroup("Start Attribute ID = 1 Type = Integer Value = 1 End Attribute\n"), 7, "Attribute has no Name"},
      {WithGroup("Start Attribute Name = \"A\" ID = 1 End Attribute\n"), 7, "has no Type"},
      {table_head + "Start Table\nClass = \"C|T|1\"\nID = 5\n{1, \"ab\", 3}\nEnd Table\nEnd Component\n", 13,
       "row has 3 values"},
      {table_head + "Start Table\nClass = \"C|T|1\"\nID = 5\n{1}\nEnd Table\nEnd Component\n", 13,
       "has no default Value"},
      {table_head + "Start Table\nClass = \"C|T|1\"\nID = 5\n{1, \"a\"}\n{1, \"b\"}\nEnd Table\nEnd Component\n", 14,
       "two rows with the same key values"},
      {table_head + "Start Table\nClass = \"C|T|1\"\nID = 5\n{1, \"a\"\nEnd Table\nEnd Component\n", 14,
       "expected ',' or '}'"},
      {table_head + "Start Table\nClass = \"C|T|1\"\nID = 5\n{1, Start}\nEnd Table\nEnd Component\n", 13,
       "must be a number or a quoted text"},
      {table_head + "Start Table\nClass = \"C|X|1\"\nID = 5\nEnd Table\nEnd Component\n", 10, "no table template"},
      {table_head + "Start Table\nClass = \"C|T|1\"\nEnd Table\nEnd Component\n", 10, "Table has no ID"},
      {table_head + "Start Table\nID = 5\n{1, \"a\"}\nEnd Table\nEnd Component\n", 12, "Class must come before"},
      {table_head + "Start Table\nClass = \"C|T|1\"\nID = 5\nEnd Table\nStart Table\nClass = \"C|T|1\"\nID = 5\n"
                    "End Table\nEnd Component\n",
       14, "group ID 5 used twice"},
      {std::string("Start Component\nName = \"C") + '\0' + "\"\nEnd Component\n", 2, "NUL byte"},
  };
  for (const auto& c : cases) {
    // One entry is put in the vector first, so the checks can show that a refused parse leaves it
    // unchanged.
    std::vector<Component> components = {Component{}};
    MifError error;
    EXPECT_FALSE(ParseMif(c.text, "bad.mif", &components, &error)) << c.text;
    EXPECT_EQ(components.size(), 1u) << "a refused file adds nothing";
    EXPECT_EQ(error.file, "bad.mif");
    EXPECT_EQ(error.line, c.line) << c.text << "\n" << error.Text();
    EXPECT_NE(error.reason.find(c.reason), std::string::npos) << c.text << "\ngot: " << error.reason;
    EXPECT_EQ(error.Text(), "bad.mif:" + std::to_string(c.line) + ": " + error.reason);
  }
}

// The forms an inventory file writes: unreadable values as the word
// unsupported, write-only attributes with "", Integer64 as its 64 bits in hex.
TEST(MifGrammar, TheInventoryFilesForms) {
  struct Case {
    std::string attribute;
    std::uint32_t access;
    Value value;
  };
  // Value "unsupported" turns access into kDmiUnsupportedAccess and keeps the type's zero value. A
  // Write-Only attribute may give "" for an Integer or short text for a String.
  const std::vector<Case> cases = {
      {"Access = Read-Only Type = Date Value = unsupported", kDmiUnsupportedAccess,
       Value{kDmiDate, 0, "00000000000000.000000+000"}},
      {"Access = Read-Write Type = OctetString(6) Value = unsupported", kDmiUnsupportedAccess,
       Value{kDmiOctetStringType, 0, ""}},
      {"Access = Write-Only Type = Integer Value = \"\"", kDmiWriteOnly, Value{kDmiInteger, 0, ""}},
      {"Access = Write-Only Type = String(4) Value = \"ab\"", kDmiWriteOnly, Value{kDmiDisplayString, 0, "ab"}},
      {"Type = Integer64 Value = 0xffffffffffffffff", kDmiReadOnly, Value{kDmiInteger64, -1, ""}},
      {"Type = Counter64 Value = 0x100000001", kDmiReadOnly, Value{kDmiCounter64, 0x100000001, ""}},
  };
  for (const auto& c : cases) {
    std::vector<Component> components;
    MifError error;
    ASSERT_TRUE(ParseMif(WithAttribute(c.attribute + "\n"), "inv.mif", &components, &error)) << c.attribute << "\n"
                                                                                             << error.Text();
    const dmi::Attribute& a = components.at(0).groups.at(0).attributes.at(0);
    EXPECT_EQ(a.access, c.access) << c.attribute;
    ASSERT_TRUE(a.value.has_value()) << c.attribute;
    EXPECT_EQ(*a.value, c.value) << c.attribute;
  }
  // A row cell written as unsupported takes the template's value; an
  // Integer written in hex above its range, a Value that is no number for a
  // readable Integer and any other word stay refused.
  const std::string table =
      "Start Component\nName = \"C\"\nStart Group\nName = \"T\"\nClass = \"C|T|1\"\nKey = 1\n"
      "Start Attribute Name = \"K\" ID = 1 Type = Integer End Attribute\n"
      "Start Attribute Name = \"D\" ID = 2 Type = Date Value = unsupported End Attribute\nEnd Group\n"
      "Start Table Name = \"T\" Class = \"C|T|1\" ID = 5\n{1, unsupported\n}\n{2,\"19980601120500.000000+000\"}\n"
      "End Table\nEnd Component";
  std::vector<Component> components;
  MifError error;
  ASSERT_TRUE(ParseMif(table, "inv.mif", &components, &error)) << error.Text();
  const Group& t = components.at(0).groups.at(0);
  ASSERT_EQ(t.rows.size(), 2u);
  // The cell written as unsupported takes the template's zero date.
  EXPECT_EQ(t.rows[0].cells[1].bytes, "00000000000000.000000+000");
  EXPECT_EQ(t.rows[1].cells[1].bytes, "19980601120500.000000+000");
  // 0xffffffff is above the Integer range, "" is refused for a readable Integer, and the word
  // unknown is not accepted.
  for (const std::string bad :
       {"Type = Integer Value = 0xffffffff", "Type = Integer Value = \"\"", "Type = Integer Value = unknown"}) {
    components.clear();
    EXPECT_FALSE(ParseMif(WithAttribute(bad + "\n"), "inv.mif", &components, &error)) << bad;
  }
}

TEST(MifGrammar, AMissingFileIsNamed) {
  std::vector<Component> components;
  MifError error;
  EXPECT_FALSE(dmi::LoadMifFile("/nonexistent/card.mif", &components, &error));
  EXPECT_EQ(error.line, 0);
  EXPECT_EQ(error.Text(), "/nonexistent/card.mif: cannot be read: No such file or directory");
}

}  // namespace
