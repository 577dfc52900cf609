// The settings file on the station's profile files: save as and read back,
// what else is in the file survives, the defaults of a missing file, open,
// and a save that fails.
#include "configtool/settings/settings_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/station_fixture.h"

namespace {

using alertmodel::AttributeItem;
using alertmodel::ValueKind;
using alerttuner::PageSet;
using alerttuner::SettingsFile;
using alerttuner::SettingsPage;
using sentravo::testing::ReadFile;
using sentravo::testing::WriteFile;

// Records every message box and always answers IDOK, so a save never waits on a user.
class Prompts : public alerttuner::Prompter {
 public:
  int MessageBox(const std::string& text, const std::string& caption, UINT type) override {
    texts.push_back(text);
    captions.push_back(caption);
    types.push_back(type);
    return IDOK;
  }
  std::vector<std::string> texts, captions;
  std::vector<UINT> types;
};

// Values that differ from item to item, negative and beyond the spin range
// among them.
void FillPages(PageSet& pages) {
  // Page indices follow section order: 0 Alerts, 1 IP Addresses, 2 Remote Wake-up, 3 Keep Alive.
  // The index is built into each value so that pages cannot be mixed up.
  for (int index = 0; index < PageSet::kCount; ++index) {
    SettingsPage& page = pages.AtIndex(index);
    for (const AttributeItem& item : page.items()) {
      if (item.kind == ValueKind::kAddress) {
        page.SetText(item.number, "10.0." + std::to_string(index) + "." + std::to_string(item.number));
      } else if (item.kind == ValueKind::kFlag) {
        page.SetNumber(item.number, item.number % 2);
      } else {
        // Other numbers become number * 100 + page index, e.g. Heartbeat Interval, Alerts item 13,
        // becomes 1300, and DHCP Lease Renewal Interval, Keep Alive item 6, becomes 603.
        page.SetNumber(item.number, item.number * 100 + index);
      }
    }
  }
  // Overwrites Keep Alive items 2 and 4 with a negative value and one above the spin range, so the
  // file must carry both unchanged.
  pages.Page(alertmodel::kKeepAlive).SetNumber(2, -1);
  pages.Page(alertmodel::kKeepAlive).SetNumber(4, 6000);
}

void ExpectSameValues(PageSet& a, PageSet& b) {
  for (int index = 0; index < PageSet::kCount; ++index) {
    for (const AttributeItem& item : a.AtIndex(index).items()) {
      // Both the number and the text are compared for every item, so each kind of value is checked
      // through whichever accessor it uses.
      EXPECT_EQ(a.AtIndex(index).Number(item.number), b.AtIndex(index).Number(item.number)) << item.key;
      EXPECT_EQ(a.AtIndex(index).Text(item.number), b.AtIndex(index).Text(item.number)) << item.key;
    }
  }
}

// The file's lines without line ends and without blank lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // Drops a trailing CR, so files with CR LF and LF line ends compare the same.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

class SettingsFileTest : public sentravo::testing::StationTest {
 protected:
  std::string Path(const std::string& name) { return root_.path() + "/" + name; }
};

TEST_F(SettingsFileTest, AMissingFileGivesTheDefaults) {
  PageSet pages;
  // The pages are filled first, so the defaults can only come from LoadAll overwriting every value
  // with 0 and "".
  FillPages(pages);
  SettingsFile file;
  EXPECT_EQ(file.name(), "AlertTuner.INI");
  file.LoadAll(pages);
  for (int index = 0; index < PageSet::kCount; ++index) {
    for (const AttributeItem& item : pages.AtIndex(index).items()) {
      EXPECT_EQ(pages.AtIndex(index).Number(item.number), 0) << item.key;
      EXPECT_EQ(pages.AtIndex(index).Text(item.number), "") << item.key;
    }
  }
  // Loading marks the pages changed; the address page once it is initialised.
  EXPECT_TRUE(pages.Page(alertmodel::kAlerts).m_bChanged);
  EXPECT_TRUE(pages.Page(alertmodel::kKeepAlive).m_bChanged);
  EXPECT_FALSE(pages.Page(alertmodel::kAlertTargets).m_bChanged);
  // The address page is only marked changed once m_bInitialized is set, so the flag is set by hand
  // before loading again.
  pages.Page(alertmodel::kAlertTargets).m_bInitialized = true;
  file.LoadSettings(pages.Page(alertmodel::kAlertTargets));
  EXPECT_TRUE(pages.Page(alertmodel::kAlertTargets).m_bChanged);
}

TEST_F(SettingsFileTest, SaveAsWritesEverySectionInOrderAndReadsBackTheSame) {
  PageSet pages;
  FillPages(pages);
  SettingsFile file;
  Prompts prompts;
  std::string path = Path("site.ini");
  // A save that succeeds shows no message box and makes the saved path the file's name.
  ASSERT_TRUE(file.SaveAs(path, pages, prompts));
  EXPECT_TRUE(prompts.texts.empty());
  EXPECT_EQ(file.name(), path);

  // The expected values trace back to FillPages, e.g. Timer Interval, item 8 of page 2, is 802,
  // and Ping Request, item 10, is 10 % 2 = 0.
  const std::vector<std::string> expected = {
      "[Alerts]",
      "Configuration Parameters=1",
      "Bios Not Complete=1",
      "Portable Undock=1",
      "OS Not Up=1",
      "OS Hung=1",
      "Fan Problem=0",
      "Temperature Problem=1",
      "Case Intrusion=0",
      "Incorrect BIOS Password=1",
      "Power Problem=0",
      "Heartbeat=0",
      "Alert Interval=200",
      "BIOS Interval=400",
      "OS Interval=600",
      "Heartbeat Interval=1300",
      "[IP Addresses]",
      "Gateway IP Address=10.0.1.2",
      "Destination IP Address=10.0.1.1",
      "[Remote Wake-up]",
      "Magic Packet=1",
      "Ping Packet=0",
      "ARP Packet=1",
      "Link State=0",
      "DHCP Timeout=1",
      "Hardware Error=0",
      "Timer=1",
      "Timer Interval=802",
      "[Keep Alive]",
      "Refresh MAC Address=1",
      "Respond to ARP Requests=1",
      "Renew DHCP Lease=1",
      "Respond to Netware Watchdog=1",
      "Refresh Master Browser=0",
      "Refresh MAC Interval=-1",
      "ARP Response Interval=6000",
      "DHCP Lease Renewal Interval=603",
      "Master Browser Interval=903",
      "Ping Request=0",
  };
  std::string text = ReadFile(path);
  EXPECT_EQ(Lines(text), expected);
  // The first CR directly precedes the first LF, so the first line of a new file ends with CR LF.
  EXPECT_EQ(text.find("\r\n"), text.find('\n') - 1);  // a new file's lines end with CR LF

  PageSet read;
  SettingsFile reader;
  // Open loads every page and marks each one changed.
  reader.Open(path, read);
  ExpectSameValues(pages, read);
  for (int index = 0; index < PageSet::kCount; ++index) EXPECT_TRUE(read.AtIndex(index).m_bChanged);
}

TEST_F(SettingsFileTest, SaveAsKeepsWhatElseTheFileHolds) {
  std::string path = Path("shared.ini");
  // A file written by hand holds another program's section and an Alerts section in lower case,
  // with spaced key names.
  ASSERT_TRUE(WriteFile(path,
                        "; kept by hand\n"
                        "[Other Program]\n"
                        "Window=3\n"
                        "[alerts]\n"
                        "heartbeat = 7\n"
                        "Custom Key=stays\n"
                        "; a note in the section\n"));
  PageSet pages;
  FillPages(pages);
  SettingsFile file;
  Prompts prompts;
  ASSERT_TRUE(file.SaveAs(path, pages, prompts));

  std::vector<std::string> lines = Lines(ReadFile(path));
  ASSERT_GE(lines.size(), 7u);
  EXPECT_EQ(lines[0], "; kept by hand");
  EXPECT_EQ(lines[1], "[Other Program]");
  EXPECT_EQ(lines[2], "Window=3");
  EXPECT_EQ(lines[3], "[alerts]");
  // Section and key names match regardless of case, and the existing line keeps its spelling and
  // spacing; Heartbeat is item 12, so its flag is 12 % 2 = 0.
  EXPECT_EQ(lines[4], "heartbeat = 0");  // replaced in place
  EXPECT_EQ(lines[5], "Custom Key=stays");
  // Keys missing from the section are added after its last key line, ahead of the comment that
  // follows it.
  EXPECT_EQ(lines[6], "Configuration Parameters=1");  // missing keys follow the section's last key
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "; a note in the section"), 1);
  // The existing lower-case section is reused, so no second Alerts section is added.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "[Alerts]"), 0);

  PageSet read;
  SettingsFile(path).LoadAll(read);
  ExpectSameValues(pages, read);
}

