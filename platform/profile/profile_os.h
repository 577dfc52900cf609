// Every file-system call of the profile files goes through one table, so that
// tests can make a chosen call fail: "the 1st write fails with ENOSPC". The
// table is process-wide; change it only while no profile call runs.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

namespace profile::os {

struct Calls {
  int (*Open)(const char* path, int flags, mode_t mode);
  int (*Close)(int fd);
  ssize_t (*Read)(int fd, void* buffer, size_t size);
  ssize_t (*Write)(int fd, const void* buffer, size_t size);
  int (*Fstat)(int fd, struct stat* st);
  int (*Fchmod)(int fd, mode_t mode);
  int (*Fsync)(int fd);
  int (*Flock)(int fd, int operation);
  int (*Rename)(const char* from, const char* to);
  int (*Unlink)(const char* path);
};

// The table in use; starts with the real calls.
Calls& Current();

enum class Call { kOpen, kClose, kRead, kWrite, kFstat, kFchmod, kFsync, kFlock, kRename, kUnlink, kCount };

// Makes the nth call of that kind from now on (1 = the next one) fail with
// errno err, and with persistent also every call after it. Calls that pass
// run the real function.
void FailCall(Call which, int nth, int err, bool persistent = false);

// Back to the real calls, all failures cleared.
void Reset();

}  // namespace profile::os
