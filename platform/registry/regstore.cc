#include "platform/registry/regstore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <mutex>
#include <system_error>
#include <utility>

#include "platform/base/files.h"
#include "platform/base/os.h"
#include "platform/registry/regfile.h"
#include "platform/station/station.h"

namespace registry {
namespace {

thread_local std::string last_failure;

LONG SysFail(const std::string& what, const std::string& path, int err) {
  return Fail(static_cast<LONG>(ErrorFromErrno(err)),
              "cannot " + what + " " + path + ": " + std::system_category().message(err));
}

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }
bool Later(const timespec& a, const timespec& b) {
  return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec > b.tv_nsec);
}

// What tells one version of the file from another.
struct FileId {
  std::string path;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime = {0, 0};

  static FileId Of(const std::string& path, const struct stat& st) {
    return FileId{path, st.st_dev, st.st_ino, st.st_size, st.st_mtim};
  }
  bool operator==(const FileId& o) const {
    return path == o.path && dev == o.dev && ino == o.ino && size == o.size && SameTime(mtime, o.mtime);
  }
};

// The last file version this process parsed, good or bad.
struct Cache {
  std::mutex mutex;
  bool valid = false;
  FileId id;
  std::shared_ptr<const Snapshot> snapshot;  // null when the file was malformed
  std::string error;                         // then: why
};

Cache& TheCache() {
  static Cache cache;
  return cache;
}

void Remember(const FileId& id, std::shared_ptr<const Snapshot> snapshot, std::string error) {
  Cache& cache = TheCache();
  std::lock_guard<std::mutex> hold(cache.mutex);
  cache.valid = true;
  cache.id = id;
  cache.snapshot = std::move(snapshot);
  cache.error = std::move(error);
}

std::shared_ptr<const Snapshot> EmptySnapshot() {
  static const std::shared_ptr<const Snapshot> empty = std::make_shared<Snapshot>();
  return empty;
}

