// The two settings that pace the presence checks, kept as REG_DWORD values
// under the monitor's registry key (sentravo::keys::kPulseWatchKey). The key
// is never created here: without it the defaults hold and the setters change
// only the values in memory. Every failure is logged and never stops the monitor.
#pragma once

#include <atomic>

#include "platform/base/windef.h"

namespace pulsewatch {

inline constexpr DWORD kDefaultPollInterval = 300000;  // milliseconds between presence checks
inline constexpr DWORD kMinPollInterval = 300000;
inline constexpr DWORD kDefaultRetries = 3;  // missed intervals tolerated, as stored
// The presence checker never waits less than this between two checks, so a
// stored "Interval" of 0 cannot make it spin. Short enough for the quick
// checks of a demonstration or a test station.
inline constexpr DWORD kShortestCheckWait = 100;
// Machines the table holds at most ("MaxNodes"), so that forged heartbeat
// traps cannot grow it without end.
inline constexpr DWORD kDefaultMaxNodes = 100000;

class Settings {
 public:
  // Reads "Interval", then "Retries". For each: a missing key is logged as
  // "Could not find the registry key SOFTWARE\PulseWatch" and a missing or
  // unreadable value (not a REG_DWORD) as "Could not get the polling
  // interval." or "Could not get the number of retries."; the setting then
  // stays as it was. Values are used as stored; an "Interval" below
  // kShortestCheckWait is logged once, and check_wait() keeps to that floor.
  // Then "MaxNodes", when it is there and above 0 (its absence is no fault).
  void Read();

  // The interval becomes ms, but never less than kMinPollInterval, and is
  // written to "Interval". Returns 0; the value in memory holds even when the
  // registry write fails (logged "Could not set Polling Interval.").
  DWORD SetPollInterval(DWORD ms);

  // Stores retries + 1 in memory and in "Retries". Returns 0; a failed write
  // is logged "Could not set Number of Retries.".
  DWORD SetNumRetries(DWORD retries);

  // Plain 32-bit values, read by the presence checker at each wait.
  DWORD poll_interval() const { return poll_interval_.load(); }
  DWORD num_retries() const { return num_retries_.load(); }
  // How long the presence checker waits before its next check.
  DWORD check_wait() const {
    DWORD interval = poll_interval();
    return interval < kShortestCheckWait ? kShortestCheckWait : interval;
  }
  DWORD max_nodes() const { return max_nodes_.load(); }

 private:
  std::atomic<DWORD> poll_interval_{kDefaultPollInterval};
  std::atomic<DWORD> num_retries_{kDefaultRetries};
  std::atomic<DWORD> max_nodes_{kDefaultMaxNodes};
};

}  // namespace pulsewatch
