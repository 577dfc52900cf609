// The pacer that lets a daemon take densely coming datagrams in batches.
#include "platform/base/pacing.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using os::WakePacer;

// One step of a case: Took is given the number of datagrams, whether the read emptied the socket,
// and the time in microseconds.
struct Read {
  std::size_t count;
  bool drained;
  std::uint64_t at_us;
  bool pause;  // what TakePause says after this read
};

TEST(WakePacerTest, PausesOnlyWhileDatagramsComeDenselyAndTheReadTookAll) {
  struct Case {
    const char* name;
    std::vector<Read> reads;
  };
  // Going by these cases, several datagrams in one draining read ask for a pause, and a read that
  // did not drain never does. Two single datagrams 200 us apart ask for one, but 2000 us apart
  // they do not.
  const Case cases[] = {
      {"one datagram after a quiet spell", {{1, true, 1000000, false}}},
      {"several in one read", {{3, true, 1000000, true}}},
      {"a full read is followed by another read at once", {{64, false, 1000000, false}}},
      {"single datagrams close together", {{1, true, 1000000, false}, {1, true, 1000200, true}}},
      {"single datagrams far apart", {{1, true, 1000000, false}, {1, true, 1000000 + 2000, false}}},
      {"nothing read", {{3, true, 1000000, true}, {0, true, 1000100, false}}},
      {"traffic that thins out", {{5, true, 1000000, true}, {1, true, 1001100, false}, {1, true, 1003000, false}}},
  };
  for (const Case& c : cases) {
    WakePacer pacer;
    for (const Read& r : c.reads) {
      // A fresh pacer for each case, so no earlier read colours the first one.
      pacer.Took(r.count, r.drained, r.at_us);
      EXPECT_EQ(pacer.TakePause(), r.pause) << c.name << " at " << r.at_us;
      EXPECT_FALSE(pacer.TakePause()) << c.name << ": asking clears it";
    }
  }
}

TEST(WakePacerTest, TheClockCountsOnInMicroseconds) {
  const std::uint64_t first = os::MonotonicUs();
  EXPECT_GT(first, 0u);
  EXPECT_GE(os::MonotonicUs(), first);
}

}  // namespace
