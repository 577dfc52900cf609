#include "platform/kobj/names.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include "platform/base/ascii.h"
#include "platform/station/station.h"

namespace kobj::internal {
namespace {

constexpr std::string_view kFilePrefix = "kobj.";
// Leaves room below NAME_MAX (255) for nothing else to go wrong.
constexpr std::size_t kMaxFileName = 250;
constexpr const char* kLockFile = "kobj-lock";

using ascii::StartsWithNoCase;

bool KeptAsIs(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

int OpenNoFollow(const std::string& path, int flags) {
  return RetryOnEintr([&] { return os::Sys().open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, 0); });
}

// Removes a file judged stale; one that is gone already is no failure.
bool UnlinkStale(const std::string& path) {
  if (os::Sys().unlink(path.c_str()) == 0 || errno == ENOENT) return true;
  SetLastError(ErrorFromErrno(errno));
  return false;
}

bool Fail() {
  SetLastError(ErrorFromErrno(errno));
  return false;
}

}  // namespace

std::string EncodeName(std::string_view name) {
  for (std::string_view prefix : {std::string_view("Global\\"), std::string_view("Local\\")}) {
    if (StartsWithNoCase(name, prefix)) {
      name.remove_prefix(prefix.size());
      break;
    }
  }
  if (name.empty()) return {};
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string file(kFilePrefix);
  for (char ch : name) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) return {};
    if (KeptAsIs(c)) {
      file += ch;
    } else {
      file += '%';
      file += kHex[c >> 4];
      file += kHex[c & 0xF];
    }
  }
  if (file.size() > kMaxFileName) return {};
  return file;
}

bool ResolveName(const char* name, ObjectPath* out) {
  std::string file = EncodeName(name);
  if (file.empty()) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  os::Status status;
  std::string dir = station::RunDir(&status);
  if (!status.ok()) {
    status.SetLastErrorFromIt();
    return false;
  }
  out->dir = dir;
  out->path = dir + file;
  return true;
}

NameLock::NameLock(const std::string& dir) {
  std::string path = station::JoinPath(dir, kLockFile);
  UniqueFd fd(
      RetryOnEintr([&] { return os::Sys().open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600); }));
  if (!fd.valid()) {
    Fail();
    return;
  }
  if (RetryOnEintr([&] { return os::Sys().flock(fd.get(), LOCK_EX); }) != 0) {
    Fail();
    return;
  }
  fd_ = std::move(fd);
}

bool OpenLive(const std::string& path, ObjectKind wanted, bool writable, LiveObject* out) {
  out->kind = ObjectKind::kNone;
  out->fd.reset();
  struct stat st;
  if (os::Sys().lstat(path.c_str(), &st) != 0) {
    return errno == ENOENT ? true : Fail();
  }

  if (S_ISFIFO(st.st_mode)) {
    // A write-only open without blocking fails with ENXIO when no process
    // has the FIFO open for reading, and every holder has.
    UniqueFd probe(OpenNoFollow(path, O_WRONLY | O_NONBLOCK));
    if (!probe.valid()) {
      if (errno == ENXIO) return UnlinkStale(path);
      return errno == ENOENT ? true : Fail();
    }
    out->kind = ObjectKind::kEvent;
    if (wanted != ObjectKind::kEvent) return true;
    // The probe stays open until the holding descriptor is: should the last
    // other holder close meanwhile, the pipe never loses its last opener and
    // keeps a pending signal.
    UniqueFd fd(OpenNoFollow(path, O_RDWR | O_NONBLOCK));
    if (!fd.valid()) return Fail();
    out->fd = std::move(fd);
    return true;
  }

  if (S_ISREG(st.st_mode)) {
    bool want_mapping = wanted == ObjectKind::kMapping;
    UniqueFd fd(OpenNoFollow(path, (want_mapping && writable ? O_RDWR : O_RDONLY) | O_NONBLOCK));
    if (!fd.valid()) return errno == ENOENT ? true : Fail();
    if (RetryOnEintr([&] { return os::Sys().flock(fd.get(), LOCK_EX | LOCK_NB); }) == 0) {
      return UnlinkStale(path);  // nobody holds it; the lock goes with fd
    }
    if (errno != EWOULDBLOCK) return Fail();
    out->kind = ObjectKind::kMapping;
    if (!want_mapping) return true;
    // Holders only ever take shared locks, and exclusive probes happen under
    // the name lock, which this caller holds: this cannot wait.
    if (RetryOnEintr([&] { return os::Sys().flock(fd.get(), LOCK_SH | LOCK_NB); }) != 0) return Fail();
    out->fd = std::move(fd);
    return true;
  }

  out->kind = ObjectKind::kOther;
  return true;
}

void RemoveIfUnheld(const std::string& dir, const std::string& path, dev_t dev, ino_t ino) {
  DWORD saved_error = GetLastError();
  int saved_errno = errno;
  {
    // On any failure the file stays; the next create or open of the name
    // finds nobody holding it and treats it as gone.
    NameLock lock(dir);
    struct stat st;
    if (lock.ok() && os::Sys().lstat(path.c_str(), &st) == 0 && st.st_dev == dev && st.st_ino == ino) {
      if (S_ISFIFO(st.st_mode)) {
        UniqueFd probe(OpenNoFollow(path, O_WRONLY | O_NONBLOCK));
        if (!probe.valid() && errno == ENXIO) os::Sys().unlink(path.c_str());
      } else if (S_ISREG(st.st_mode)) {
        UniqueFd fd(OpenNoFollow(path, O_RDONLY | O_NONBLOCK));
        if (fd.valid() && RetryOnEintr([&] { return os::Sys().flock(fd.get(), LOCK_EX | LOCK_NB); }) == 0) {
          os::Sys().unlink(path.c_str());
        }
      }
    }
  }
  SetLastError(saved_error);
  errno = saved_errno;
}

}  // namespace kobj::internal
