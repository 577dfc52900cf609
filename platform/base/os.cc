/*
 * Builds the table of system calls, the fault plan that makes chosen calls fail, and the fake
 * clocks. Sys() hands out kChecked, where each entry is a Checked Fn: it asks Fails() about its
 * entry's slot, then calls the same entry of backend. The backend starts as the system's calls,
 * and a test may overwrite it through Backend(). FailNthCall arms a slot and Fails counts calls
 * and fires; ClearFaults and ResetForTests disarm. MonotonicMs and WallTime read the calling
 * thread's fake, then the process fake, then the real clock through Sys().
 */
#include "platform/base/os.h"

#include <dirent.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <type_traits>

namespace os {
namespace {

// ---------------------------------------------------------------------------
// The system's calls, with fixed signatures where the system's are variadic.

constexpr Table MakeSystemCalls() {
  // Capture-less lambdas convert to plain function pointers. That lets the variadic open, fcntl
  // and ioctl fit a fixed signature.
  Table t{};
  t.open = [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); };
  t.close = ::close;
  t.read = ::read;
  t.write = ::write;
  t.pread = ::pread;
  t.pwrite = ::pwrite;
  t.fstat = ::fstat;
  t.lstat = ::lstat;
  t.stat = ::stat;
  t.access = ::access;
  t.faccessat = ::faccessat;
  t.fchmod = ::fchmod;
  t.fsync = ::fsync;
  t.flock = ::flock;
  t.futimens = ::futimens;
  t.ftruncate = ::ftruncate;
  t.fallocate = ::fallocate;
  t.fcntl = [](int fd, int command, int argument) { return ::fcntl(fd, command, argument); };
  t.rename = [](const char* from, const char* to) { return std::rename(from, to); };
  t.unlink = ::unlink;
  t.mkdir = ::mkdir;
  t.mkfifo = ::mkfifo;
  t.readlink = ::readlink;
  t.realpath = ::realpath;
  t.dup2 = ::dup2;
  t.chdir = ::chdir;
  t.getdents64 = ::getdents64;
  t.pending_bytes = [](int fd, int* count) { return ::ioctl(fd, FIONREAD, count); };
  t.pipe2 = ::pipe2;
  t.eventfd = [](unsigned initial, int flags) { return ::eventfd(initial, flags); };
  t.signalfd = ::signalfd;
  t.memfd_create = ::memfd_create;
  t.mmap = ::mmap;
  t.munmap = ::munmap;
  t.poll = ::poll;
  t.epoll_create1 = ::epoll_create1;
  t.epoll_ctl = ::epoll_ctl;
  t.epoll_wait = ::epoll_wait;
  t.timerfd_create = ::timerfd_create;
  t.timerfd_settime = ::timerfd_settime;
  t.socket = ::socket;
  t.socketpair = ::socketpair;
  t.bind = ::bind;
  t.listen = ::listen;
  t.accept4 = ::accept4;
  t.connect = ::connect;
  t.send = ::send;
  t.sendto = ::sendto;
  t.recv = ::recv;
  t.recvfrom = ::recvfrom;
  t.sendmmsg = ::sendmmsg;
  t.recvmmsg = ::recvmmsg;
  t.setsockopt = ::setsockopt;
  t.getsockopt = ::getsockopt;
  t.getsockname = ::getsockname;
  t.fork = ::fork;
  t.execve = ::execve;
  t.waitpid = ::waitpid;
  t.kill = ::kill;
  t.pidfd_open = [](pid_t pid, unsigned flags) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, flags)); };
  t.setsid = ::setsid;
  t.getpid = ::getpid;
  t.gethostname = ::gethostname;
  t.clock_gettime = ::clock_gettime;
  t.getaddrinfo = ::getaddrinfo;
  t.getnameinfo = [](const sockaddr* address, socklen_t length, char* host, socklen_t host_size, char* service,
                     socklen_t service_size, int flags) {
    return ::getnameinfo(address, length, host, host_size, service, service_size, flags);
  };
  return t;
}

// The pristine copy that SystemCalls() returns and that ResetForTests copies back into backend.
constexpr Table kSystemCalls = MakeSystemCalls();
// constinit makes backend hold the system's calls before any dynamic initialiser runs. So a call
// made during another module's start-up already reaches the system.
constinit Table backend = MakeSystemCalls();

// ---------------------------------------------------------------------------
// The fault plan: one slot per entry.