TEST_F(SettingsFileTest, OpenOfAFileWithoutASectionClearsThatPageOnly) {
  std::string path = Path("partial.ini");
  ASSERT_TRUE(WriteFile(path,
                        "[Alerts]\nHeartbeat=1\nHeartbeat Interval=6000\n"
                        "[IP Addresses]\nDestination IP Address=10.1.1.1\n"
                        "[Remote Wake-up]\nTimer Interval=abc\nTimer=-5\n"));
  PageSet pages;
  FillPages(pages);
  SettingsFile file;
  // Open clears and loads every page, so a page or key missing from the file leaves a 0 or an
  // empty text.
  file.Open(path, pages);
  EXPECT_EQ(pages.Page(alertmodel::kAlerts).Number(12), 1);
  EXPECT_EQ(pages.Page(alertmodel::kAlerts).Number(13), 6000);  // shown as it is; the page judges the range
  EXPECT_EQ(pages.Page(alertmodel::kAlerts).Number(1), 0);
  EXPECT_EQ(pages.Page(alertmodel::kAlertTargets).Text(1), "10.1.1.1");
  EXPECT_EQ(pages.Page(alertmodel::kAlertTargets).Text(2), "");
  // The text "abc" reads as 0, while -5 is kept as it is.
  EXPECT_EQ(pages.Page(alertmodel::kRemoteWakeup).Number(8), 0);
  EXPECT_EQ(pages.Page(alertmodel::kRemoteWakeup).Number(7), -5);
  for (const AttributeItem& item : pages.Page(alertmodel::kKeepAlive).items()) {
    EXPECT_EQ(pages.Page(alertmodel::kKeepAlive).Number(item.number), 0) << item.key;
  }
  for (int index = 0; index < PageSet::kCount; ++index) EXPECT_TRUE(pages.AtIndex(index).m_bChanged);

  // Undo after Save As reads the file saved last.
  std::string other = Path("other.ini");
  // After SaveAs the file's name is the new path, so LoadSettings reads 44 back from it and
  // replaces the 1 set afterwards.
  pages.Page(alertmodel::kKeepAlive).SetNumber(9, 44);
  Prompts prompts;
  ASSERT_TRUE(file.SaveAs(other, pages, prompts));
  pages.Page(alertmodel::kKeepAlive).SetNumber(9, 1);
  file.LoadSettings(pages.Page(alertmodel::kKeepAlive));
  EXPECT_EQ(pages.Page(alertmodel::kKeepAlive).Number(9), 44);
}

