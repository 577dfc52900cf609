/*
 * Checks that the ascii helpers fold case for the letters A to Z and a to z alone, and leave every
 * other byte, including NUL and bytes above 0x7F, as it is.
 */
#include "platform/base/ascii.h"

#include <gtest/gtest.h>

#include <clocale>

namespace {

TEST(AsciiTest, OnlyTheAsciiLettersFold) {
  struct Case {
    std::string_view a, b;
    bool equal;
  } cases[] = {
      {"Node-7", "NODE-7", true},
      {"hkey_local_machine", "HKEY_LOCAL_MACHINE", true},
      {"", "", true},
      {"node", "nodes", false},
      {"[", "{", false},  // 0x5B and 0x7B differ by 0x20 but are no letters
      {"@", "`", false},
      {"\xC4", "\xE4", false},  // Latin-1 capital and small A with diaeresis stay apart
      {std::string_view("a\0b", 3), std::string_view("A\0B", 3), true},
      {std::string_view("a\0b", 3), std::string_view("A\0C", 3), false},
  };
  // Every case runs under both locales, because the folding must give the same answer whatever
  // locale is set.
  for (const char* locale : {"C", "C.UTF-8"}) {
    std::setlocale(LC_ALL, locale);
    for (const auto& c : cases) {
      EXPECT_EQ(ascii::EqualNoCase(c.a, c.b), c.equal) << locale << ": \"" << c.a << "\" \"" << c.b << "\"";
    }
  }
  // Sets the locale back to C so that later tests in the same process do not run under C.UTF-8.
  std::setlocale(LC_ALL, "C");
}

TEST(AsciiTest, PrefixesAndWholeTexts) {
  EXPECT_TRUE(ascii::StartsWithNoCase("DWORD:00000001", "dword:"));
  EXPECT_TRUE(ascii::StartsWithNoCase("hex", "HEX"));
  EXPECT_FALSE(ascii::StartsWithNoCase("he", "hex"));
  EXPECT_TRUE(ascii::StartsWithNoCase("anything", ""));

  EXPECT_EQ(ascii::Lower(std::string("SnmpTrap.EXE \xC4")), "snmptrap.exe \xC4");
  EXPECT_EQ(ascii::Upper(std::string("query hklm\\x [z]")), "QUERY HKLM\\X [Z]");
}

}  // namespace
