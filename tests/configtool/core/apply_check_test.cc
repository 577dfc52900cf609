// Applying the pages to real card emulators and reading them back: the
// report's rows and marks, every written item read back over DMI, the
// questions before an apply, and the log of a report closed with OK.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "common/card/card_constants.h"
#include "configtool/core/core.h"
#include "tests/configtool/core/tuner_fixture.h"

namespace {

using alertmodel::AttributeItem;
using alertmodel::ValueKind;
using alerttuner::AlertTunerCore;
using alerttuner::PageSet;
using alerttuner::SettingsPage;
using sentravo::testing::CardStationTest;
using sentravo::testing::CountingProber;
using sentravo::testing::RecordingViewer;
using sentravo::testing::ScriptedPrompter;

// Loopback addresses inside the private network; each card emulator serves DMI on one of them, and
// the first test switches the second off.
constexpr const char* kFirst = "127.0.0.11";
constexpr const char* kSecond = "127.0.0.12";
constexpr const char* kThird = "127.0.0.13";

// The four setting groups every helper walks, in the order the report lists them.
constexpr int kGroupCodes[] = {alertmodel::kAlerts, alertmodel::kAlertTargets, alertmodel::kKeepAlive,
                               alertmodel::kRemoteWakeup};

// Page values that differ from item to item and from the card's defaults.
// The heartbeat alert stays off, so the emulators send nothing meanwhile.
void FillPages(PageSet& pages, int seed) {
  // Only the item's kind, number and the seed decide each value, so a second PageSet filled with
  // the same seed reproduces the pages exactly and can serve as the expected values.
  for (int code : kGroupCodes) {
    SettingsPage& page = pages.Page(code);
    for (const AttributeItem& item : page.items()) {
      switch (item.kind) {
        case ValueKind::kFlag:
          // Flags alternate with the item number; with seed 5, item 8 gives (8 + 5) % 2 = 1, set,
          // and item 9 gives 0.
          page.SetNumber(item.number, (item.number + seed) % 2);
          break;
        case ValueKind::kSeconds:
          // Seconds items get distinct values; item 2 with seed 5 gives 10 * 2 + 5 + 5 = 30, the
          // second field of the Alerts log line.
          page.SetNumber(item.number, 10 * item.number + 5 + seed);
          break;
        case ValueKind::kMinutes:
          // Minutes items are held in minutes on the page; Keep Alive item 9 with seed 5 gives 9 +
          // 2 + 5 = 16.
          page.SetNumber(item.number, item.number + 2 + seed);
          break;
        case ValueKind::kAddress:
          // The third byte carries the seed and the fourth is 200 plus the item number, so item 1
          // with seed 3 becomes 10.1.3.201.
          page.SetText(item.number, "10.1." + std::to_string(seed) + "." + std::to_string(200 + item.number));
          break;
      }
    }
  }
  // Set after the loop so the flag rule above cannot turn item 12 back on.
  pages.Page(alertmodel::kAlerts).SetNumber(12, 0);
}

void MarkAllChanged(PageSet& pages, bool changed) {
  // The core decides from these flags whether a group is due for writing.
  for (int code : kGroupCodes) pages.Page(code).m_bChanged = changed;
}

class ApplyCheckTest : public CardStationTest {
 protected:
  // The members are declared before core_, so the pages, prompter, viewer and prober exist when
  // the core is constructed over them.
  ApplyCheckTest() : core_(pages_, prompter_, viewer_, prober_) {}

  // Every item of every group on the card holds the page's value, in the
  // card's own units.
  void ExpectCardHoldsPages(const std::string& address) {
    // Addresses are compared as the card's raw bytes, other items as the number the card stores
    // after conversion from the page's unit, so a minutes item must appear multiplied by 60.
    for (int code : kGroupCodes) {
      const SettingsPage& page = pages_.Page(code);
      for (const AttributeItem& item : page.items()) {
        if (item.kind == ValueKind::kAddress) {
          EXPECT_EQ(CardBytes(address, item.dmi_group, item.attribute),
                    alertmodel::CardBytesFromAddress(page.Text(item.number)))
              << address << " " << item.name;
        } else {
          EXPECT_EQ(CardNumber(address, item.dmi_group, item.attribute),
                    alertmodel::CardNumberFromPage(item.kind, page.Number(item.number)))
              << address << " " << item.name;
        }
      }
    }
  }

