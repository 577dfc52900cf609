/*
 * Decides after each read whether a reading loop should pause before it waits again, and reads the
 * monotonic clock in microseconds for that decision.
 */
#include "platform/base/pacing.h"

#include <time.h>

#include "platform/base/os.h"

namespace os {

void WakePacer::Took(std::size_t count, bool drained, std::uint64_t now_us) {
  if (count == 0) {
    pause_ = false;
    return;
  }
  const bool close_to_last = last_read_us_ != 0 && now_us >= last_read_us_ && now_us - last_read_us_ < kDenseGapUs;
  pause_ = drained && (count >= 2 || close_to_last);
  // Zero means no read yet, so a failed clock read (0) is stored as 1 and this read still counts.
  last_read_us_ = now_us == 0 ? 1 : now_us;
}

bool WakePacer::TakePause() {
  const bool pause = pause_;
  pause_ = false;
  return pause;
}

std::uint64_t MonotonicUs() {
  timespec now{};
  if (Sys().clock_gettime(CLOCK_MONOTONIC, &now) != 0) return 0;
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
}

}  // namespace os
