/*
 * Computes when a card's next heartbeat is due from its settings and the time of the last one
 * sent; Apply and Sent both set next_due_ from the current settings and last_sent_, and clear it
 * whenever the settings are inactive.
 */
#include "tools/cardsim/heartbeat_schedule.h"

namespace cardsim {

bool HeartbeatSettings::active() const {
  return alert == 1 && interval > 0 && target.s_addr != INADDR_ANY && target.s_addr != INADDR_NONE;
}

bool HeartbeatSettings::operator==(const HeartbeatSettings& other) const {
  return alert == other.alert && interval == other.interval && target.s_addr == other.target.s_addr;
}

void HeartbeatSchedule::Apply(const HeartbeatSettings& settings, TimePoint now) {
  settings_ = settings;
  if (!settings_.active()) {
    next_due_.reset();
    return;
  }
  if (!last_sent_) {
    next_due_ = now;
    return;
  }
  // With the last heartbeat at 100 s and a new interval of 30, the next is due at 130 s, a time
  // that may already be past.
  next_due_ = *last_sent_ + std::chrono::seconds(settings_.interval);
}

void HeartbeatSchedule::Sent(TimePoint now) {
  last_sent_ = now;
  if (settings_.active()) {
    next_due_ = now + std::chrono::seconds(settings_.interval);
  } else {
    next_due_.reset();
  }
}

}  // namespace cardsim
