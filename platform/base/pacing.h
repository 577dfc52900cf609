// Batching the wake-ups of a daemon that reads what others send it.
//
// A daemon that blocks until a datagram comes is woken once for every
// datagram that comes alone: when traps come evenly spaced from many
// machines, each pays a wake-up, its own waiting and reading calls and the
// wake-up of the next daemon on its road. WakePacer tells the daemon, after
// it has read, whether to pause briefly before it waits again, so that what
// comes meanwhile is read, handled and passed on in one go. It pauses only
// while datagrams come densely (a read found several, or the one before was
// less than kDenseGapUs ago) and the read emptied the source; a daemon whose
// reads come apart pays nothing more, and one that is behind never pauses.
// A paused daemon takes up to kPauseMs longer to pass a datagram on; nothing
// is lost meanwhile (the kernel's buffers hold what comes), and what it
// reads and sends stays the same and in the same order.
#pragma once

#include <cstddef>
#include <cstdint>

namespace os {

class WakePacer {
 public:
  // How long a daemon pauses before it waits again while datagrams come densely.
  static constexpr int kPauseMs = 1;
  // Reads closer together than this are dense.
  static constexpr std::uint64_t kDenseGapUs = 500;

  // After a read: count items were read (0 when there was nothing), and
  // drained says the read took all there was (fewer than it could take).
  // now_us: the monotonic clock in microseconds (MonotonicUs()).
  void Took(std::size_t count, bool drained, std::uint64_t now_us);

  // Whether to pause before the next wait; asking clears it, so that only a
  // read sets it again.
  bool TakePause();

 private:
  std::uint64_t last_read_us_ = 0;  // 0: no read yet
  bool pause_ = false;
};

// The monotonic clock in microseconds, from the table's clock_gettime (0 when
// it fails).
std::uint64_t MonotonicUs();

}  // namespace os