// Identifies the calling thread without a lock: the address of a
// thread-local.
std::uintptr_t ThisThread() {
  // Each live thread has its own token, so its address tells threads apart without a lock or a
  // system call.
  thread_local char token;
  return reinterpret_cast<std::uintptr_t>(&token);
}

// Per-entry plan. fail_at is the call number that fails and calls counts the calls that reached
// the plan while it was armed; thread limits counting to one thread.
struct Fault {
  std::atomic<long> fail_at{0};  // 0: nothing armed
  std::atomic<long> calls{0};
  std::atomic<int> error{0};
  std::atomic<bool> persistent{false};
  std::atomic<std::uintptr_t> thread{0};  // 0: any thread
};

constexpr std::size_t kCalls = static_cast<std::size_t>(Call::kCount);
std::array<Fault, kCalls> faults;
// How many entries are armed: while none is, a call costs one load.
std::atomic<int> armed{0};

// Whether this call of the entry fails; sets errno when it does.
bool Fails(Call call) {
  // Relaxed is enough for this fast exit; the acquire load of fail_at below orders the reads of
  // the other fields.
  if (armed.load(std::memory_order_relaxed) == 0) return false;
  Fault& f = faults[static_cast<std::size_t>(call)];
  long at = f.fail_at.load(std::memory_order_acquire);
  // The slot is not armed, or FailNthCall is rewriting it, which sets fail_at to 0 first.
  if (at <= 0) return false;
  std::uintptr_t thread = f.thread.load();
  // Calls from other threads neither count nor fail, so their traffic cannot shift which call is
  // the nth.
  if (thread != 0 && thread != ThisThread()) return false;
  long n = ++f.calls;
  // With nth 2, the first call passes and the second fails. A third call passes unless persistent
  // is set, in which case the third and every later call fail too.
  if (n == at || (n > at && f.persistent.load())) {
    errno = f.error.load();
    return true;
  }
  return false;
}

// Maps a pointer to a Table member, such as &Table::read, to that member's function-pointer type.
template <auto Entry>
struct EntryType;
template <typename Fn, Fn Table::*Entry>
struct EntryType<Entry> {
  using type = Fn;
};

// The entry of Sys(): the plan first, then the backend's entry.
template <Call C, auto Entry, typename Fn = typename EntryType<Entry>::type>
struct Checked;

// Deduces the return type R and the arguments A from the entry's type, so Fn has exactly the
// entry's signature and fits into kChecked.
template <Call C, auto Entry, typename R, typename... A>
struct Checked<C, Entry, R (*)(A...)> {
  static R Fn(A... args) {
    // backend is read at every call, so a fake stored through Backend() takes effect at once.
    if (!Fails(C)) return (backend.*Entry)(args...);
    if constexpr (C == Call::close) {
      // The descriptor is closed even when the failure is reported, as the
      // kernel does on EIO.
      int err = errno;
      (backend.*Entry)(args...);
      // The real close has run and may have reset errno; the planned error is put back.
      errno = err;
      return -1;
    } else if constexpr (C == Call::mmap) {
      return MAP_FAILED;
    } else if constexpr (C == Call::getaddrinfo || C == Call::getnameinfo) {
      // Resolver calls report errors through their return value; errno already holds the planned
      // error that EAI_SYSTEM points to.
      return EAI_SYSTEM;
    } else if constexpr (std::is_pointer_v<R>) {
      // Covers realpath and any other pointer-returning entry.
      return nullptr;
    } else {
      return static_cast<R>(-1);
    }
  }
};

// Designated initialisers expand in the order the names are listed. That order has to follow
// Table's members, or the constant does not compile.
#define SENTRAVO_CHECKED(name) .name = Checked<Call::name, &Table::name>::Fn,
constexpr Table kChecked = {SENTRAVO_OS_CALLS(SENTRAVO_CHECKED)};
#undef SENTRAVO_CHECKED

// Every entry of the table has its name in Call: an entry left out of one
// stops the build here (and the designated initialisers above keep the order).
static_assert(sizeof(Table) == kCalls * sizeof(void*));

// Stringises each name in the same list, so kNames[i] names Call i.
#define SENTRAVO_NAME(name) #name,
constexpr const char* kNames[] = {SENTRAVO_OS_CALLS(SENTRAVO_NAME)};
#undef SENTRAVO_NAME
static_assert(std::size(kNames) == kCalls);

// ---------------------------------------------------------------------------
// The clock.

struct Fake {
  std::atomic<bool> on{false};
  std::atomic<std::uint64_t> monotonic_ms{0};
  std::atomic<std::int64_t> wall_ms{0};
};
Fake process_clock;

