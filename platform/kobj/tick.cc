#include <time.h>

#include <cstdint>

#include "platform/kobj/kobj.h"
#include "platform/kobj/syscalls.h"

DWORD GetTickCount() {
  struct timespec now {};
  // CLOCK_MONOTONIC cannot fail on Linux; a replaced clock that does gives 0.
  if (kobj::RawCalls().clock_gettime(CLOCK_MONOTONIC, &now) != 0) return 0;
  auto ms = static_cast<std::uint64_t>(now.tv_sec) * 1000 + static_cast<std::uint64_t>(now.tv_nsec) / 1'000'000;
  // The count wraps as the original's 32-bit one does.
  return static_cast<DWORD>(ms);
}