  // The status log the core writes below the test root's Temp directory.
  std::string LogText() { return sentravo::testing::ReadFile(root_.path() + "/Temp/ConfigStatus.log"); }

  PageSet pages_;
  ScriptedPrompter prompter_;
  RecordingViewer viewer_;
  CountingProber prober_;
  AlertTunerCore core_;
};

// The second card is stopped and routed unreachable before the apply, so the core's probe of it
// fails and its row stays empty.
TEST_F(ApplyCheckTest, ThreeTargetsWithTheSecondSwitchedOff) {
  StartCard(kFirst);
  StartCard(kSecond);
  StartCard(kThird);
  SwitchOff(kSecond);
  FillPages(pages_, 3);
  MarkAllChanged(pages_, true);
  core_.m_targets = {kFirst, kSecond, kThird};

  // The wait question comes first; the ScriptedPrompter has no answers queued, so it answers OK
  // and the apply goes on.
  core_.ApplyGroups(alertmodel::kAllGroups);

  ASSERT_EQ(prompter_.boxes.size(), 1u);
  EXPECT_EQ(prompter_.boxes[0].text, "This may take some time. Please wait...");
  EXPECT_EQ(prompter_.boxes[0].caption, "Sentravo Settings");
  EXPECT_EQ(prompter_.boxes[0].type, MB_ICONINFORMATION | MB_OKCANCEL);
  ASSERT_EQ(viewer_.reports.size(), 1u);
  const auto& report = viewer_.reports[0];
  // The unreachable target is listed with its mark appended to the address; the reachable ones
  // keep their plain addresses.
  EXPECT_EQ(report.targets, (std::vector<std::string>{kFirst, std::string(kSecond) + "(Machine Unreachable)", kThird}));
  EXPECT_EQ(report.group_names,
            (std::vector<std::string>{"Alerts", "Alert Target IP Address", "Keep Alive", "Remote Wakeup"}));
  for (const auto& table : report.tables) {
    ASSERT_EQ(table.rows.size(), 3u);
    // The first column holds the address, so each row has one cell per item, each reading Success.
    EXPECT_EQ(table.rows[0].cells, std::vector<std::string>(table.columns.size() - 1, "Success."));
    EXPECT_TRUE(table.rows[1].cells.empty());
    // The unreachable target gets a grey row with no cells rather than failure texts.
    EXPECT_TRUE(table.rows[1].grey);
    EXPECT_EQ(table.rows[2].cells, table.rows[0].cells);
  }
  ExpectCardHoldsPages(kFirst);
  ExpectCardHoldsPages(kThird);
  // A minutes item travels in seconds, an address as its four bytes.
  EXPECT_EQ(CardNumber(kFirst, sentravo::card::kAlertsGroup, sentravo::card::kHeartbeatIntervalAttribute),
            (13 + 2 + 3) * 60);
  EXPECT_EQ(CardBytes(kThird, sentravo::card::kAlertsGroup, sentravo::card::kAlertTargetAttribute),
            (std::vector<BYTE>{10, 1, 3, 201}));
  // A successful apply clears the changed flag of every written page, so a repeated apply finds
  // nothing due.
  for (int code : kGroupCodes) EXPECT_FALSE(pages_.Page(code).m_bChanged) << code;

  // The log of the report closed with OK: the two cards' lines, nothing for
  // the one switched off.
  std::string entries;
  // One log line: the group name, then one Success. per item, e.g. "Alert Target IP
  // Address,Success.,Success." for its two items.
  auto group_line = [](const std::string& name, std::size_t count) {
    std::string line = name;
    for (std::size_t i = 0; i < count; ++i) line += ",Success.";
    return line + "\n";
  };
  // Item counts per group are 15, 2, 10 and 8; the log spells the last group "Remote Wake-up"
  // while the report calls it "Remote Wakeup".
  entries = group_line("Alerts", 15) + group_line("Alert Target IP Address", 2) + group_line("Keep Alive", 10) +
            group_line("Remote Wake-up", 8);
  std::string log = LogText();
  // Time stamps vary from run to run, so each is replaced by a fixed placeholder before comparing;
  // a blank line ends each target's block.
  std::regex stamp("TIME: [0-9]{2}:[0-9]{2}:[0-9]{2}\t");
  EXPECT_EQ(std::regex_replace(log, stamp, "TIME: hh:mm:ss\t"), "TIME: hh:mm:ss\t" + std::string(kFirst) + "\n" +
                                                                    entries + "\n" + "TIME: hh:mm:ss\t" + kThird +
                                                                    "\n" + entries + "\n");
  // The raw log must begin with a real hh:mm:ss stamp followed by a loopback address.
  EXPECT_TRUE(std::regex_search(log, std::regex("^TIME: [0-9]{2}:[0-9]{2}:[0-9]{2}\t127")));

  // A later apply probes the machine under its plain address again.
  prober_.probed.clear();
  pages_.Page(alertmodel::kRemoteWakeup).m_bChanged = true;
  core_.ApplyGroups(alertmodel::kRemoteWakeup);
  // Every target is probed again in list order, the second one too, so the earlier mark is not
  // carried into later applies.
  EXPECT_EQ(prober_.probed, (std::vector<std::string>{kFirst, kSecond, kThird}));
  ASSERT_EQ(viewer_.reports.size(), 2u);
  // Only the group that was marked changed appears in the new report.
  EXPECT_EQ(viewer_.reports[1].group_names, std::vector<std::string>{"Remote Wakeup"});
}

TEST_F(ApplyCheckTest, CancelAtTheWaitQuestionWritesNothingAndKeepsTheFlags) {
  StartCard(kFirst);
  FillPages(pages_, 1);
  MarkAllChanged(pages_, true);
  core_.m_targets = {kFirst};
  // The queued answer goes to the first box, the wait question.
  prompter_.answers = {IDCANCEL};

  core_.ApplyGroups(alertmodel::kAllGroups);

  ASSERT_EQ(prompter_.boxes.size(), 1u);
  EXPECT_EQ(prompter_.boxes[0].text, "This may take some time. Please wait...");
  // Cancel stops the apply before any target is probed or any report is shown.
  EXPECT_TRUE(prober_.probed.empty());
  EXPECT_TRUE(viewer_.reports.empty());
  for (int code : kGroupCodes) EXPECT_TRUE(pages_.Page(code).m_bChanged) << code;
  // The card's defaults are untouched.
  EXPECT_EQ(CardNumber(kFirst, sentravo::card::kAlertsGroup, 2), 10);
  EXPECT_EQ(CardBytes(kFirst, sentravo::card::kAlertsGroup, sentravo::card::kAlertTargetAttribute),
            (std::vector<BYTE>{0, 0, 0, 0}));
}

// The first apply writes everything and clears the flags; the three applies after it find no page
// changed.
TEST_F(ApplyCheckTest, OkTwiceWithoutChangesAsksTwiceAndContactsNobody) {
  StartCard(kFirst);
  FillPages(pages_, 2);
  MarkAllChanged(pages_, true);
  core_.m_targets = {kFirst};
  core_.ApplyGroups(alertmodel::kAllGroups);
  ASSERT_EQ(viewer_.reports.size(), 1u);
  prober_.probed.clear();
  prompter_.boxes.clear();

  core_.ApplyGroups(alertmodel::kAllGroups);
  core_.ApplyGroups(alertmodel::kAllGroups);
  core_.ApplyGroups(alertmodel::kKeepAlive);  // a page's Apply alike

  // Each apply without changes shows only this box, with an exclamation icon, instead of the wait
  // question.
  ASSERT_EQ(prompter_.boxes.size(), 3u);
  for (const auto& box : prompter_.boxes) {
    EXPECT_EQ(box.text, "No changes made to any of the attributes.");
    EXPECT_EQ(box.caption, "Configuration Status");
    EXPECT_EQ(box.type, MB_ICONEXCLAMATION);
  }
  // No target is probed and the report count stays at the first apply's one.
  EXPECT_TRUE(prober_.probed.empty());
  EXPECT_EQ(viewer_.reports.size(), 1u);
}

TEST_F(ApplyCheckTest, ATargetListedTwiceIsWrittenTwice) {
  StartCard(kFirst);
  FillPages(pages_, 4);
  // FillPages leaves the changed flags alone, and only the targets page is marked here, so only
  // that group is written.
  pages_.Page(alertmodel::kAlertTargets).m_bChanged = true;
  core_.m_targets = {kFirst, kFirst};

  core_.ApplyGroups(alertmodel::kAllGroups);

  // Duplicates are not removed: the same address is probed and written once per listing.
  EXPECT_EQ(prober_.probed, (std::vector<std::string>{kFirst, kFirst}));
  ASSERT_EQ(viewer_.reports.size(), 1u);
  const auto& report = viewer_.reports[0];
  EXPECT_EQ(report.group_names, std::vector<std::string>{"Alert Target IP Address"});
  ASSERT_EQ(report.tables[0].rows.size(), 2u);
  EXPECT_EQ(report.tables[0].rows[0].cells, (std::vector<std::string>{"Success.", "Success."}));
  EXPECT_EQ(report.tables[0].rows[1].cells, report.tables[0].rows[0].cells);
  // Results keep one entry per address, so the two writes to the same card share one entry.
  EXPECT_EQ(core_.Results(alertmodel::kAlertTargets).size(), 1u);
  EXPECT_EQ(CardBytes(kFirst, sentravo::card::kAlertsGroup, sentravo::card::kGatewayAttribute),
            (std::vector<BYTE>{10, 1, 4, 202}));
}

TEST_F(ApplyCheckTest, CheckReadsTheCardIntoThePagesAndLogsWhatItRead) {
  StartCard(kFirst);
  // The card gets its values from one apply; the pages then hold others.
  FillPages(pages_, 5);
  MarkAllChanged(pages_, true);
  // kSecond has no emulator here; the check below contacts only kFirst.
  core_.m_targets = {kFirst, kSecond};
  core_.ApplyGroups(alertmodel::kAllGroups);
  // A minutes value the card holds in seconds that are not whole minutes.
  {
    // A direct DMI write, bypassing the core, so the card holds a value that no page could have
    // produced.
    DmiConnection connection;
    ASSERT_EQ(MakeRemoteConnection(connection, kFirst, kDmiRpcKind, kDmiProtocolSequence), 0u);
    DmiStatus status = 0;
    LONG card = GetComponentId(connection, sentravo::card::kComponentName, &status);
    DmiDataUnion value{};
    // 119 seconds is one second short of two minutes.
    ASSERT_TRUE(BuildAttributeValue(connection, 5, "119", 0, &value, &status));
    ASSERT_EQ(SetAttributeValue(connection, card, sentravo::card::kAlertsGroup,
                                sentravo::card::kHeartbeatIntervalAttribute, &value),
              0u);
  }
  // Seed 5 rebuilt in a fresh PageSet is exactly what the apply wrote to the card.
  PageSet written;
  FillPages(written, 5);
  // Seed 0 and cleared flags make any page value the check leaves standing detectable.
  FillPages(pages_, 0);
  MarkAllChanged(pages_, false);

  core_.CheckConfiguration();

  EXPECT_EQ(prober_.probed.back(), kFirst);  // the first target only
  for (int code : kGroupCodes) {
    for (const AttributeItem& item : pages_.Page(code).items()) {
      if (item.kind == ValueKind::kAddress) {
        EXPECT_EQ(pages_.Page(code).Text(item.number), written.Page(code).Text(item.number)) << item.name;
      } else if (!(code == alertmodel::kAlerts && item.number == 13)) {
        EXPECT_EQ(pages_.Page(code).Number(item.number), written.Page(code).Number(item.number)) << item.name;
      }
    }
  }
  // Seconds become whole minutes by rounding down: 119 / 60 gives 1, not 2.
  EXPECT_EQ(pages_.Page(alertmodel::kAlerts).Number(13), 1);  // 119 seconds
  EXPECT_TRUE(pages_.Page(alertmodel::kAlerts).m_bChanged);
  EXPECT_TRUE(pages_.Page(alertmodel::kKeepAlive).m_bChanged);
  EXPECT_TRUE(pages_.Page(alertmodel::kRemoteWakeup).m_bChanged);
  EXPECT_FALSE(pages_.Page(alertmodel::kAlertTargets).m_bChanged);

  // The apply's report comes first, the check's second.
  ASSERT_EQ(viewer_.reports.size(), 2u);
  const auto& report = viewer_.reports[1];
  EXPECT_EQ(report.targets, std::vector<std::string>{kFirst});
  ASSERT_EQ(report.tables.size(), 4u);
  EXPECT_EQ(report.tables[2].columns.size(), 11u);  // Keep Alive: "Address" and ten items
  EXPECT_EQ(report.tables[2].columns[0], "Address");
  EXPECT_EQ(report.tables[2].columns[1], "Refresh MAC");

  // Seed 5: odd items' flags set. Intervals as the page shows them.
  std::string expected =
      "TIME: hh:mm:ss\t127.0.0.11\n"
      "Alerts,Disabled.,30,Disabled.,50,Disabled.,70,Disabled.,Enabled.,Disabled.,Enabled.,Disabled.,Disabled.,1,"
      "Enabled.,Disabled.\n"
      "Alert Target IP Address,10.1.5.201,10.1.5.202\n"
      "Keep Alive,Disabled.,9,Disabled.,11,Disabled.,13,Disabled.,Enabled.,16,Enabled.\n"
      "Remote Wake-up,Disabled.,Enabled.,Disabled.,Enabled.,Disabled.,Enabled.,Disabled.,90\n"
      "\n";
  // The log lists the values read, flags as Enabled. or Disabled. and intervals in the page's
  // units: Alerts item 13 shows 1, and Remote Wake-up item 8 shows 10 * 8 + 5 + 5 = 90.
  EXPECT_EQ(std::regex_replace(LogText(), std::regex("TIME: [0-9]{2}:[0-9]{2}:[0-9]{2}\t"), "TIME: hh:mm:ss\t"),
            expected);
}

// Three ways a target can fail a check, each with its own mark.
TEST_F(ApplyCheckTest, MachinesWithoutTheCardOrWithoutAProviderAreMarked) {
  // A provider serving only the inventory MIF, without the card's component.
  StartProvider({sentravo::testing::InventoryMifPath()}, "127.0.0.14");
  FillPages(pages_, 6);
  MarkAllChanged(pages_, false);
  struct Case {
    const char* target;
    const char* mark;
  };
  const Case cases[] = {
      {"127.0.0.14", "(DMI Component Unavailable)"},
      {"127.0.0.15", "(DMI Service Provider Not Found)"},  // answers pings, serves no DMI
      // A line of a target file that names no machine is not taken for the
      // address it starts with.
      {"127.0.0.14 junk", "(Machine Unreachable)"},
  };
  for (const Case& c : cases) {
    core_.m_targets = {c.target};
    core_.CheckConfiguration();
    ASSERT_FALSE(viewer_.reports.empty());
    const auto& report = viewer_.reports.back();
    EXPECT_EQ(report.targets, std::vector<std::string>{std::string(c.target) + c.mark});
    ASSERT_EQ(report.tables.size(), 4u);
    // A failed target gets an empty row and no log lines.
    EXPECT_TRUE(report.tables[0].rows[0].cells.empty());
    EXPECT_TRUE(report.log_lines.empty());
  }
  // A failed check leaves every page's values and flags as they were, which the seed 6 copy
  // confirms.
  PageSet unchanged;
  FillPages(unchanged, 6);
  for (int code : kGroupCodes) {
    EXPECT_FALSE(pages_.Page(code).m_bChanged) << code;
    for (const AttributeItem& item : pages_.Page(code).items()) {
      EXPECT_EQ(pages_.Page(code).Number(item.number), unchanged.Page(code).Number(item.number));
      EXPECT_EQ(pages_.Page(code).Text(item.number), unchanged.Page(code).Text(item.number));
    }
  }
  // Nothing is logged when no target was read.
  EXPECT_EQ(LogText(), "");
}

}  // namespace
