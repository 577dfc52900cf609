// The file-system calls a platform layer makes, as one table of functions, so
// that tests can make a chosen call fail: "the 2nd write fails with ENOSPC".
// Each layer keeps its own table (FaultableCalls over a tag of its own), so a
// failure armed for one layer never reaches another. A table is process-wide;
// change it only while no call of its layer runs.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <ctime>

#include "platform/base/fault_plan.h"

namespace sysfile {

struct Calls {
  int (*Open)(const char* path, int flags, mode_t mode);
  int (*Close)(int fd);
  ssize_t (*Read)(int fd, void* buffer, size_t size);
  ssize_t (*Write)(int fd, const void* buffer, size_t size);
  ssize_t (*Pread)(int fd, void* buffer, size_t size, off_t offset);
  ssize_t (*Pwrite)(int fd, const void* buffer, size_t size, off_t offset);
  int (*Fstat)(int fd, struct stat* st);
  int (*Fchmod)(int fd, mode_t mode);
  int (*Fsync)(int fd);
  int (*Flock)(int fd, int operation);
  int (*Futimens)(int fd, const struct timespec times[2]);
  int (*Rename)(const char* from, const char* to);
  int (*Unlink)(const char* path);
};

enum class Call {
  kOpen,
  kClose,
  kRead,
  kWrite,
  kPread,
  kPwrite,
  kFstat,
  kFchmod,
  kFsync,
  kFlock,
  kFutimens,
  kRename,
  kUnlink,
  kCount
};

namespace internal {
inline int RealOpen(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
inline int RealRename(const char* from, const char* to) { return std::rename(from, to); }
}  // namespace internal

inline constexpr Calls kRealCalls = {
    internal::RealOpen,   ::close, ::read, ::write, ::pread, ::pwrite, ::fstat, ::fchmod, ::fsync, ::flock, ::futimens,
    internal::RealRename, ::unlink};

// The table of one layer. Tag: a type of that layer's own, declared in an
// unnamed namespace of the one file that uses it, so the table is that file's.
template <typename Tag>
class FaultableCalls {
 public:
  // The table in use; starts with the real calls.
  static Calls& Current() { return calls_; }

  // Makes the nth call of that kind from now on (1 = the next one) fail with
  // errno err, and with persistent also every call after it. Calls that pass
  // run the real function.
  static void FailCall(Call which, int nth, int err, bool persistent) {
    plan_.Arm(static_cast<std::size_t>(which), nth, err, persistent);
    calls_ = kFaulty;
  }

  // Back to the real calls, all failures cleared.
  static void Reset() {
    plan_.Clear();
    calls_ = kRealCalls;
  }

 private:
  static bool Fails(Call which) { return plan_.Fails(static_cast<std::size_t>(which)); }

  static int Open(const char* path, int flags, mode_t mode) {
    return Fails(Call::kOpen) ? -1 : kRealCalls.Open(path, flags, mode);
  }
  static int Close(int fd) {
    // The descriptor is closed even when the failure is reported, as the
    // kernel does on EIO.
    bool fail = Fails(Call::kClose);
    int err = errno;
    int rc = kRealCalls.Close(fd);
    if (!fail) return rc;
    errno = err;
    return -1;
  }
  static ssize_t Read(int fd, void* b, size_t n) { return Fails(Call::kRead) ? -1 : kRealCalls.Read(fd, b, n); }
  static ssize_t Write(int fd, const void* b, size_t n) {
    return Fails(Call::kWrite) ? -1 : kRealCalls.Write(fd, b, n);
  }
  static ssize_t Pread(int fd, void* b, size_t n, off_t o) {
    return Fails(Call::kPread) ? -1 : kRealCalls.Pread(fd, b, n, o);
  }
  static ssize_t Pwrite(int fd, const void* b, size_t n, off_t o) {
    return Fails(Call::kPwrite) ? -1 : kRealCalls.Pwrite(fd, b, n, o);
  }
  static int Fstat(int fd, struct stat* st) { return Fails(Call::kFstat) ? -1 : kRealCalls.Fstat(fd, st); }
  static int Fchmod(int fd, mode_t mode) { return Fails(Call::kFchmod) ? -1 : kRealCalls.Fchmod(fd, mode); }
  static int Fsync(int fd) { return Fails(Call::kFsync) ? -1 : kRealCalls.Fsync(fd); }
  static int Flock(int fd, int op) { return Fails(Call::kFlock) ? -1 : kRealCalls.Flock(fd, op); }
  static int Futimens(int fd, const struct timespec t[2]) {
    return Fails(Call::kFutimens) ? -1 : kRealCalls.Futimens(fd, t);
  }
  static int Rename(const char* a, const char* b) { return Fails(Call::kRename) ? -1 : kRealCalls.Rename(a, b); }
  static int Unlink(const char* p) { return Fails(Call::kUnlink) ? -1 : kRealCalls.Unlink(p); }

  static constexpr Calls kFaulty = {Open,   Close, Read,  Write,    Pread,  Pwrite, Fstat,
                                    Fchmod, Fsync, Flock, Futimens, Rename, Unlink};
  static inline Calls calls_ = kRealCalls;
  static inline FaultPlan<static_cast<std::size_t>(Call::kCount)> plan_;
};

}  // namespace sysfile
