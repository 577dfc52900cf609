/*
 * Points SQLite's unix file layer at os::Sys() by handing it, through its system-call override,
 * one wrapper per call it makes. Each wrapper only forwards its arguments, with the signature
 * SQLite expects for that slot. Route fills every slot it knows and reports whether all of them
 * took. RouteSqliteThroughOsTable runs Route once per process and caches the result, so the table
 * must be routed before a connection is opened.
 */
#include "platform/console/objdb/sqlite_os.h"

#include <sqlite3.h>

#include "platform/base/os.h"

namespace console {
namespace {

// Each with the very type SQLite calls its entry with.
int Open(const char* path, int flags, int mode) { return os::Sys().open(path, flags, static_cast<mode_t>(mode)); }
int Close(int fd) { return os::Sys().close(fd); }
int Access(const char* path, int mode) { return os::Sys().access(path, mode); }
int Stat(const char* path, struct stat* st) { return os::Sys().stat(path, st); }
int Lstat(const char* path, struct stat* st) { return os::Sys().lstat(path, st); }
int Fstat(int fd, struct stat* st) { return os::Sys().fstat(fd, st); }
int Ftruncate(int fd, off_t length) { return os::Sys().ftruncate(fd, length); }
ssize_t Read(int fd, void* buffer, size_t size) { return os::Sys().read(fd, buffer, size); }
ssize_t Write(int fd, const void* data, size_t size) { return os::Sys().write(fd, data, size); }
ssize_t Pread(int fd, void* buffer, size_t size, off_t offset) { return os::Sys().pread(fd, buffer, size, offset); }
ssize_t Pwrite(int fd, const void* data, size_t size, off_t offset) { return os::Sys().pwrite(fd, data, size, offset); }
int Fchmod(int fd, mode_t mode) { return os::Sys().fchmod(fd, mode); }
int Unlink(const char* path) { return os::Sys().unlink(path); }
int Mkdir(const char* path, mode_t mode) { return os::Sys().mkdir(path, mode); }
void* Mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
  return os::Sys().mmap(address, length, protection, flags, fd, offset);
}
int Munmap(void* address, size_t length) { return os::Sys().munmap(address, length); }
ssize_t Readlink(const char* path, char* buffer, size_t size) { return os::Sys().readlink(path, buffer, size); }

// Pairs a name in SQLite's system-call table with the wrapper to install there.
struct Entry {
  const char* name;
  sqlite3_syscall_ptr call;
};

// Returns true only when every entry was installed or was unknown to this SQLite build. A real
// refusal still lets the later entries be tried.
bool Route() {
  sqlite3_vfs* vfs = sqlite3_vfs_find("unix");
  // The override hook is only present from version 3 of the VFS structure. An older or missing
  // "unix" VFS leaves everything unrouted.
  if (vfs == nullptr || vfs->iVersion < 3 || vfs->xSetSystemCall == nullptr) return false;
  const Entry entries[] = {
      {"open", reinterpret_cast<sqlite3_syscall_ptr>(&Open)},
      {"close", reinterpret_cast<sqlite3_syscall_ptr>(&Close)},
      {"access", reinterpret_cast<sqlite3_syscall_ptr>(&Access)},
      {"stat", reinterpret_cast<sqlite3_syscall_ptr>(&Stat)},
      {"lstat", reinterpret_cast<sqlite3_syscall_ptr>(&Lstat)},
      {"fstat", reinterpret_cast<sqlite3_syscall_ptr>(&Fstat)},
      {"ftruncate", reinterpret_cast<sqlite3_syscall_ptr>(&Ftruncate)},
      {"read", reinterpret_cast<sqlite3_syscall_ptr>(&Read)},
      {"write", reinterpret_cast<sqlite3_syscall_ptr>(&Write)},
      {"pread", reinterpret_cast<sqlite3_syscall_ptr>(&Pread)},
      {"pread64", reinterpret_cast<sqlite3_syscall_ptr>(&Pread)},
      {"pwrite", reinterpret_cast<sqlite3_syscall_ptr>(&Pwrite)},
      {"pwrite64", reinterpret_cast<sqlite3_syscall_ptr>(&Pwrite)},
      {"fchmod", reinterpret_cast<sqlite3_syscall_ptr>(&Fchmod)},
      {"unlink", reinterpret_cast<sqlite3_syscall_ptr>(&Unlink)},
      {"mkdir", reinterpret_cast<sqlite3_syscall_ptr>(&Mkdir)},
      {"mmap", reinterpret_cast<sqlite3_syscall_ptr>(&Mmap)},
      {"munmap", reinterpret_cast<sqlite3_syscall_ptr>(&Munmap)},
      {"readlink", reinterpret_cast<sqlite3_syscall_ptr>(&Readlink)},
  };
  // "pread64" and "pwrite64" share the Pread and Pwrite wrappers, so either name SQLite uses
  // reaches os::Sys().
  bool all = true;
  for (const Entry& entry : entries) {
    // An entry this build of SQLite lacks (SQLITE_NOTFOUND) is one it never
    // calls.
    int rc = vfs->xSetSystemCall(vfs, entry.name, entry.call);
    if (rc != SQLITE_OK && rc != SQLITE_NOTFOUND) all = false;
  }
  return all;
}

}  // namespace

bool RouteSqliteThroughOsTable() {
  // A function-local static runs Route exactly once, even when several threads call at the same
  // time. Later calls return the first outcome without trying again.
  static const bool routed = Route();
  return routed;
}

}  // namespace console
