// Where the core does better than writing blindly: a check without targets,
// an apply that reached no card, an address that is not one, and card values
// of the wrong kind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/card/card_constants.h"
#include "configtool/core/core.h"
#include "tests/configtool/core/tuner_fixture.h"

namespace {

using alerttuner::AlertTunerCore;
using alerttuner::PageSet;
using sentravo::testing::CardStationTest;
using sentravo::testing::CountingProber;
using sentravo::testing::RecordingViewer;
using sentravo::testing::ScriptedPrompter;
using sentravo::testing::WriteFile;

// Address of the single emulated card in these tests.
constexpr const char* kCard = "127.0.0.11";

// A card whose alerts group keeps some values in other kinds than the card's
// own, and which has no keep-alive or wake-up group.
constexpr const char* kOddCardMif = R"(Language = "English|US|iso8859-1"
Start Component
    Name = "Zorv Network Interface Card"
    Start Group
        Name = "Alert Settings"
        Class = "Zorv|Alert Settings|001"
        ID = 73
        Start Attribute
            Name = "Configuration Setting"
            ID = 1
            Access = Read-Write
            Storage = Specific
            Type = String(8)
            Value = "1"
        End Attribute
        Start Attribute
            Name = "Alert Interval Setting"
            ID = 2
            Access = Read-Write
            Storage = Specific
            Type = Integer
            Value = 42
        End Attribute
        Start Attribute
            Name = "Alert Target IP Address"
            ID = 3
            Access = Read-Write
            Storage = Specific
            Type = OctetString(2)
            Value = "\x0A\x00"
        End Attribute
        Start Attribute
            Name = "Gateway IP Address"
            ID = 4
            Access = Read-Write
            Storage = Specific
            Type = OctetString(4)
            Value = "\x0A\x00\x00\x07"
        End Attribute
    End Group
End Component
)";

class MendsTest : public CardStationTest {
 protected:
  // The members precede core_, so they exist when the core binds them.
  MendsTest() : core_(pages_, prompter_, viewer_, prober_) {}

  PageSet pages_;
  ScriptedPrompter prompter_;
  RecordingViewer viewer_;
  CountingProber prober_;
  AlertTunerCore core_;
};

TEST_F(MendsTest, CheckWithoutTargetsShowsAnEmptyReportAndContactsNobody) {
  core_.m_targets.clear();  // an empty target file

  core_.CheckConfiguration();

  // With no targets nothing is probed, yet a report is still shown.
  EXPECT_TRUE(prober_.probed.empty());
  ASSERT_EQ(viewer_.reports.size(), 1u);
  const auto& report = viewer_.reports[0];
  EXPECT_TRUE(report.targets.empty());
  ASSERT_EQ(report.tables.size(), 4u);
  // The Alerts table still has its 16 columns, Address plus 15 items, with no rows.
  EXPECT_EQ(report.tables[0].columns.size(), 16u);
  EXPECT_TRUE(report.tables[0].rows.empty());
  // No target was read, so the log stays empty.
  EXPECT_EQ(sentravo::testing::ReadFile(root_.path() + "/Temp/ConfigStatus.log"), "");
}

// No target list here lets the apply write a card: the list is empty, holds only an unreachable
// address, or adds one with no card behind it. In each case the changed flags are kept.
TEST_F(MendsTest, AnApplyThatReachedNoCardKeepsTheChangesDue) {
  SwitchOff("127.0.0.12");
  const std::vector<std::vector<std::string>> target_lists = {{}, {"127.0.0.12"}, {"127.0.0.12", "127.0.0.15"}};
  for (const auto& targets : target_lists) {
    core_.m_targets = targets;
    pages_.Page(alertmodel::kAlerts).m_bChanged = true;
    pages_.Page(alertmodel::kKeepAlive).m_bChanged = true;
    prompter_.boxes.clear();

    core_.ApplyGroups(alertmodel::kAllGroups);
    // The second apply shows that the first left the changes due.
    core_.ApplyGroups(alertmodel::kAllGroups);

    // Both times the changes were still due: the wait question, not "No changes".
    ASSERT_EQ(prompter_.boxes.size(), 2u) << targets.size();
    EXPECT_EQ(prompter_.boxes[1].text, "This may take some time. Please wait...");
    EXPECT_TRUE(pages_.Page(alertmodel::kAlerts).m_bChanged);
    EXPECT_TRUE(pages_.Page(alertmodel::kKeepAlive).m_bChanged);
    // Only the two marked groups appear in the report.
    EXPECT_EQ(viewer_.reports.back().group_names, (std::vector<std::string>{"Alerts", "Keep Alive"}));
  }
}

