// Every file-system call of text-mode files (and of the saves built on them)
// goes through one table, so that tests can make a chosen call fail: "the 3rd
// write fails with ENOSPC". The table is process-wide; change it only while no
// text-mode file is in use.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

namespace textfile::os {

struct Calls {
  int (*Open)(const char* path, int flags, mode_t mode);
  int (*Close)(int fd);
  ssize_t (*Pread)(int fd, void* buffer, size_t size, off_t offset);
  ssize_t (*Pwrite)(int fd, const void* buffer, size_t size, off_t offset);
  int (*Fstat)(int fd, struct stat* st);
  int (*Fsync)(int fd);
  int (*Rename)(const char* from, const char* to);
  int (*Unlink)(const char* path);
};

// The table in use; starts with the real calls.
Calls& Current();

enum class Call { kOpen, kClose, kPread, kPwrite, kFstat, kFsync, kRename, kUnlink, kCount };

// Makes the nth call of that kind from now on (1 = the next one) fail with
// errno err, and with persistent also every call after it. Calls that pass
// run the real function.
void FailCall(Call which, int nth, int err, bool persistent = false);

// Back to the real calls, all failures cleared.
void Reset();

}  // namespace textfile::os
