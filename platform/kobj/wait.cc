// Waits on any waitable kind: try each object in order, then poll all their
// descriptors for the time left, and try again. A readable descriptor is a
// hint only: another waiter may take the signal first, and then this one
// goes on waiting for the time left.
#include <poll.h>
#include <time.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/base/os.h"
#include "platform/kobj/kobj.h"

namespace {

std::int64_t MonotonicNs(bool* ok) {
  struct timespec now {};
  *ok = os::Sys().clock_gettime(CLOCK_MONOTONIC, &now) == 0;
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

DWORD Failed(DWORD error) {
  SetLastError(error);
  return WAIT_FAILED;
}

}  // namespace

DWORD WaitForSingleObject(HANDLE handle, DWORD ms) { return WaitForMultipleObjects(1, &handle, FALSE, ms); }

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD ms) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr) return Failed(ERROR_INVALID_PARAMETER);
  if (wait_all) return Failed(ERROR_NOT_SUPPORTED);
  // The references keep each object (and its descriptor) alive for the whole
  // wait, even if another thread closes a handle meanwhile.
  std::vector<std::shared_ptr<kobj::WaitableObject>> objects;
  struct pollfd fds[MAXIMUM_WAIT_OBJECTS];
  for (DWORD i = 0; i < count; ++i) {
    for (DWORD j = 0; j < i; ++j) {
      if (handles[j] == handles[i]) return Failed(ERROR_INVALID_PARAMETER);
    }
    auto object = kobj::LookupHandleAs<kobj::WaitableObject>(handles[i]);
    if (!object) return WAIT_FAILED;
    if (!object->MayWait()) return Failed(ERROR_ACCESS_DENIED);
    fds[i] = {object->PollFd(), POLLIN, 0};
    objects.push_back(std::move(object));
  }

  bool clock_ok = true;
  const bool forever = ms == INFINITE;
  const std::int64_t deadline = forever ? 0 : MonotonicNs(&clock_ok) + static_cast<std::int64_t>(ms) * 1'000'000;
  while (clock_ok) {
    for (DWORD i = 0; i < count; ++i) {
      bool satisfied = false;
      if (!objects[i]->TryWait(&satisfied)) return Failed(ErrorFromErrno(errno));
      if (satisfied) return WAIT_OBJECT_0 + i;
    }
    int timeout_ms = -1;
    if (!forever) {
      std::int64_t left = deadline - MonotonicNs(&clock_ok);
      if (!clock_ok) break;
      if (left <= 0) return WAIT_TIMEOUT;
      // Rounded up, so that the time-out is never cut short.
      std::int64_t left_ms = (left + 999'999) / 1'000'000;
      timeout_ms = static_cast<int>(left_ms < INT_MAX ? left_ms : INT_MAX);
    }
    if (os::Sys().poll(fds, count, timeout_ms) < 0 && errno != EINTR) return Failed(ErrorFromErrno(errno));
  }
  return Failed(ErrorFromErrno(errno));
}
