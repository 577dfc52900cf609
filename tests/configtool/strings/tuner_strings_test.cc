// The tool's string table as the program carries it: every text by its
// number, read through LoadStringA.
#include "configtool/strings/tuner_strings.h"

#include <gtest/gtest.h>

#include <string>

#include "common/dmiaccess/dmiaccess.h"
#include "configtool/model/attribute_model.h"
#include "configtool/strings/tuner_text.h"
#include "platform/resources/string_table.h"

namespace {

TEST(TunerStrings, TheToolsOwnTexts) {
  struct Case {
    UINT id;
    const char* text;
  };
  const Case cases[] = {
      {256, "Success."},
      {262, "Component instrumentation not found."},
      {276, "Unknown error (0x%08X)."},
      {277, "Configuration Setting"},
      {311, "Timer Interval"},
      {315, "Remote Wakeup"},
      {317, "%s\t%s"},
      {318, "Enabled."},
      {319, "Disabled."},
      {320, "Not found."},
      {321, "No changes made to any of the attributes."},
      {322, "Unable to open file."},
      {323, "ERROR"},
      {324, "This may take some time. Please wait..."},
      {325, "Configuration Status"},
      {326, "Sentravo Settings"},
      {327, "Address"},
      {328, "(Machine Unreachable)"},
      {329, "(DMI Component Unavailable)"},
      {330, "(DMI Service Provider Not Found)"},
      {331, "Usage:\nAlertTuner -a IPAddress \nAlertTuner FileName."},
  };
  // Text looks up the string table by id; format strings like 276 and 317 come back unformatted.
  for (const Case& c : cases) EXPECT_EQ(tunertext::Text(c.id), c.text) << c.id;
}

TEST(TunerStrings, EveryNumberFrom256To331ButTheUnusedOneHasItsOwnersText) {
  const resources::StringTable& table = tunerstrings::Texts();
  // Ids 256 through 331 are 76 numbers; 316 has no entry, which leaves 75, in strictly increasing
  // order.
  ASSERT_EQ(table.count, 331u - 256u);  // 316 has no text
  for (std::size_t i = 0; i + 1 < table.count; ++i) EXPECT_LT(table.entries[i].id, table.entries[i + 1].id);
  // An id without an entry gives an empty text.
  EXPECT_EQ(tunertext::Text(316), "");
  std::size_t count = 0;
  const dmiaccess::StatusTextEntry* status = dmiaccess::StatusTexts(&count);
  // The texts that the DMI access layer and the alert model carry have to match the table entry
  // for the same id, so the copies cannot drift apart.
  for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(tunertext::Text(status[i].string_id), status[i].text);
  for (const alertmodel::ModelText& text : alertmodel::ModelTexts()) EXPECT_EQ(tunertext::Text(text.id), text.text);
}

}  // namespace
