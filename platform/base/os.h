// The one way the platform reaches the operating system: every system call a
// layer makes goes through the table Sys() returns, one entry per call. Each
// entry first asks the fault plan whether this call is to fail (tests arm it:
// "the 2nd write from now on fails with ENOSPC"), then calls the same entry of
// Backend(), which holds the system's calls unless a test put a fake there.
//
// Beside the table: the one clock (monotonic milliseconds and wall time, real
// or a fake a test advances), the owned descriptor and the EINTR retry that
// every layer uses.
//
// The table, the plan and the clock are process-wide: they live in the
// platform library, which every module of the process shares.
#pragma once

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/types.h>
#include <time.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace os {

struct Table {
  // Files and directories.
  int (*open)(const char* path, int flags, mode_t mode);
  int (*close)(int fd);
  ssize_t (*read)(int fd, void* buffer, size_t size);
  ssize_t (*write)(int fd, const void* data, size_t size);
  ssize_t (*pread)(int fd, void* buffer, size_t size, off_t offset);
  ssize_t (*pwrite)(int fd, const void* data, size_t size, off_t offset);
  int (*fstat)(int fd, struct stat* st);
  int (*lstat)(const char* path, struct stat* st);
  int (*stat)(const char* path, struct stat* st);
  int (*access)(const char* path, int mode);
  int (*faccessat)(int dir_fd, const char* path, int mode, int flags);
  int (*fchmod)(int fd, mode_t mode);
  int (*fsync)(int fd);
  int (*flock)(int fd, int operation);
  int (*futimens)(int fd, const struct timespec times[2]);
  int (*ftruncate)(int fd, off_t length);
  int (*fallocate)(int fd, int mode, off_t offset, off_t length);
  // fcntl with an int argument (F_SETFD, F_SETFL, F_GETFL, ...).
  int (*fcntl)(int fd, int command, int argument);
  int (*rename)(const char* from, const char* to);
  int (*unlink)(const char* path);
  int (*mkdir)(const char* path, mode_t mode);
  int (*mkfifo)(const char* path, mode_t mode);
  ssize_t (*readlink)(const char* path, char* buffer, size_t size);
  char* (*realpath)(const char* path, char* resolved);
  int (*dup2)(int from, int to);
  int (*chdir)(const char* path);
  // The entries of a directory opened with O_DIRECTORY (linux_dirent64 records).
  ssize_t (*getdents64)(int fd, void* buffer, size_t size);
  // ioctl(fd, FIONREAD): the bytes waiting to be read.
  int (*pending_bytes)(int fd, int* count);
  // Pipes, events, shared memory, waiting.
  int (*pipe2)(int fds[2], int flags);
  int (*eventfd)(unsigned initial, int flags);
  int (*signalfd)(int fd, const sigset_t* mask, int flags);
  int (*memfd_create)(const char* name, unsigned flags);
  void* (*mmap)(void* address, size_t length, int protection, int flags, int fd, off_t offset);
  int (*munmap)(void* address, size_t length);
  int (*poll)(struct pollfd* fds, nfds_t count, int timeout_ms);
  int (*epoll_create1)(int flags);
  int (*epoll_ctl)(int epoll_fd, int operation, int fd, struct epoll_event* event);
  int (*epoll_wait)(int epoll_fd, struct epoll_event* events, int count, int timeout_ms);
  int (*timerfd_create)(int clock, int flags);
  int (*timerfd_settime)(int fd, int flags, const struct itimerspec* value, struct itimerspec* old);
  // Sockets.
  int (*socket)(int domain, int type, int protocol);
  int (*socketpair)(int domain, int type, int protocol, int fds[2]);
  int (*bind)(int fd, const sockaddr* address, socklen_t length);
  int (*listen)(int fd, int backlog);
  int (*accept4)(int fd, sockaddr* address, socklen_t* length, int flags);
  int (*connect)(int fd, const sockaddr* address, socklen_t length);
  ssize_t (*send)(int fd, const void* data, size_t size, int flags);
  ssize_t (*sendto)(int fd, const void* data, size_t size, int flags, const sockaddr* to, socklen_t length);
  ssize_t (*recv)(int fd, void* buffer, size_t size, int flags);
  ssize_t (*recvfrom)(int fd, void* buffer, size_t size, int flags, sockaddr* from, socklen_t* length);
  int (*sendmmsg)(int fd, struct mmsghdr* messages, unsigned count, int flags);
  int (*recvmmsg)(int fd, struct mmsghdr* messages, unsigned count, int flags, struct timespec* timeout);
  int (*setsockopt)(int fd, int level, int name, const void* value, socklen_t length);
  int (*getsockopt)(int fd, int level, int name, void* value, socklen_t* length);
  int (*getsockname)(int fd, sockaddr* address, socklen_t* length);
  // Processes and time.
  pid_t (*fork)();
  int (*execve)(const char* path, char* const argv[], char* const envp[]);
  pid_t (*waitpid)(pid_t pid, int* status, int options);
  int (*kill)(pid_t pid, int sig);
  // A descriptor that becomes readable when the process ends (any process,
  // not only a child).
  int (*pidfd_open)(pid_t pid, unsigned flags);
  pid_t (*setsid)();
  pid_t (*getpid)();
  int (*gethostname)(char* name, size_t size);
  int (*clock_gettime)(clockid_t clock, struct timespec* now);
  // The system resolver (the name server may take long to answer, or never
  // answer). They return 0 or an EAI_ code; a planned failure gives
  // EAI_SYSTEM with errno set. A list from getaddrinfo is freed with
  // freeaddrinfo.
  int (*getaddrinfo)(const char* node, const char* service, const addrinfo* hints, addrinfo** result);
  int (*getnameinfo)(const sockaddr* address, socklen_t length, char* host, socklen_t host_size, char* service,
                     socklen_t service_size, int flags);
};

