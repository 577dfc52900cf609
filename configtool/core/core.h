// The configuration tool's application core, without widgets: the target
// list, applying the pages' settings to the network card of every target,
// reading the first target's settings back into the pages, and the results
// of both for the status report.
//
// Everything runs synchronously on the caller's thread (the user-interface
// thread in the window program) through the DMI access layer. Questions go
// to the Prompter, the finished report to the ReportViewer.
#pragma once

#include <string>
#include <vector>

#include "common/dmiaccess/dmiaccess.h"
#include "configtool/core/card_work.h"
#include "configtool/core/pages.h"
#include "configtool/core/prompter.h"
#include "configtool/report/status_report.h"

namespace alerttuner {

class AlertTunerCore {
 public:
  // pages, prompter and viewer must outlive the core.
  AlertTunerCore(PageSet& pages, Prompter& prompter, ReportViewer& viewer, Prober& prober = DefaultProber());
  ~AlertTunerCore();
  AlertTunerCore(const AlertTunerCore&) = delete;
  AlertTunerCore& operator=(const AlertTunerCore&) = delete;

  // Writes the pages' settings to every target: group code 1 to 4 for that
  // group's page, 5 for every page marked changed. Asks first ("No changes
  // made to any of the attributes." when nothing is due; "This may take some
  // time. Please wait...", where Cancel ends it), then works through the
  // targets in order, clears the changed flags of the groups it applied and
  // shows the report. When no target could be written at all the flags stay
  // set, so the changes are still due.
  void ApplyGroups(int code);

  // Reads all four groups of the first target into the pages and shows the
  // report. The pages read (Alerts, Keep Alive, Remote Wake-up) count as
  // changed afterwards. With no target at all it shows an empty report and
  // contacts nobody.
  void CheckConfiguration();

  // Writes (reads) one group on m_currentTarget with m_componentId over
  // connection, files the result list in the group's map under
  // m_currentTarget (replacing one filed before), and returns the number of
  // entries. Every item is worked on, whatever became of the ones before.
  int WriteGroup(int code, DmiConnection& connection);
  int ReadGroup(int code, DmiConnection& connection);

  // Forgets every result.
  void ClearResults();

  // The result map of a group code 1 to 4 (an empty map for other codes).
  const ResultMap& Results(int code) const;

  // The targets, fixed at start-up.
  std::vector<std::string> m_targets;
  // The target being worked on, and the card component's id on it.
  std::string m_currentTarget;
  LONG m_componentId = -1;

 private:
  // Probes, connects and finds the card component on target; on failure the
  // mark to attach to the target's text in the report.
  bool ReachTarget(const std::string& target, DmiConnection& connection, std::string* mark);
  ResultMap& MapOf(int code);
  void ShowReport(const std::vector<std::string>& targets, const std::vector<int>& codes);

  PageSet& pages_;
  Prompter& prompter_;
  ReportViewer& viewer_;
  Prober& prober_;
  ResultMap alerts_results_;
  ResultMap address_results_;
  ResultMap keep_alive_results_;
  ResultMap wakeup_results_;
};

}  // namespace alerttuner
