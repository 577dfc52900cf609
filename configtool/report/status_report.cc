/*
 * Turns the per-group result maps and the target list into the status dialog's group list and
 * tables, and into log lines written when the report is closed with OK. The caller hands over maps
 * with SetResultMap and targets with SetTargets, then calls Open, builds names and tables, and
 * ends with CloseWithOk or CloseOtherwise. The open_ flag ties Open, both closes and the
 * destructor together, so the log is closed at most once. Every lookup goes through ResultMapOf,
 * so a group whose map was never handed over is left out of the names, the tables and the log
 * alike.
 */
#include "configtool/report/status_report.h"

#include "common/log/log.h"
#include "configtool/strings/tuner_text.h"

namespace alerttuner {
namespace {

// The groups in the order of the report's list and of a log line.
constexpr int kReportOrder[] = {alertmodel::kAlerts, alertmodel::kAlertTargets, alertmodel::kKeepAlive,
                                alertmodel::kRemoteWakeup};

// The first and last status text that marks a failure ("Success." is 256).
constexpr UINT kFirstFailureText = 257;
constexpr UINT kLastFailureText = 276;

// Any '(' in the target text marks it as failed, so BuildTable gives it no cells and LogLines
// skips it.
bool IsFailedTarget(const std::string& target) { return target.find('(') != std::string::npos; }

}  // namespace

ConfigStatusReport::~ConfigStatusReport() {
  // Only an Open not followed by either close leaves open_ set, so a closed log is never closed
  // again.
  if (open_) CloseLog();
}

void ConfigStatusReport::SetResultMap(int code, const ResultMap* map) {
  // Rejecting codes that have no group means a non-null map always has a group, so GroupNames and
  // LogLines can dereference FindGroup. A second call for the same code replaces the map, and a
  // nullptr map counts as absent.
  if (alertmodel::FindGroup(code) == nullptr) return;
  maps_[code] = map;
}

void ConfigStatusReport::SetTargets(const std::vector<std::string>& list) { targets_ = list; }

const ResultMap* ConfigStatusReport::ResultMapOf(int code) const {
  auto found = maps_.find(code);
  return found == maps_.end() ? nullptr : found->second;
}

void ConfigStatusReport::Open() {
  OpenLog(kLogName);
  // Set whether or not OpenLog succeeded, so the later close still runs once.
  open_ = true;
}

std::vector<std::string> ConfigStatusReport::GroupNames() const {
  std::vector<std::string> names;
  for (int code : kReportOrder) {
    if (ResultMapOf(code) == nullptr) continue;
    std::string name = tunertext::Text(alertmodel::FindGroup(code)->report_name_id);
    bool present = false;
    // Two groups with the same report text give one list entry, at the place of the first.
    for (const std::string& n : names) present = present || n == name;
    if (!present) names.push_back(name);
  }
  return names;
}

const alertmodel::SettingGroup* ConfigStatusReport::GroupByReportName(const std::string& name) {
  for (const alertmodel::SettingGroup& group : alertmodel::Groups()) {
    // The first group in Groups() order whose report text matches wins.
    if (tunertext::Text(group.report_name_id) == name) return &group;
  }
  return nullptr;
}

ConfigStatusReport::Table ConfigStatusReport::BuildTable(int code) const {
  Table table;
  table.columns.push_back(tunertext::Text(tunertext::kAddressColumn));
  for (const alertmodel::AttributeItem& item : alertmodel::GroupItems(code)) {
    table.columns.push_back(tunertext::Text(item.name_id));
  }
  const ResultMap* map = ResultMapOf(code);
  for (const std::string& target : targets_) {
    Row row;
    row.target = target;
    // A failed target, a missing map or a target absent from the map all leave the row without
    // cells.
    if (!IsFailedTarget(target) && map != nullptr) {
      auto found = map->find(target);
      if (found != map->end()) {
        for (const std::string& entry : found->second) row.cells.push_back(ShownText(entry));
      }
    }
    // Grey when there are no cells or the first shown text is empty; for example, the entry "\t"
    // shows "" and greys the row.
    row.grey = row.cells.empty() || row.cells[0].empty();
    table.rows.push_back(std::move(row));
  }
  return table;
}

bool ConfigStatusReport::IsFailureText(const std::string& cell) {
  for (UINT id = kFirstFailureText; id <= kLastFailureText; ++id) {
    // Each call reloads and compares the texts one by one, and only an exact match counts.
    if (cell == tunertext::Text(id)) return true;
  }
  return false;
}

std::string ConfigStatusReport::ShownText(const std::string& entry) {
  std::size_t tab = entry.find('\t');
  // For example, "Enabled\tSuccess." shows "Success.", "a\tb\tc" shows "b\tc", and "Success."
  // without a tab shows itself.
  return tab == std::string::npos ? entry : entry.substr(tab + 1);
}

std::vector<std::string> ConfigStatusReport::LogLines() const {
  std::vector<std::string> lines;
  for (const std::string& target : targets_) {
    // Every other target gives a line, even one with no results, which is then just its text and a
    // line feed.
    if (IsFailedTarget(target)) continue;
    std::string line = target + "\n";
    for (int code : kReportOrder) {
      const ResultMap* map = ResultMapOf(code);
      if (map == nullptr) continue;
      auto found = map->find(target);
      if (found == map->end()) continue;
      line += alertmodel::FindGroup(code)->log_name;
      // For example, Alerts entries "x\t1" and "y\t0" add the Alerts log name, then ",1,0", then a
      // line feed.
      for (const std::string& entry : found->second) line += "," + ShownText(entry);
      line += "\n";
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

void ConfigStatusReport::CloseWithOk() {
  // The "%s" format keeps a '%' in a target or value from being read as a conversion.
  for (const std::string& line : LogLines()) WriteLog("%s", line.c_str());
  CloseOtherwise();
}

void ConfigStatusReport::CloseOtherwise() {
  if (open_) CloseLog();
  // Cleared so the destructor does not close the log again.
  open_ = false;
}

}  // namespace alerttuner