// The entries by name, for the fault plan, in the order of the table.
// clang-format off
#define SENTRAVO_OS_CALLS(X)                                                                      \
  X(open) X(close) X(read) X(write) X(pread) X(pwrite) X(fstat) X(lstat) X(stat) X(access)        \
  X(faccessat) X(fchmod) X(fsync) X(flock) X(futimens) X(ftruncate) X(fallocate) X(fcntl)         \
  X(rename) X(unlink) X(mkdir) X(mkfifo) X(readlink) X(realpath) X(dup2) X(chdir) X(getdents64)   \
  X(pending_bytes) X(pipe2) X(eventfd) X(signalfd) X(memfd_create) X(mmap) X(munmap) X(poll)      \
  X(epoll_create1) X(epoll_ctl) X(epoll_wait) X(timerfd_create) X(timerfd_settime)                \
  X(socket) X(socketpair) X(bind) X(listen) X(accept4) X(connect) X(send) X(sendto) X(recv)       \
  X(recvfrom) X(sendmmsg) X(recvmmsg) X(setsockopt) X(getsockopt) X(getsockname)                  \
  X(fork) X(execve) X(waitpid) X(kill) X(pidfd_open) X(setsid) X(getpid) X(gethostname) X(clock_gettime) \
  X(getaddrinfo) X(getnameinfo)
// clang-format on

enum class Call {
#define SENTRAVO_OS_CALL_ENUM(name) name,
  SENTRAVO_OS_CALLS(SENTRAVO_OS_CALL_ENUM)
#undef SENTRAVO_OS_CALL_ENUM
      kCount
};

// "open", "mkfifo", ...
const char* CallName(Call call);

// The table every layer calls through: Sys().open(path, flags, mode).
const Table& Sys();

// The system's own calls.
const Table& SystemCalls();

// What the entries of Sys() reach: the system's calls, or a fake a test put
// into one entry. Change it only while no other thread calls through it.
Table& Backend();

// The fault plan. Arms the nth call of an entry from now on (1 = the next one)
// to fail with errno err without reaching the backend, and with persistent
// every call after it too. A failed call returns -1 (mmap MAP_FAILED,
// realpath nullptr, the resolver's calls EAI_SYSTEM); a failed close still
// closes the descriptor, as Linux does. Arming an entry again replaces its
// plan.
//
// By default calls from every thread count and fail, so a failure reaches
// the layer's own threads (a service's, a listener's). kThisThread limits the
// count and the failure to the thread that armed it, for tests whose other
// threads must not meet the failure.
enum class Scope { kAnyThread, kThisThread };
void FailNthCall(Call call, long nth, int err, bool persistent = false, Scope scope = Scope::kAnyThread);

// Calls of an entry counted since it was last armed (failed ones included).
long CallsSinceArmed(Call call);

// Clears every planned failure.
void ClearFaults();

// Back to a clean process: no failures, the system's calls in every entry, the
// real clock. Test fixtures call it when they end.
void ResetForTests();

// ---------------------------------------------------------------------------
// The clock.

// Milliseconds of CLOCK_MONOTONIC (0 when it cannot be read), or the fake's.
std::uint64_t MonotonicMs();

// CLOCK_REALTIME, or the fake's.
timespec WallTime();

// Whole seconds since 1970, as the C runtime's time() gives them.
std::int64_t WallSeconds();

// While one lives, the process's clock is this fake: it stands still until
// the test moves it. Monotonic and wall time move together. With
// Scope::kThisThread only the thread that made it reads it (and only that
// thread moves it), so fakes of several threads run side by side.
class FakeClock {
 public:
  explicit FakeClock(std::uint64_t monotonic_ms = 1000000, std::int64_t wall_seconds = 1000000000,
                     Scope scope = Scope::kAnyThread);
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;
  ~FakeClock();

  void Advance(std::uint64_t ms);
  void SetMonotonicMs(std::uint64_t ms);
  void SetWallSeconds(std::int64_t seconds);

 private:
  Scope scope_;
};

// ---------------------------------------------------------------------------
// Descriptors and interrupted calls.

// Calls f() again while it fails with EINTR.
template <typename F>
auto RetryOnEintr(F f) {
  for (;;) {
    auto result = f();
    if (!(result == -1 && errno == EINTR)) return result;
  }
}

// An owned descriptor, closed through the table. close() is not retried on
// EINTR: Linux has released the descriptor. Closing keeps errno.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }
  int release() { return std::exchange(fd_, -1); }
  // Closes the descriptor held (if any) and takes fd.
  void reset(int fd = -1) {
    if (fd_ >= 0 && fd_ != fd) {
      int saved = errno;
      Sys().close(fd_);
      errno = saved;
    }
    fd_ = fd;
  }
  // Closes now and says whether the close succeeded (errno set when not).
  bool Close() {
    if (fd_ < 0) return true;
    return Sys().close(std::exchange(fd_, -1)) == 0;
  }

 private:
  int fd_ = -1;
};

}  // namespace os