TEST_F(SettingsFileTest, TheProposedNameLiesInTheWindowsDirectoryHoweverDeep) {
  // A station root far longer than 48 characters.
  std::string deep = Path("a-station-root-whose-path-runs-well-beyond-forty-eight-characters/and-on");
  std::filesystem::create_directories(deep);
  // The proposed name is built from SENTRAVO_ROOT with "/Windows/AlertTuner.INI" appended, however
  // long the root is.
  ASSERT_EQ(::setenv("SENTRAVO_ROOT", deep.c_str(), 1), 0);
  EXPECT_EQ(SettingsFile().ProposedFileName(), deep + "/Windows/AlertTuner.INI");
  // A file that already has a path proposes that path unchanged.
  EXPECT_EQ(SettingsFile("/srv/settings/site.ini").ProposedFileName(), "/srv/settings/site.ini");
}

TEST_F(SettingsFileTest, AFailedSaveIsToldWithTheFileAndTheError) {
  PageSet pages;
  FillPages(pages);
  SettingsFile file;
  Prompts prompts;
  // The directory does not exist, so the file cannot be created.
  std::string path = Path("no-such-directory/site.ini");
  EXPECT_FALSE(file.SaveAs(path, pages, prompts));
  ASSERT_EQ(prompts.texts.size(), 1u);
  const std::string prefix = "Unable to save the settings in " + path + ": ";
  EXPECT_EQ(prompts.texts[0].substr(0, prefix.size()), prefix);
  EXPECT_GT(prompts.texts[0].size(), prefix.size() + 5) << prompts.texts[0];
  // The error is given as descriptive text, not as a number, and it has to be more than a few
  // characters long.
  EXPECT_EQ(prompts.texts[0].find("error "), std::string::npos) << prompts.texts[0];  // a text, not a number
  EXPECT_EQ(prompts.captions[0], "ERROR");
  EXPECT_EQ(prompts.types[0], MB_ICONSTOP);
  // A save that fails leaves no file behind.
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
