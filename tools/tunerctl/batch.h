// tunerctl's work: the card settings of many machines at once, on the
// configuration tool's core (the same result entries and statuses as its
// apply and check), with a bounded number of machines in flight.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "configtool/core/card_work.h"
#include "configtool/core/pages.h"

namespace tunerctl {

// What became of one target: how far the work got, and the result entries of
// each group worked on, in the order Alerts, alert target addresses, Keep
// Alive, Remote Wake-up.
struct TargetOutcome {
  std::string target;
  alerttuner::Reach reach = alerttuner::Reach::kUnreachable;
  std::vector<std::pair<int, alerttuner::ResultList>> groups;

  // Reached, and every entry's status is "Success." (entries as written:
  // value, tab, status).
  bool AllWritten() const;
};

// Called with the number of targets done so far, from the thread that
// called ApplyToTargets, at most every interval_ms and once at the end.
using Progress = std::function<void(std::size_t done, std::size_t total)>;

// The four group codes in the order they are worked on and printed.
inline constexpr int kGroupOrder[] = {1, 4, 3, 2};

// What an apply writes: the groups (codes, worked on in the order of
// kGroupOrder), and per group the items not to write because their value was
// refused.
struct Writing {
  std::vector<int> groups;
  std::map<int, alerttuner::RefusedItems> refused;
};

// Writes the groups of pages to every target, at most `parallel` of them at
// once (1: one after another, as the configuration tool does). The outcomes
// are in target order; a target listed twice is written twice.
std::vector<TargetOutcome> ApplyToTargets(const alerttuner::PageSet& pages, const Writing& writing,
                                          const std::vector<std::string>& targets, int parallel,
                                          alerttuner::Prober& prober, const Progress& progress = {},
                                          int interval_ms = 200);

// Reads the four groups of target's card into pages (entries as read:
// status, tab, value).
TargetOutcome ReadTarget(const std::string& target, alerttuner::PageSet& pages, alerttuner::Prober& prober);

}  // namespace tunerctl
