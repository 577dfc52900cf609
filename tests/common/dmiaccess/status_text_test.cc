/*
 * Checks the text and the string id that the DMI access layer gives each status code. Each known
 * code must map to its fixed text and id. The table returned by StatusTexts must list exactly
 * these rows in this order. Any other code gets a generic text that shows the code as eight
 * upper-case hex digits, and id 276.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/dmiaccess/dmiaccess.h"

namespace {

TEST(StatusTextTest, KnownStatusesHaveTheReportTexts) {
  struct Row {
    DWORD status;
    UINT id;
    const char* text;
  };
  // The ids run from 256 to 275 in row order, one per known status. Comparing them against the
  // table below therefore checks the table's order, not just the lookup.
  const Row rows[] = {
      {0, 256, "Success."},
      {256, 257, "The specified attribute could not be found."},
      {258, 258, "The specified component ID could not be found."},
      {260, 259, "The specified group could not be found."},
      {261, 260, "Illegal keys."},
      {262, 261, "Illegal value to set."},
      {263, 262, "Component instrumentation not found."},
      {264, 263, "Illegal value to get."},
      {266, 264, "Row not found."},
      {267, 265, "Direct Interface not registered."},
      {268, 266, "MIF database is corrupt."},
      {269, 267, "The specified attribute is not supported."},
      {271, 268, "Value for this attribute is not known."},
      {515, 269, "This dmi session handle is illegal."},
      {516, 270, "Out of memory."},
      {521, 271, "Unknown CI Registry."},
      {523, 272, "Insufficient privileges."},
      {525, 273, "OS File I/O Error."},
      {529, 274, "The service provider on the remote machine is inactive."},
      {65545, 275, "Unsupported."},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(StatusText(row.status), row.text) << row.status;
    EXPECT_EQ(dmiaccess::StatusTextId(row.status), row.id) << row.status;
  }
  std::size_t count = 0;
  const dmiaccess::StatusTextEntry* table = dmiaccess::StatusTexts(&count);
  // A count equal to the row count means the table holds no entry that the rows leave out.
  ASSERT_EQ(count, std::size(rows));
  for (std::size_t i = 0; i < count; ++i) {
    EXPECT_EQ(table[i].status, rows[i].status);
    EXPECT_EQ(table[i].string_id, rows[i].id);
    EXPECT_STREQ(table[i].text, rows[i].text);
  }
}

TEST(StatusTextTest, OtherStatusesShowEightUpperCaseHexDigits) {
  struct Row {
    DWORD status;
    const char* text;
  };
  // Worked example: 300 is 0x12C, which is padded to 0x0000012C. The row for 0xFFFFFFFF shows that
  // all 32 bits are printed.
  const Row rows[] = {
      {300, "Unknown error (0x0000012C)."},        {1, "Unknown error (0x00000001)."},
      {257, "Unknown error (0x00000101)."},  // a DMI code the report has no text for
      {519, "Unknown error (0x00000207)."},        {0xDEADBEEF, "Unknown error (0xDEADBEEF)."},
      {0xFFFFFFFF, "Unknown error (0xFFFFFFFF)."},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(StatusText(row.status), row.text);
    // 276 is one past the last known id, and it is shared by every code that has no text.
    EXPECT_EQ(dmiaccess::StatusTextId(row.status), 276u);
  }
}

}  // namespace
