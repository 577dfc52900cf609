// The status report's model: its list of groups, its tables, which cells
// stand out, and its log, byte for byte.
#include "configtool/report/status_report.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/support/station_fixture.h"

namespace {

using alerttuner::ConfigStatusReport;
using alerttuner::ResultMap;

class StatusReportTest : public sentravo::testing::StationTest {
 protected:
  // Reads the log under the station root and masks each HH:MM:SS stamp that is followed by a tab,
  // so expected logs can be compared byte for byte.
  std::string Log() {
    std::string text = sentravo::testing::ReadFile(root_.path() + "/Temp/ConfigStatus.log");
    return std::regex_replace(text, std::regex("TIME: [0-9]{2}:[0-9]{2}:[0-9]{2}\t"), "TIME: hh:mm:ss\t");
  }
};

TEST_F(StatusReportTest, AnApplyOfTheAddressPageLogsAsTheExampleShows) {
  // A result string is a value and a status joined by a tab; the log and the table cells keep only
  // the part after the tab.
  ResultMap addresses = {{"10.0.0.5", {"10.0.0.9\tSuccess.", "0.0.0.0\tSuccess."}}};
  ConfigStatusReport report;
  report.SetResultMap(alertmodel::kAlertTargets, &addresses);
  report.SetTargets({"10.0.0.5"});
  report.Open();
  report.CloseWithOk();
  EXPECT_EQ(Log(), "TIME: hh:mm:ss\t10.0.0.5\nAlert Target IP Address,Success.,Success.\n\n");
}

TEST_F(StatusReportTest, OnlyTheGroupsHandedOverAreListedAndLogged) {
  ResultMap wakeup = {{"10.0.0.1", {"Enabled.\tSuccess.", "Disabled.\tIllegal value to set."}}};
  ConfigStatusReport report;
  report.SetResultMap(alertmodel::kRemoteWakeup, &wakeup);
  // Group code 9 is not in the model, so this call adds nothing to the list.
  report.SetResultMap(9, &wakeup);  // no such group: ignored
  report.SetTargets({"10.0.0.1", "10.0.0.2(Machine Unreachable)", "10.0.0.3"});
  EXPECT_EQ(report.GroupNames(), std::vector<std::string>{"Remote Wakeup"});

  ConfigStatusReport::Table table = report.BuildTable(alertmodel::kRemoteWakeup);
  // Each table has an "Address" column followed by one column per item of the group: 8 for Remote
  // Wakeup, giving 9.
  EXPECT_EQ(table.columns.size(), 9u);
  EXPECT_EQ(table.columns[0], "Address");
  EXPECT_EQ(table.columns[8], "Timer Interval");
  ASSERT_EQ(table.rows.size(), 3u);
  EXPECT_EQ(table.rows[0].cells, (std::vector<std::string>{"Success.", "Illegal value to set."}));
  EXPECT_FALSE(table.rows[0].grey);
  EXPECT_EQ(table.rows[1].target, "10.0.0.2(Machine Unreachable)");
  // A target carrying the "(Machine Unreachable)" suffix gets a grey row with no cells and no log
  // entry.
  EXPECT_TRUE(table.rows[1].cells.empty());
  EXPECT_TRUE(table.rows[1].grey);
  EXPECT_TRUE(table.rows[2].cells.empty());  // no results for it in this group

  report.Open();
  report.CloseWithOk();
  // A target with no results in any group still gets a time line in the log, followed only by the
  // blank line.
  EXPECT_EQ(Log(),
            "TIME: hh:mm:ss\t10.0.0.1\nRemote Wake-up,Success.,Illegal value to set.\n\n"
            "TIME: hh:mm:ss\t10.0.0.3\n\n");
}

TEST_F(StatusReportTest, EveryGroupWithResultsGoesIntoTheLogInItsOrder) {
  // "no tab" has no tab, so the whole string becomes the cell.
  ResultMap alerts = {{"a", {"Success.\tEnabled.", "no tab"}}};
  ResultMap addresses = {{"a", {"Success.\t10.0.0.1", "Success.\tNot found."}}};
  ResultMap keep_alive = {{"a", {"Success.\t5"}}};
  ResultMap wakeup = {{"b", {"Success.\t1"}}};
  ConfigStatusReport report;
  report.SetResultMap(alertmodel::kRemoteWakeup, &wakeup);
  report.SetResultMap(alertmodel::kKeepAlive, &keep_alive);
  report.SetResultMap(alertmodel::kAlertTargets, &addresses);
  report.SetResultMap(alertmodel::kAlerts, &alerts);
  report.SetTargets({"a"});
  // The list follows the model's group order, not the order in which the maps were handed over.
  EXPECT_EQ(report.GroupNames(),
            (std::vector<std::string>{"Alerts", "Alert Target IP Address", "Keep Alive", "Remote Wakeup"}));
  EXPECT_EQ(report.BuildTable(alertmodel::kKeepAlive).columns.size(), 11u);
  report.Open();
  report.CloseWithOk();
  // Remote Wakeup has results only for "b", which is not a target, so the log stops after Keep
  // Alive.
  EXPECT_EQ(Log(),
            "TIME: hh:mm:ss\ta\nAlerts,Enabled.,no tab\nAlert Target IP Address,10.0.0.1,Not found.\n"
            "Keep Alive,5\n\n");
}

TEST_F(StatusReportTest, TheLogIsEmptiedOnOpeningAndStaysEmptyUnlessClosedWithOk) {
  ResultMap alerts = {{"a", {"Success.\tEnabled."}}};
  ConfigStatusReport first;
  first.SetResultMap(alertmodel::kAlerts, &alerts);
  first.SetTargets({"a"});
  first.Open();
  first.CloseWithOk();
  // A first report closed with OK fills the log, so the check below can show that a second Open
  // empties it.
  ASSERT_NE(Log(), "");

  ConfigStatusReport second;
  second.SetResultMap(alertmodel::kAlerts, &alerts);
  second.SetTargets({"a"});
  second.Open();
  second.CloseOtherwise();
  // Closing any way other than OK leaves the log as Open left it: empty.
  EXPECT_EQ(Log(), "");

  // With no targets, BuildTable still gives the Address column plus 15 Alerts columns, making 16.
  ConfigStatusReport empty;  // no targets: headers, no rows, nothing logged
  empty.SetResultMap(alertmodel::kAlerts, &alerts);
  empty.Open();
  EXPECT_TRUE(empty.BuildTable(alertmodel::kAlerts).rows.empty());
  EXPECT_EQ(empty.BuildTable(alertmodel::kAlerts).columns.size(), 16u);
  empty.CloseWithOk();
  EXPECT_EQ(Log(), "");
}

TEST(StatusReportCells, FailureStatusTextsStandOut) {
  struct Case {
    const char* text;
    bool red;
  };
  const Case cases[] = {
      {"Illegal value to set.", true},
      {"The specified attribute could not be found.", true},
      {"The service provider on the remote machine is inactive.", true},
      {"Unsupported.", true},
      {"Success.", false},
      {"Unknown error (0x0000012C).", false},
      {"Enabled.", false},
      {"Not found.", false},
      {"", false},
  };
  // Only the listed failure texts stand out; success, unknown errors, flag values and empty text
  // do not.
  for (const Case& c : cases) EXPECT_EQ(ConfigStatusReport::IsFailureText(c.text), c.red) << c.text;
}

TEST(StatusReportCells, NoMapMeansAnEmptyList) {
  ConfigStatusReport report;
  report.SetTargets({"a"});
  EXPECT_TRUE(report.GroupNames().empty());
  // Groups are looked up by their report name, so the log spelling "Remote Wake-up" finds nothing.
  EXPECT_EQ(ConfigStatusReport::GroupByReportName("Keep Alive")->code, alertmodel::kKeepAlive);
  EXPECT_EQ(ConfigStatusReport::GroupByReportName("Remote Wake-up"), nullptr);  // the log name, not the report's
}

}  // namespace