// flock on registry.reg.lock, a file that is never replaced (registry.reg is:
// a lock on it would be left behind on the old inode by the rename).
class FileLock {
 public:
  LONG Acquire(const std::string& path, bool exclusive) {
    fd_.reset(os::Sys().open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (!fd_.valid() && !exclusive && (errno == EACCES || errno == EROFS)) {
      fd_.reset(os::Sys().open(path.c_str(), O_RDONLY | O_CLOEXEC, 0));
      // No lock file and no right to make one: no one can replace the
      // registry in this directory either, so reading needs no lock.
      if (!fd_.valid() && (errno == ENOENT || errno == EACCES || errno == EROFS)) return ERROR_SUCCESS;
    }
    if (!fd_.valid()) return SysFail("open the lock file", path, errno);
    if (os::RetryOnEintr([&] { return os::Sys().flock(fd_.get(), exclusive ? LOCK_EX : LOCK_SH); }) != 0) {
      return SysFail("lock", path, errno);
    }
    return ERROR_SUCCESS;
  }

 private:
  os::UniqueFd fd_;
};

// REQUIRES: the lock on the file is held.
LONG Load(const std::string& path, std::shared_ptr<const Snapshot>* out) {
  os::UniqueFd fd(os::Sys().open(path.c_str(), O_RDONLY | O_CLOEXEC, 0));
  if (!fd.valid()) {
    if (errno == ENOENT) {
      *out = EmptySnapshot();
      return ERROR_SUCCESS;
    }
    return SysFail("open", path, errno);
  }
  struct stat st;
  if (os::Sys().fstat(fd.get(), &st) != 0) return SysFail("stat", path, errno);
  FileId id = FileId::Of(path, st);
  {
    Cache& cache = TheCache();
    std::lock_guard<std::mutex> hold(cache.mutex);
    if (cache.valid && cache.id == id) {
      fd.reset();
      if (cache.snapshot == nullptr) return Fail(ERROR_BADDB, cache.error);
      *out = cache.snapshot;
      return ERROR_SUCCESS;
    }
  }
  std::string text;
  text.reserve(static_cast<std::size_t>(st.st_size));
  if (os::Status status = os::ReadToEnd(fd.get(), &text); !status.ok()) return SysFail("read", path, status.error());
  fd.reset();

  std::vector<RegOp> ops;
  ParseError error;
  if (!ParseRegText(text, false, &ops, &error)) {
    std::string why = path + ":" + std::to_string(error.line) + ": " + error.reason;
    Remember(id, nullptr, why);
    return Fail(ERROR_BADDB, why);
  }
  auto snapshot = std::make_shared<Snapshot>();
  ApplyRegOps(ops, &snapshot->tree);
  snapshot->mtime = st.st_mtim;
  Remember(id, snapshot, {});
  *out = std::move(snapshot);
  return ERROR_SUCCESS;
}

// Writes text to tmp and renames it over path; the old file stays whole on
// any failure. *written gets the new file's identity.
LONG Replace(const std::string& path, const std::string& text, const timespec& old_mtime, struct stat* written) {
  std::string tmp = path + ".new";
  int fd = os::Sys().open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return SysFail("create", tmp, errno);
  auto abandon = [&](const char* what, int err) {
    if (fd >= 0) os::Sys().close(fd);
    os::Sys().unlink(tmp.c_str());
    return SysFail(what, tmp, err);
  };
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = os::RetryOnEintr([&] { return os::Sys().write(fd, text.data() + done, text.size() - done); });
    if (n <= 0) return abandon("write", n < 0 ? errno : EIO);
    done += static_cast<std::size_t>(n);
  }
  // A modification time later than the old file's, even within one clock
  // tick, keeps the cache key of every version distinct (inode numbers are
  // reused at once).
  // (The file system's own time, never a test's clock: the times are
  // compared with the files' times.)
  timespec mtime{};
  os::Sys().clock_gettime(CLOCK_REALTIME, &mtime);
  if (!Later(mtime, old_mtime)) {
    mtime = old_mtime;
    if (++mtime.tv_nsec == 1000000000) {
      mtime.tv_nsec = 0;
      ++mtime.tv_sec;
    }
  }
  timespec times[2] = {{0, UTIME_OMIT}, mtime};
  if (os::Sys().futimens(fd, times) != 0) return abandon("set the time of", errno);
  if (os::Sys().fstat(fd, written) != 0) return abandon("stat", errno);
  if (!Later(written->st_mtim, old_mtime)) {
    // The file system keeps coarser times than nanoseconds.
    times[1] = {old_mtime.tv_sec + 2, 0};
    if (os::Sys().futimens(fd, times) != 0 || os::Sys().fstat(fd, written) != 0)
      return abandon("set the time of", errno);
  }
  if (os::Sys().fsync(fd) != 0) return abandon("sync", errno);
  int rc = os::Sys().close(fd);
  fd = -1;
  if (rc != 0) return abandon("close", errno);
  if (os::Sys().rename(tmp.c_str(), path.c_str()) != 0) return abandon("rename over the registry", errno);
  return ERROR_SUCCESS;
}

}  // namespace

LONG Fail(LONG code, std::string text) {
  last_failure = std::move(text);
  return code;
}

const std::string& LastFailureText() { return last_failure; }

LONG ReadRegistry(std::shared_ptr<const Snapshot>* snapshot) {
  std::string path = station::RegistryFile();
  FileLock lock;
  LONG rc = lock.Acquire(path + ".lock", false);
  if (rc != ERROR_SUCCESS) return rc;
  return Load(path, snapshot);
}

LONG WriteRegistry(const std::function<LONG(Tree& tree, bool* changed)>& change) {
  std::string path = station::RegistryFile();
  FileLock lock;
  LONG rc = lock.Acquire(path + ".lock", true);
  if (rc != ERROR_SUCCESS) return rc;
  std::shared_ptr<const Snapshot> current;
  rc = Load(path, &current);
  if (rc != ERROR_SUCCESS) return rc;
  auto next = std::make_shared<Snapshot>();
  next->tree = current->tree;
  bool changed = false;
  rc = change(next->tree, &changed);
  if (rc != ERROR_SUCCESS || !changed) return rc;
  struct stat st;
  rc = Replace(path, FormatRegText(next->tree), current->mtime, &st);
  if (rc != ERROR_SUCCESS) return rc;
  next->mtime = st.st_mtim;
  Remember(FileId::Of(path, st), std::move(next), {});
  return ERROR_SUCCESS;
}

}  // namespace registry
