/*
 * Reads and writes card settings for one or many targets on the configuration tool's core.
 * WorkOnTarget is the common path: it reaches the card once and runs a per-group callable for each
 * requested group, in kGroupOrder order. ApplyOne supplies a write callable that carries the
 * refused items, and ReadTarget supplies a read callable. ApplyToTargets spreads ApplyOne over
 * worker threads that take indices from a shared atomic counter. Meanwhile the calling thread
 * waits on a condition variable and reports progress.
 */
#include "tools/tunerctl/batch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/dmiaccess/dmiaccess.h"
#include "configtool/report/status_report.h"

namespace tunerctl {
namespace {

// The status text that counts as a successful write.
constexpr const char* kSuccess = "Success.";

// Reaches the target's card and runs group_work on each of groups, in the
// order of kGroupOrder, on one connection.
template <typename GroupWork>
TargetOutcome WorkOnTarget(const std::string& target, const std::vector<int>& groups, alerttuner::Prober& prober,
                           GroupWork group_work) {
  TargetOutcome outcome;
  outcome.target = target;
  DmiConnection connection;
  LONG component = -1;
  outcome.reach = alerttuner::ReachCard(prober, target, connection, &component);
  // When the card is not reached, groups stays empty and reach records how far the work got.
  if (outcome.reach == alerttuner::Reach::kReached) {
    // Walking kGroupOrder rather than groups fixes the order whatever order the caller gives. A
    // code that appears twice in groups is worked on once, and a code missing from kGroupOrder is
    // skipped.
    for (int code : kGroupOrder) {
      if (std::find(groups.begin(), groups.end(), code) == groups.end()) continue;
      outcome.groups.emplace_back(code, group_work(code, connection, component));
    }
  }
  // The connection is closed whether or not the card was reached.
  CloseConnection(connection);
  return outcome;
}

TargetOutcome ApplyOne(const alerttuner::PageSet& pages, const Writing& writing, const std::string& target,
                       alerttuner::Prober& prober) {
  return WorkOnTarget(target, writing.groups, prober, [&](int code, DmiConnection& connection, LONG component) {
    auto refused = writing.refused.find(code);
    // A group with no refused items gets an empty RefusedItems, so every one of its items is
    // written.
    return alerttuner::WriteGroupItems(pages.Page(code), connection, component,
                                       refused != writing.refused.end() ? refused->second : alerttuner::RefusedItems{});
  });
}

}  // namespace

bool TargetOutcome::AllWritten() const {
  if (reach != alerttuner::Reach::kReached) return false;
  for (const auto& [code, entries] : groups) {
    for (const std::string& entry : entries) {
      // Written entries are "value\tstatus". If an entry has no tab, find returns npos, and npos +
      // 1 wraps to 0, so the whole entry is compared.
      if (entry.substr(entry.find('\t') + 1) != kSuccess) return false;
    }
  }
  return true;
}

std::vector<TargetOutcome> ApplyToTargets(const alerttuner::PageSet& pages, const Writing& writing,
                                          const std::vector<std::string>& targets, int parallel,
                                          alerttuner::Prober& prober, const Progress& progress, int interval_ms) {
  // The vector is sized up front so each worker writes only its own slot without locking, and the
  // outcomes stay in target order.
  std::vector<TargetOutcome> outcomes(targets.size());
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t done = 0;  // guarded by mutex

  auto work = [&] {
    for (;;) {
      // fetch_add hands each index to exactly one worker, so a target listed twice is written
      // twice.
      std::size_t index = next.fetch_add(1);
      if (index >= targets.size()) return;
      outcomes[index] = ApplyOne(pages, writing, targets[index], prober);
      // done is counted and the wait is notified under the mutex, so the waiting thread cannot
      // miss the last change.
      std::lock_guard<std::mutex> lock(mutex);
      ++done;
      changed.notify_one();
    }
  };
  // At least one worker and at most one per target. With parallel 8 and 3 targets, 3 threads
  // start; with parallel 0, 1 starts; with no targets, none start and the wait loop is skipped.
  std::size_t workers = std::min<std::size_t>(static_cast<std::size_t>(std::max(parallel, 1)), targets.size());
  std::vector<std::thread> threads;
  threads.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) threads.emplace_back(work);

  {
    std::unique_lock<std::mutex> lock(mutex);
    while (done < targets.size()) {
      // The wait returns early once every target is done; otherwise progress is reported after
      // each interval.
      changed.wait_for(lock, std::chrono::milliseconds(interval_ms), [&] { return done == targets.size(); });
      if (progress && done < targets.size()) {
        std::size_t now = done;
        // The lock is released around the callback so a slow progress report does not hold up
        // workers; now is the count taken under the lock.
        lock.unlock();
        progress(now, targets.size());
        lock.lock();
      }
    }
  }
  // Every worker is joined before the outcomes are returned.
  for (std::thread& thread : threads) thread.join();
  if (progress) progress(targets.size(), targets.size());
  return outcomes;
}

TargetOutcome ReadTarget(const std::string& target, alerttuner::PageSet& pages, alerttuner::Prober& prober) {
  // Built once from kGroupOrder, so every read covers all four groups.
  static const std::vector<int> all(std::begin(kGroupOrder), std::end(kGroupOrder));
  return WorkOnTarget(target, all, prober, [&](int code, DmiConnection& connection, LONG component) {
    return alerttuner::ReadGroupItems(pages.Page(code), connection, component);
  });
}

}  // namespace tunerctl