// A function-local thread_local starts switched off in each thread and is separate per thread.
Fake& ThreadClock() {
  thread_local Fake clock;
  return clock;
}

// The fake in force for the calling thread, if any: the thread's own first.
Fake* FakeInForce() {
  Fake& mine = ThreadClock();
  if (mine.on.load()) return &mine;
  return process_clock.on.load() ? &process_clock : nullptr;
}

}  // namespace

// Values outside the enum, Call::kCount among them, give "?" rather than reading past kNames.
const char* CallName(Call call) {
  std::size_t i = static_cast<std::size_t>(call);
  return i < kCalls ? kNames[i] : "?";
}

// The checked table is constant; what varies at run time is the plan and backend behind its
// entries.
const Table& Sys() { return kChecked; }

const Table& SystemCalls() { return kSystemCalls; }

Table& Backend() { return backend; }

void FailNthCall(Call call, long nth, int err, bool persistent, Scope scope) {
  Fault& f = faults[static_cast<std::size_t>(call)];
  // Disarming first makes a concurrent Fails see nothing armed while calls, error, persistent and
  // thread are rewritten.
  bool was_armed = f.fail_at.exchange(0) > 0;
  f.calls = 0;
  f.error = err;
  f.persistent = persistent;
  f.thread = scope == Scope::kThisThread ? ThisThread() : 0;
  // The release store publishes the fields written above to the acquire load in Fails. An nth of 0
  // or less leaves the slot disarmed.
  f.fail_at.store(nth > 0 ? nth : 0, std::memory_order_release);
  // armed moves only when the slot changes state. Arming a slot twice keeps the count at 1, and
  // disarming an unarmed slot keeps it at 0.
  if (nth > 0 && !was_armed) ++armed;
  if (nth <= 0 && was_armed) --armed;
}

long CallsSinceArmed(Call call) { return faults[static_cast<std::size_t>(call)].calls.load(); }

// Only fail_at is cleared, so CallsSinceArmed still returns the count from before.
void ClearFaults() {
  for (Fault& f : faults) f.fail_at.store(0);
  armed.store(0);
}

// Only the process-wide fake is switched off here; a thread's own fake stays on until its
// FakeClock is destroyed.
void ResetForTests() {
  ClearFaults();
  backend = kSystemCalls;
  process_clock.on.store(false);
}

std::uint64_t MonotonicMs() {
  if (Fake* fake = FakeInForce()) return fake->monotonic_ms.load();
  timespec now{};
  if (Sys().clock_gettime(CLOCK_MONOTONIC, &now) != 0) return 0;
  // 5 s and 250,000,000 ns give 5250 ms.
  return static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

timespec WallTime() {
  timespec now{};
  if (Fake* fake = FakeInForce()) {
    std::int64_t ms = fake->wall_ms.load();
    now.tv_sec = static_cast<time_t>(ms / 1000);
    // A fake wall time of 1500 ms becomes 1 s and 500,000,000 ns.
    now.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    return now;
  }
  // On failure now keeps its zero-initialised value, so the result is the epoch.
  Sys().clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

std::int64_t WallSeconds() { return static_cast<std::int64_t>(WallTime().tv_sec); }

namespace {

Fake& ClockOf(Scope scope) { return scope == Scope::kThisThread ? ThreadClock() : process_clock; }

}  // namespace

// on is stored last. A thread that sees it on therefore reads the values stored just before.
FakeClock::FakeClock(std::uint64_t monotonic_ms, std::int64_t wall_seconds, Scope scope) : scope_(scope) {
  Fake& fake = ClockOf(scope_);
  fake.monotonic_ms.store(monotonic_ms);
  fake.wall_ms.store(wall_seconds * 1000);
  fake.on.store(true);
}

FakeClock::~FakeClock() { ClockOf(scope_).on.store(false); }

// Both clocks move by the same amount. Advance(1500) adds one whole second to WallSeconds and
// keeps the other 500 ms in wall_ms.
void FakeClock::Advance(std::uint64_t ms) {
  Fake& fake = ClockOf(scope_);
  fake.monotonic_ms += ms;
  fake.wall_ms += static_cast<std::int64_t>(ms);
}

void FakeClock::SetMonotonicMs(std::uint64_t ms) { ClockOf(scope_).monotonic_ms.store(ms); }

// Replaces wall_ms whole, dropping any sub-second part left by an earlier Advance.
void FakeClock::SetWallSeconds(std::int64_t seconds) { ClockOf(scope_).wall_ms.store(seconds * 1000); }

}  // namespace os