TEST_F(MendsTest, AnAddressThatIsNotDottedIsNeverWritten) {
  StartCard(kCard);
  core_.m_targets = {kCard};
  auto& page = pages_.Page(alertmodel::kAlertTargets);
  page.SetText(1, "10.9.9.9");
  page.SetText(2, "10.9.9.1");
  page.m_bChanged = true;
  core_.ApplyGroups(alertmodel::kAlertTargets);
  const std::vector<BYTE> before = {10, 9, 9, 9};
  ASSERT_EQ(CardBytes(kCard, sentravo::card::kAlertsGroup, sentravo::card::kAlertTargetAttribute), before);

  // inet_addr would make 255.255.255.255 of most of these, 10.1.0.2 of the
  // second, 10.1.2.3 of the last.
  for (const std::string text : {"", "10.1.2", "card-7", "300.1.2.3", "1.2.3.4.5", "0x0A.1.2.3"}) {
    page.SetText(1, text);
    // The second address is valid each time and must still be written, so one bad item does not
    // stop the rest of its group.
    page.SetText(2, "10.9.9.2");
    page.m_bChanged = true;

    core_.ApplyGroups(alertmodel::kAlertTargets);

    // One entry per item: the page text, a tab, then the outcome.
    const auto& results = core_.Results(alertmodel::kAlertTargets).at(kCard);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0], text + "\tIllegal value to set.");
    EXPECT_EQ(results[1], "10.9.9.2\tSuccess.");
    // A rejected address leaves the card's bytes as the first apply wrote them.
    EXPECT_EQ(CardBytes(kCard, sentravo::card::kAlertsGroup, sentravo::card::kAlertTargetAttribute), before)
        << "'" << text << "'";
    // The report shows only the outcome part of each entry.
    EXPECT_EQ(viewer_.reports.back().tables[0].rows[0].cells,
              (std::vector<std::string>{"Illegal value to set.", "Success."}));
  }
}

TEST_F(MendsTest, ValuesOfAnotherKindReadAsNotFound) {
  // The provider serves the odd MIF above instead of a card emulator.
  std::filesystem::create_directories(StationPath("odd"));
  ASSERT_TRUE(WriteFile(StationPath("odd/odd-card.mif"), kOddCardMif));
  StartProvider({StationPath("odd/odd-card.mif")}, kCard);
  for (int code : {1, 2, 3, 4}) {
    auto& page = pages_.Page(code);
    for (const auto& item : page.items()) {
      page.SetNumber(item.number, 77);
      page.SetText(item.number, "192.0.2.77");
    }
  }
  core_.m_targets = {kCard};

  core_.CheckConfiguration();

  // Each check entry is the read status, a tab, then the value read or "Not found.".
  const auto& alerts = core_.Results(alertmodel::kAlerts).at(kCard);
  EXPECT_EQ(alerts[0], "Success.\tNot found.");  // a display string where a flag belongs
  // The integer attribute holds 42, which the check takes.
  EXPECT_EQ(alerts[1], "Success.\t42");
  EXPECT_EQ(alerts[2].substr(alerts[2].find('\t')), "\tNot found.");  // no such attribute
  // A "Not found." item leaves its page value at 77, while a value that was read replaces it, as
  // item 2's 42 shows.
  EXPECT_EQ(pages_.Page(alertmodel::kAlerts).Number(1), 77);
  EXPECT_EQ(pages_.Page(alertmodel::kAlerts).Number(2), 42);
  EXPECT_EQ(pages_.Page(alertmodel::kAlerts).Number(3), 77);

  const auto& addresses = core_.Results(alertmodel::kAlertTargets).at(kCard);
  EXPECT_EQ(addresses[0], "Success.\tNot found.");  // two bytes are no address
  // Four octets are read as a dotted address.
  EXPECT_EQ(addresses[1], "Success.\t10.0.0.7");
  EXPECT_EQ(pages_.Page(alertmodel::kAlertTargets).Text(1), "192.0.2.77");
  EXPECT_EQ(pages_.Page(alertmodel::kAlertTargets).Text(2), "10.0.0.7");

  // Groups the card lacks: every item reports its status and "Not found.".
  const auto& keep_alive = core_.Results(alertmodel::kKeepAlive).at(kCard);
  // The missing Keep Alive group still yields one entry for each of its ten items.
  ASSERT_EQ(keep_alive.size(), 10u);
  for (const std::string& entry : keep_alive) {
    // The status part is some failure, never Success.
    EXPECT_NE(entry.substr(0, entry.find('\t')), "Success.");
    EXPECT_EQ(entry.substr(entry.find('\t')), "\tNot found.");
  }
  // Pages of missing groups keep their values.
  EXPECT_EQ(pages_.Page(alertmodel::kKeepAlive).Number(2), 77);
}

}  // namespace
