#include "platform/profile/profile_os.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/base/fault_plan.h"

namespace profile::os {
namespace {

int RealOpen(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int RealRename(const char* from, const char* to) { return std::rename(from, to); }

constexpr Calls kReal = {RealOpen, ::close, ::read, ::write, ::fstat, ::fchmod, ::fsync, ::flock, RealRename, ::unlink};

Calls calls = kReal;

FaultPlan<static_cast<std::size_t>(Call::kCount)> plan;

bool Fails(Call which) { return plan.Fails(static_cast<std::size_t>(which)); }

int FaultyOpen(const char* path, int flags, mode_t mode) {
  return Fails(Call::kOpen) ? -1 : kReal.Open(path, flags, mode);
}
int FaultyClose(int fd) {
  // The descriptor is closed even when the failure is reported, as the
  // kernel does on EIO.
  bool fail = Fails(Call::kClose);
  int err = errno;
  int rc = kReal.Close(fd);
  if (!fail) return rc;
  errno = err;
  return -1;
}
ssize_t FaultyRead(int fd, void* b, size_t n) { return Fails(Call::kRead) ? -1 : kReal.Read(fd, b, n); }
ssize_t FaultyWrite(int fd, const void* b, size_t n) { return Fails(Call::kWrite) ? -1 : kReal.Write(fd, b, n); }
int FaultyFstat(int fd, struct stat* st) { return Fails(Call::kFstat) ? -1 : kReal.Fstat(fd, st); }
int FaultyFchmod(int fd, mode_t mode) { return Fails(Call::kFchmod) ? -1 : kReal.Fchmod(fd, mode); }
int FaultyFsync(int fd) { return Fails(Call::kFsync) ? -1 : kReal.Fsync(fd); }
int FaultyFlock(int fd, int op) { return Fails(Call::kFlock) ? -1 : kReal.Flock(fd, op); }
int FaultyRename(const char* a, const char* b) { return Fails(Call::kRename) ? -1 : kReal.Rename(a, b); }
int FaultyUnlink(const char* p) { return Fails(Call::kUnlink) ? -1 : kReal.Unlink(p); }

constexpr Calls kFaulty = {FaultyOpen,   FaultyClose, FaultyRead,  FaultyWrite,  FaultyFstat,
                           FaultyFchmod, FaultyFsync, FaultyFlock, FaultyRename, FaultyUnlink};

}  // namespace

Calls& Current() { return calls; }

void FailCall(Call which, int nth, int err, bool persistent) {
  plan.Arm(static_cast<std::size_t>(which), nth, err, persistent);
  calls = kFaulty;
}

void Reset() {
  plan.Clear();
  calls = kReal;
}

}  // namespace profile::os
