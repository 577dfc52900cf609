/*
 * Applies the pages to every target and reads the first target back into the pages. Results are
 * kept in one map per group, keyed by the target text. ApplyGroups and CheckConfiguration both
 * clear the maps and then reach each target through ReachTarget, which records m_currentTarget and
 * m_componentId. They then call WriteGroup or ReadGroup for each group, so every result is filed
 * under the current target. Finally they pass the report's targets and group codes to ShowReport.
 * A single DmiConnection object is reused for every target in a run.
 */
#include "configtool/core/core.h"

#include "configtool/strings/tuner_text.h"

namespace alerttuner {
namespace {

// The order in which groups are written and read, and the order in which they go to the report.
// Keep Alive comes before Remote Wake-up here, which differs from the PageSet index order.
constexpr int kWorkOrder[] = {alertmodel::kAlerts, alertmodel::kAlertTargets, alertmodel::kKeepAlive,
                              alertmodel::kRemoteWakeup};

ResultMap& EmptyMap() {
  static ResultMap empty;
  return empty;
}

}  // namespace

AlertTunerCore::AlertTunerCore(PageSet& pages, Prompter& prompter, ReportViewer& viewer, Prober& prober)
    : pages_(pages), prompter_(prompter), viewer_(viewer), prober_(prober) {}

AlertTunerCore::~AlertTunerCore() { ClearResults(); }

ResultMap& AlertTunerCore::MapOf(int code) {
  switch (code) {
    case alertmodel::kAlerts:
      return alerts_results_;
    case alertmodel::kAlertTargets:
      return address_results_;
    case alertmodel::kKeepAlive:
      return keep_alive_results_;
    case alertmodel::kRemoteWakeup:
      return wakeup_results_;
    default:
      break;
  }
  // Any other code gets one shared static map, emptied on each such call, so the caller always
  // receives an empty map.
  EmptyMap().clear();
  return EmptyMap();
}

// The const overload reuses MapOf, so an unknown code also returns the shared empty map here.
const ResultMap& AlertTunerCore::Results(int code) const { return const_cast<AlertTunerCore*>(this)->MapOf(code); }

void AlertTunerCore::ClearResults() {
  alerts_results_.clear();
  address_results_.clear();
  keep_alive_results_.clear();
  wakeup_results_.clear();
}

bool AlertTunerCore::ReachTarget(const std::string& target, DmiConnection& connection, std::string* mark) {
  // Recorded before the reach, so that WriteGroup and ReadGroup file their results under the plain
  // target text, without any mark.
  m_currentTarget = target;
  Reach reach = ReachCard(prober_, target, connection, &m_componentId);
  *mark = ReachMark(reach);
  return reach == Reach::kReached;
}

void AlertTunerCore::ApplyGroups(int code) {
  // A code outside kAlerts to kAllGroups returns at once, with no message and no change to any
  // result.
  if (code < alertmodel::kAlerts || code > alertmodel::kAllGroups) return;
  ClearResults();
  DmiConnection connection;

  std::vector<int> due;
  for (int group : kWorkOrder) {
    // Only groups whose page is marked changed are due. With kAllGroups, that means every changed
    // page, taken in work order.
    if ((code == alertmodel::kAllGroups || code == group) && pages_.Page(group).m_bChanged) due.push_back(group);
  }
  if (due.empty()) {
    prompter_.MessageBox(tunertext::Text(tunertext::kNoChanges), tunertext::Text(tunertext::kStatusCaption),
                         MB_ICONEXCLAMATION);
    return;
  }
  if (prompter_.MessageBox(tunertext::Text(tunertext::kTakesTime), tunertext::Text(tunertext::kSheetCaption),
                           MB_ICONINFORMATION | MB_OKCANCEL) == IDCANCEL) {
    return;
  }

  // A copy, so that marks can be appended to the report's texts while m_targets keeps the plain
  // names.
  std::vector<std::string> report_targets = m_targets;
  bool wrote = false;
  for (std::string& target : report_targets) {
    std::string mark;
    if (ReachTarget(target, connection, &mark)) {
      for (int group : due) WriteGroup(group, connection);
      wrote = true;
    } else {
      target += mark;
    }
    // Closed after every target, whether or not that target was reached.
    CloseConnection(connection);
  }

  // Changes that reached no card at all stay due: the next apply still has
  // them to write.
  if (wrote) {
    // Cleared once at least one target was reached, even if some of its items failed to write.
    for (int group : due) pages_.Page(group).m_bChanged = false;
  }
  ShowReport(report_targets, due);
}

void AlertTunerCore::CheckConfiguration() {
  ClearResults();
  DmiConnection connection;
  std::vector<std::string> report_targets;
  // An empty target list (an empty target file) has no first target to read.
  if (!m_targets.empty()) {
    report_targets.push_back(m_targets.front());
    std::string mark;
    // Only the first target is read. All four groups are read, in work order.
    if (ReachTarget(m_targets.front(), connection, &mark)) {
      for (int group : kWorkOrder) ReadGroup(group, connection);
      CloseConnection(connection);
    } else {
      report_targets.front() += mark;
    }
  }
  // The report always lists all four groups, in work order.
  ShowReport(report_targets, std::vector<int>(std::begin(kWorkOrder), std::end(kWorkOrder)));
}

int AlertTunerCore::WriteGroup(int code, DmiConnection& connection) {
  // A code the model does not know gives 0 and files nothing.
  if (alertmodel::FindGroup(code) == nullptr) return 0;
  ResultList results = WriteGroupItems(pages_.Page(code), connection, m_componentId);
  int count = static_cast<int>(results.size());
  // Assigning here replaces any list filed earlier for the same target in this map.
  MapOf(code)[m_currentTarget] = std::move(results);
  return count;
}

int AlertTunerCore::ReadGroup(int code, DmiConnection& connection) {
  if (alertmodel::FindGroup(code) == nullptr) return 0;
  SettingsPage& page = pages_.Page(code);
  ResultList results = ReadGroupItems(page, connection, m_componentId);
  int count = static_cast<int>(results.size());
  MapOf(code)[m_currentTarget] = std::move(results);
  page.ShowValues();
  // Every page except Alert Targets is marked changed after a read, which makes it due for the
  // next apply.
  if (code != alertmodel::kAlertTargets) page.ApplyEnableRules();
  return count;
}

void AlertTunerCore::ShowReport(const std::vector<std::string>& targets, const std::vector<int>& codes) {
  ConfigStatusReport report;
  report.SetTargets(targets);
  for (int code : codes) report.SetResultMap(code, &MapOf(code));
  viewer_.ShowReport(report);
}

}  // namespace alerttuner
