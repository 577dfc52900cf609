// The configuration status report, as a model the report dialog shows: one
// row per target machine, one column per item of the setting group chosen,
// and, when the report is closed with OK, the whole outcome of every group in
// the log "ConfigStatus.log" of the station's temporary directory.
//
// A result entry is "first\tsecond": a write files the value text and the
// status text, a read the status text and the value text. The report shows
// and logs what follows the first tab (the whole entry when it has none).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "configtool/model/attribute_model.h"

namespace alerttuner {

// One target's result entries for one setting group, in item order.
using ResultList = std::vector<std::string>;
// Result lists of one setting group by target address text.
using ResultMap = std::map<std::string, ResultList>;

class ConfigStatusReport {
 public:
  static constexpr const char* kLogName = "ConfigStatus.log";

  // One row of the table: the target's text and, unless the work stopped on
  // it (its text carries a failure mark in parentheses) or it has no results
  // for the group, one cell per item.
  struct Row {
    std::string target;
    std::vector<std::string> cells;
    bool grey = false;  // drawn grey: its cell in column 1 is empty
  };
  struct Table {
    std::vector<std::string> columns;  // "Address", then the items' names
    std::vector<Row> rows;
  };

  ConfigStatusReport() = default;
  ConfigStatusReport(const ConfigStatusReport&) = delete;
  ConfigStatusReport& operator=(const ConfigStatusReport&) = delete;
  // Closes the log when the report was opened and never closed.
  ~ConfigStatusReport();

  // Hands over the result map of a group code 1 to 4 (read, never owned: it
  // must outlive the report); any other code is ignored.
  void SetResultMap(int code, const ResultMap* map);
  // Replaces the report's target list with a copy of list.
  void SetTargets(const std::vector<std::string>& list);

  const std::vector<std::string>& targets() const { return targets_; }
  const ResultMap* ResultMapOf(int code) const;

  // Opening the report: the log is created or emptied. A log that cannot be
  // opened leaves the report working, with nothing logged.
  void Open();

  // The drop-down list: the report names of the groups whose map was handed
  // over, in the order Alerts, Alert Target IP Address, Keep Alive, Remote
  // Wakeup. Empty when no map was handed over.
  std::vector<std::string> GroupNames() const;
  // The group whose report name is name; nullptr when none.
  static const alertmodel::SettingGroup* GroupByReportName(const std::string& name);

  // The table for the group of a code 1 to 4.
  Table BuildTable(int code) const;

  // Whether a cell stands out (red): its text is exactly one of the failure
  // status texts (257 to 276). "Success." and values do not.
  static bool IsFailureText(const std::string& cell);
  // What a result entry shows: the text after its first tab, or all of it.
  static std::string ShownText(const std::string& entry);

  // The log lines of closing with OK, one per target that has results: the
  // target text, a line feed, then per group with results (Alerts, alert
  // target addresses, Keep Alive, Remote Wake-up) its log name, a comma and
  // the shown text of each entry, and a line feed.
  std::vector<std::string> LogLines() const;

  // Closing with OK: every line of LogLines() written to the log (as text,
  // never as a format), then the log closed.
  void CloseWithOk();
  // Closing otherwise (Esc, the close box): the log is closed as it is, empty.
  void CloseOtherwise();

 private:
  std::vector<std::string> targets_;
  std::map<int, const ResultMap*> maps_;
  bool open_ = false;
};

// Shows a report to the user: the window program runs the report dialog
// (Open, then CloseWithOk or CloseOtherwise as the user closes it).
class ReportViewer {
 public:
  virtual ~ReportViewer() = default;
  virtual void ShowReport(ConfigStatusReport& report) = 0;
};

}  // namespace alerttuner
