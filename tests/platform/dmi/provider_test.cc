/*
 * Checks how a dmi::Provider built from the card's two MIF files keeps written attribute values in
 * a state file. Each write rewrites the file, and LoadState reads it back into a new Provider.
 * Values that no longer match the components are dropped with warnings, a malformed line makes
 * LoadState fail, and a write that cannot be saved leaves the old value. Set and Get build the
 * requests that Handle takes.
 */
#include "platform/dmi/provider.h"

#include <gtest/gtest.h>

#include "platform/dmi/mif.h"
#include "tests/platform/dmi/provider_process.h"
#include "tests/support/station_fixture.h"

namespace {

using dmi::Provider;
using dmi::Value;
using dmi::wire::Request;
using sentravo::testing::ReadFile;
using sentravo::testing::StationTest;
using sentravo::testing::WriteFile;

// EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions returning void.
// The NIC file loads first, so its component is id 1 and the inventory one is id 2.
std::vector<dmi::Component> Card() {
  std::vector<dmi::Component> components;
  dmi::MifError error;
  EXPECT_TRUE(dmi::LoadMifFile(sentravo::testing::NicMif(), &components, &error)) << error.Text();
  EXPECT_TRUE(dmi::LoadMifFile(sentravo::testing::GeneralMif(), &components, &error)) << error.Text();
  return components;
}

// Builds an unkeyed set request; a caller that writes to a table row adds has_keys and keys
// itself.
Request Set(DmiId comp, DmiId group, DmiId attr, Value v) {
  Request r;
  r.op = dmi::wire::kSetAttribute;
  r.comp = comp;
  r.group = group;
  r.attr = attr;
  r.value = std::move(v);
  return r;
}

Request Get(DmiId comp, DmiId group, DmiId attr) {
  Request r;
  r.op = dmi::wire::kGetAttribute;
  r.comp = comp;
  r.group = group;
  r.attr = attr;
  return r;
}

class ProviderStateTest : public StationTest {
 protected:
  std::string state_ = root_.path() + "/card.values";
};

TEST_F(ProviderStateTest, WrittenValuesAreSavedAndLoadedAgain) {
  {
    Provider p(Card(), state_);
    std::vector<std::string> warnings;
    std::string why;
    ASSERT_TRUE(p.LoadState(&warnings, &why)) << why;  // no file yet
    EXPECT_EQ(p.Handle(Set(1, 73, 15, Value{kDmiInteger, 300, ""})).status, kDmiSuccess);
    // The length 4 is given because the literal holds NUL bytes that would otherwise end the
    // string.
    EXPECT_EQ(p.Handle(Set(1, 73, 3, Value{kDmiOctetStringType, 0, std::string("\x0A\0\0\x05", 4)})).status,
              kDmiSuccess);
    Request row = Set(2, 3, 4, Value{kDmiDisplayString, 0, "Fan \"B\""});
    row.has_keys = true;
    row.keys = {dmi::wire::KeyValue{1, Value{kDmiInteger, 2, ""}}};
    EXPECT_EQ(p.Handle(row).status, kDmiSuccess);
  }
  // Each line holds the quoted component name, group, attribute, row index, type code and value.
  // Byte values are written as x: followed by hex, even the display string with its quotes.
  // Attribute 3 comes before 15 although 15 was written first.
  EXPECT_EQ(ReadFile(state_),
            "# Values written to this DMI service provider; rewritten on every write.\n"
            "\"Zorv Network Interface Card\" 73 3 0 7 x:0a000005\n"
            "\"Zorv Network Interface Card\" 73 15 0 5 300\n"
            "\"Zorv Network Interface Card Inventory\" 3 4 1 8 x:46616e20224222\n");
  Provider again(Card(), state_);
  std::vector<std::string> warnings;
  std::string why;
  ASSERT_TRUE(again.LoadState(&warnings, &why)) << why;
  EXPECT_TRUE(warnings.empty());
  EXPECT_EQ(again.Handle(Get(1, 73, 15)).value.number, 300);
  EXPECT_EQ(again.Handle(Get(1, 73, 3)).value.bytes, std::string("\x0A\0\0\x05", 4));
  // The keyed write landed in row 1 of group 3 in the inventory component, the row whose key is 2.
  EXPECT_EQ(again.components()[1].FindGroup(3)->rows[1].cells[3].bytes, "Fan \"B\"");
}

TEST_F(ProviderStateTest, ComponentsOfTheSameNameKeepTheirOwnValues) {
  auto twice = [] {
    std::vector<dmi::Component> components;
    dmi::MifError error;
    EXPECT_TRUE(dmi::LoadMifFile(sentravo::testing::NicMif(), &components, &error));
    EXPECT_TRUE(dmi::LoadMifFile(sentravo::testing::NicMif(), &components, &error));
    return components;
  };
  {
    Provider p(twice(), state_);
    EXPECT_EQ(p.Handle(Set(2, 73, 15, Value{kDmiInteger, 300, ""})).status, kDmiSuccess);
  }
  // The second component with the same name is saved as that name followed by #1.
  EXPECT_NE(ReadFile(state_).find("\"Zorv Network Interface Card\"#1 73 15 0 5 300\n"), std::string::npos);
  Provider again(twice(), state_);
  std::vector<std::string> warnings;
  std::string why;
  ASSERT_TRUE(again.LoadState(&warnings, &why)) << why;
  // Component 1 keeps its default of 60; only component 2 got 300.
  EXPECT_EQ(again.Handle(Get(1, 73, 15)).value.number, 60);
  EXPECT_EQ(again.Handle(Get(2, 73, 15)).value.number, 300);
}

TEST_F(ProviderStateTest, ValuesThatNoLongerFitAreDroppedWithAWarning) {
  ASSERT_TRUE(WriteFile(state_,
                        "\"Gone Card\" 73 15 0 5 300\n"
                        "\"Zorv Network Interface Card\" 73 15 0 8 x:3330\n"        // another type now
                        "\"Zorv Network Interface Card\" 1 1 0 8 x:41\n"            // read-only now
                        "\"Zorv Network Interface Card Inventory\" 3 4 7 8 x:41\n"  // no row 7
                        "\"Zorv Network Interface Card\" 73 2 0 5 45\n"));
  Provider p(Card(), state_);
  std::vector<std::string> warnings;
  std::string why;
  ASSERT_TRUE(p.LoadState(&warnings, &why)) << why;
  // Each of the four lines that no longer fit gives one warning, prefixed with the path and line;
  // the fifth line still fits and is applied.
  ASSERT_EQ(warnings.size(), 4u);
  EXPECT_EQ(warnings[0], state_ + ":1: no such component, group or attribute now; value dropped");
  EXPECT_EQ(p.Handle(Get(1, 73, 15)).value.number, 60);
  EXPECT_EQ(p.Handle(Get(1, 73, 2)).value.number, 45);
}

TEST_F(ProviderStateTest, AMalformedStateFileStopsTheStart) {
  // Each line is malformed in one way: an unclosed name, a # with no number, no value, junk after
  // a number, an odd count of hex digits, or an unknown type code.
  for (std::string line : {"\"Zorv Network Interface Card 73 15 0 5 300", "\"C\"# 73 15 0 5 1", "\"C\" 73 15 0 5",
                           "\"C\" 73 15 0 5 12x", "\"C\" 73 15 0 8 x:4", "\"C\" 73 15 0 99 1"}) {
    ASSERT_TRUE(WriteFile(state_, "# ok\n" + line + "\n"));
    Provider p(Card(), state_);
    std::vector<std::string> warnings;
    std::string why;
    EXPECT_FALSE(p.LoadState(&warnings, &why)) << line;
    EXPECT_EQ(why.rfind(state_ + ":2: malformed", 0), 0u) << why;
  }
}

TEST_F(ProviderStateTest, AWriteThatCannotBeSavedIsUndone) {
  // The directory does not exist, so saving after the write fails and the value goes back to its
  // default of 60.
  Provider p(Card(), root_.path() + "/missing-dir/card.values");
  EXPECT_EQ(p.Handle(Set(1, 73, 15, Value{kDmiInteger, 300, ""})).status, kDmiFileError);
  EXPECT_EQ(p.Handle(Get(1, 73, 15)).value.number, 60);
}

}  // namespace
