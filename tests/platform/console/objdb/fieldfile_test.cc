// The field registration file: what it declares, how it refuses bad lines,
// and the suite's own file.
#include "platform/console/objdb/fieldfile.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/console/ovw.h"
#include "tests/support/station_fixture.h"

namespace {

using console::FieldDecl;
using console::FieldFileError;
using console::ParseFieldFile;
using Labels = std::vector<std::pair<int, std::string>>;

// Tests the field-file parser on a sample with comments, blanks, CRLF endings and padded keys. A
// table of bad inputs must each fail at a given line with a given reason. Names are checked for
// case, and the suite's own field file must parse. ParseFieldFile fills a FieldDecl list and, on
// failure, a FieldFileError with a line and a reason; FormatFieldFile writes a list back as text,
// which must parse to the same declarations.
TEST(FieldFile, ReadsBlocksWithCommentsBlanksAndCrLf) {
  const char* text =
      "# comment\r\n"
      "  ; another comment\n"
      "\n"
      "[ IsZorvAlertEnabled ]\n"
      "type=Boolean\n"
      "[Zorv Device Status]\r\n"
      "\ttype = enumeration  \r\n"
      "7 = Major\n"
      "  1 =   Unknown  \n"
      "[count]\n"
      "type = integer\n"
      "[note]\n"
      "type = string";
  std::vector<FieldDecl> fields;
  FieldFileError error;
  // Blank lines, trailing \r and lines whose first non-space character is '#' or ';' are skipped,
  // so only block headers, type lines and value lines produce declarations.
  ASSERT_TRUE(ParseFieldFile(text, &fields, &error)) << error.line << ": " << error.reason;
  ASSERT_EQ(fields.size(), 4u);
  EXPECT_EQ(fields[0].name, "IsZorvAlertEnabled");
  EXPECT_EQ(fields[0].type, kOVwBooleanField);
  EXPECT_EQ(fields[0].line, 4);
  EXPECT_EQ(fields[1].name, "Zorv Device Status");
  EXPECT_EQ(fields[1].type, kOVwEnumField);
  // Labels keep file order, not numeric order, and lose their surrounding spaces.
  EXPECT_EQ(fields[1].labels, (Labels{{7, "Major"}, {1, "Unknown"}}));
  EXPECT_EQ(fields[2].type, kOVwIntegerField);
  EXPECT_EQ(fields[3].type, kOVwStringField);

  // What the writer makes reads back the same.
  std::vector<FieldDecl> again;
  // Names, types and labels must survive formatting and reparsing; line numbers are not compared.
  ASSERT_TRUE(ParseFieldFile(console::FormatFieldFile(fields), &again, &error)) << error.reason;
  ASSERT_EQ(again.size(), fields.size());
  for (std::size_t i = 0; i < fields.size(); ++i) {
    EXPECT_EQ(again[i].name, fields[i].name);
    EXPECT_EQ(again[i].type, fields[i].type);
    EXPECT_EQ(again[i].labels, fields[i].labels);
  }
}

TEST(FieldFile, RefusesBadLinesNamingLineAndReason) {
  struct Case {
    const char* text;
    int line;
    const char* reason;  // a part of the reason
  };
  // Each case is checked by the reported line and by a substring of the reason. A missing type is
  // reported at the block's header even though it is only noticed when the next block starts. A
  // leading minus sign makes the key unknown rather than a negative enumeration value.
  const Case cases[] = {
      {"type = boolean\n", 1, "outside a field block"},
      {"[a]\ntype = bool\n", 2, "unknown type \"bool\""},
      {"[a]\n\ntype = boolean\ntype = integer\n", 4, "second type"},
      {"[a]\n[b]\ntype = boolean\n", 1, "\"a\" has no \"type"},
      {"[a]\ntype = boolean\n", 0, nullptr},
      {"[a]\ntype = enumeration\n[b]\ntype = string\n", 1, "declares no value"},
      {"[a]\ntype = integer\n1 = one\n", 3, "not an enumeration"},
      {"[a]\ntype = enumeration\n1 = one\n1 = uno\n", 4, "declared twice"},
      {"[a]\ntype = enumeration\n1 = One\n2 = one\n", 4, "names two values"},
      {"[a]\ntype = enumeration\n1 = 2\n", 3, "is a number"},
      {"[a]\ntype = enumeration\n1 =\n", 3, "no label"},
      {"[a]\ntype = enumeration\n2147483648 = big\n", 3, "above 2147483647"},
      {"[a]\ntype = enumeration\n-1 = minus\n", 3, "unknown key \"-1\""},
      {"[a]\ntype = boolean\ncolour = red\n", 3, "unknown key \"colour\""},
      {"[a]\ntype = boolean\njust words\n", 3, "expected"},
      {"[a]\ntype = boolean\n= x\n", 3, "nothing before '='"},
      {"[]\n", 1, "no name"},
      {"[a=b]\ntype = boolean\n", 1, "field name"},
      {"[a\tb]\ntype = boolean\n", 1, "field name"},
      {"[a\n", 1, "ends with ']'"},
      {"[a]\ntype = boolean\n[a]\ntype = boolean\n", 3, "declared twice"},
      {"[a]\ntype = enumeration\n1 = x\x01y\n", 3, "control character"},
  };
  for (const Case& c : cases) {
    std::vector<FieldDecl> fields;
    FieldFileError error;
    bool ok = ParseFieldFile(c.text, &fields, &error);
    // A null reason marks the one valid input, which must parse.
    if (c.reason == nullptr) {
      EXPECT_TRUE(ok) << c.text << error.reason;
      continue;
    }
    ASSERT_FALSE(ok) << c.text;
    EXPECT_EQ(error.line, c.line) << c.text << error.reason;
    EXPECT_NE(error.reason.find(c.reason), std::string::npos) << c.text << " gave: " << error.reason;
  }
}

TEST(FieldFile, NamesAreCaseSensitive) {
  std::vector<FieldDecl> fields;
  FieldFileError error;
  // Names that differ only in case are two fields, not a duplicate, so both are kept.
  ASSERT_TRUE(ParseFieldFile("[isNode]\ntype = boolean\n[ISNODE]\ntype = boolean\n", &fields, &error));
  EXPECT_EQ(fields.size(), 2u);
}

TEST(FieldFile, TheSuitesFileDeclaresItsTwoFields) {
  std::string text = sentravo::testing::ReadFile(SENTRAVO_FIELDS_FILE);
  ASSERT_FALSE(text.empty());
  std::vector<FieldDecl> fields;
  FieldFileError error;
  ASSERT_TRUE(ParseFieldFile(text, &fields, &error)) << error.line << ": " << error.reason;
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[0].name, "IsZorvAlertEnabled");
  EXPECT_EQ(fields[0].type, kOVwBooleanField);
  EXPECT_EQ(fields[1].name, "Zorv Device Status");
  EXPECT_EQ(fields[1].type, kOVwEnumField);
  // Every device status the status synchroniser writes is declared.
  std::vector<int> values;
  for (const auto& [value, label] : fields[1].labels) values.push_back(value);
  // The device status field must declare 1, 2, 3, 4, 6 and 7 in that order; 5 is not among them.
  EXPECT_EQ(values, (std::vector<int>{1, 2, 3, 4, 6, 7}));
}

}  // namespace
