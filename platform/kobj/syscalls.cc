/*
 * Fills the process-wide table of raw system calls with the real functions and hands it out by
 * reference. Tests swap entries through RawCalls(), and ResetSystemCalls() rebuilds the whole
 * table.
 */
#include "platform/kobj/syscalls.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace kobj {
namespace {

SystemCalls RealCalls() {
  SystemCalls calls{};
  // open is variadic, so a lambda gives the entry its fixed three-argument pointer type.
  calls.open = [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); };
  calls.close = ::close;
  calls.read = ::read;
  calls.write = ::write;
  calls.lstat = ::lstat;
  calls.fstat = ::fstat;
  calls.mkfifo = ::mkfifo;
  calls.unlink = ::unlink;
  calls.fchmod = ::fchmod;
  calls.flock = ::flock;
  calls.ftruncate = ::ftruncate;
  calls.fallocate = ::fallocate;
  // FIONREAD has no function of its own, so the entry wraps ioctl.
  calls.pending_bytes = [](int fd, int* count) { return ::ioctl(fd, FIONREAD, count); };
  calls.pipe2 = ::pipe2;
  calls.memfd_create = ::memfd_create;
  calls.poll = ::poll;
  calls.mmap = ::mmap;
  calls.munmap = ::munmap;
  calls.clock_gettime = ::clock_gettime;
  return calls;
}

SystemCalls table = RealCalls();

}  // namespace

SystemCalls& RawCalls() { return table; }

void ResetSystemCalls() { table = RealCalls(); }

}  // namespace kobj
