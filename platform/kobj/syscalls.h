// The raw system calls of the kernel-object layer. The layer never calls the
// system directly: every call goes through the table RawCalls() returns, so a
// test can replace one entry with a fake, or make the Nth call of an entry
// fail with a chosen errno (FailNthCall), and watch how the layer and its
// callers handle the failure.
//
// The table is process-wide. Tests that change it restore it with
// ResetSystemCalls() before they end.
#pragma once

#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#pragma GCC visibility push(default)

namespace kobj {

struct SystemCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  int (*close)(int fd);
  ssize_t (*read)(int fd, void* buffer, size_t size);
  ssize_t (*write)(int fd, const void* data, size_t size);
  int (*lstat)(const char* path, struct stat* st);
  int (*fstat)(int fd, struct stat* st);
  int (*mkfifo)(const char* path, mode_t mode);
  int (*unlink)(const char* path);
  int (*fchmod)(int fd, mode_t mode);
  int (*flock)(int fd, int operation);
  int (*ftruncate)(int fd, off_t length);
  int (*fallocate)(int fd, int mode, off_t offset, off_t length);
  // ioctl(fd, FIONREAD): the bytes waiting to be read from a pipe.
  int (*pending_bytes)(int fd, int* count);
  int (*pipe2)(int fds[2], int flags);
  int (*memfd_create)(const char* name, unsigned flags);
  int (*poll)(struct pollfd* fds, nfds_t count, int timeout_ms);
  void* (*mmap)(void* address, size_t length, int protection, int flags, int fd, off_t offset);
  int (*munmap)(void* address, size_t length);
  int (*clock_gettime)(clockid_t clock, struct timespec* now);
};

// The table in use. Entries may be replaced at any time; a replacement is
// seen by the next call.
SystemCalls& RawCalls();

// Puts the real system calls back into every entry.
void ResetSystemCalls();

namespace internal {

template <auto Entry>
struct EntryType;
template <typename Fn, Fn SystemCalls::*Entry>
struct EntryType<Entry> {
  using type = Fn;
};

// One wrapper per table entry: counts the calls made since it was installed
// and fails the chosen one (or every one from it on) without reaching the
// system. A failed mmap returns MAP_FAILED, every other call -1.
template <auto Entry, typename Fn = typename EntryType<Entry>::type>
struct Injector;

template <auto Entry, typename R, typename... A>
struct Injector<Entry, R (*)(A...)> {
  static inline R (*next)(A...) = nullptr;
  static inline std::atomic<long> calls{0};
  static inline std::atomic<long> fail_at{0};
  static inline std::atomic<int> error{0};
  static inline std::atomic<bool> persistent{false};

  static R Call(A... args) {
    long n = ++calls;
    long at = fail_at.load();
    if (at > 0 && (n == at || (persistent.load() && n > at))) {
      errno = error.load();
      if constexpr (std::is_pointer_v<R>) {
        return reinterpret_cast<R>(static_cast<std::intptr_t>(-1));
      } else {
        return static_cast<R>(-1);
      }
    }
    return next(args...);
  }
};

}  // namespace internal

// Makes the nth call (1 = the next one) of one entry fail with err, and with
// persistent every call after it too; the other calls go through to whatever
// the entry held before. Example:
//   kobj::FailNthCall<&kobj::SystemCalls::mkfifo>(1, ENOSPC);
template <auto Entry>
void FailNthCall(long nth, int err, bool persistent = false) {
  using I = internal::Injector<Entry>;
  auto& slot = RawCalls().*Entry;
  if (slot != &I::Call) {
    I::next = slot;
  }
  I::calls = 0;
  I::error = err;
  I::persistent = persistent;
  I::fail_at = nth;
  slot = &I::Call;
}

// Calls of an entry made since FailNthCall installed its wrapper (failed ones
// included).
template <auto Entry>
long InjectedCalls() {
  return internal::Injector<Entry>::calls.load();
}

}  // namespace kobj

#pragma GCC visibility pop
