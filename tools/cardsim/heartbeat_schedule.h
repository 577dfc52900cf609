// When the emulated card sends its next heartbeat. Pure bookkeeping: the
// caller passes the time, so tests drive it without waiting.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <optional>

#include "platform/base/windef.h"

namespace cardsim {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

// The card's heartbeat settings as its DMI component holds them.
struct HeartbeatSettings {
  LONG alert = 2;     // the heartbeat alert flag: 1 enabled, anything else not
  LONG interval = 0;  // seconds
  in_addr target{};   // alert target

  // Heartbeats go out only while the alert is enabled, the interval is
  // positive and there is a target to send them to.
  bool active() const;
  bool operator==(const HeartbeatSettings& other) const;
};

class HeartbeatSchedule {
 public:
  // New settings read at `now`. A heartbeat is due one interval after the
  // previous one, so a changed interval takes effect with the next heartbeat;
  // the first heartbeat (or the first after the alert is enabled again, when
  // the last one lies an interval back) is due at once. Inactive settings
  // cancel the pending heartbeat.
  void Apply(const HeartbeatSettings& settings, TimePoint now);

  // A heartbeat went out at `now`; the next is due one interval later.
  void Sent(TimePoint now);

  // When the next heartbeat is due; none while the settings are inactive.
  std::optional<TimePoint> next_due() const { return next_due_; }
  const HeartbeatSettings& settings() const { return settings_; }

 private:
  HeartbeatSettings settings_;
  std::optional<TimePoint> last_sent_;
  std::optional<TimePoint> next_due_;
};

}  // namespace cardsim
