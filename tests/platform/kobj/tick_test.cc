#include <time.h>

#include <type_traits>

#include "tests/platform/kobj/kobj_fixture.h"

namespace kobj_test {
namespace {

static_assert(std::is_same_v<decltype(GetTickCount()), DWORD>);
static_assert(sizeof(DWORD) == 4);

DWORD MonotonicMs() {
  struct timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<DWORD>(static_cast<unsigned long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000);
}

TEST_F(KobjTest, TickCountFollowsTheMonotonicClockAndMoves) {
  DWORD before = MonotonicMs();
  DWORD tick = GetTickCount();
  DWORD after = MonotonicMs();
  // Differences in 32-bit arithmetic, as callers compute them, survive a wrap.
  EXPECT_LE(static_cast<DWORD>(tick - before), static_cast<DWORD>(after - before));

  UniqueHandle event(CreateEventA(nullptr, FALSE, FALSE, nullptr));
  ASSERT_NE(event, nullptr);
  ASSERT_EQ(WaitForSingleObject(event.get(), 30), WAIT_TIMEOUT);
  EXPECT_GE(static_cast<DWORD>(GetTickCount() - tick), 30u);
}

TEST_F(KobjTest, TickCountWrapsAfterThirtyTwoBits) {
  // The system's clock, as the platform's table reaches it.
  static struct timespec fixed;
  os::Backend().clock_gettime = [](clockid_t, struct timespec* now) {
    *now = fixed;
    return 0;
  };
  // 2^32 ms = 4294967 s + 296 ms.
  fixed = {4294967, 295'000'000};
  EXPECT_EQ(GetTickCount(), 0xFFFFFFFFu);
  fixed = {4294967, 301'999'999};
  EXPECT_EQ(GetTickCount(), 5u);
}

}  // namespace
}  // namespace kobj_test
