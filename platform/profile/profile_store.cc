#include "platform/profile/profile_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/base/files.h"
#include "platform/base/os.h"
#include "platform/station/station.h"

namespace profile {
namespace {

// A missing directory is a missing path, not a missing file; a directory
// named as the file cannot be opened as one.
DWORD ErrorOf(int err) {
  if (err == ENOTDIR) return ERROR_PATH_NOT_FOUND;
  if (err == EISDIR) return ERROR_ACCESS_DENIED;
  return ErrorFromErrno(err);
}

// The same for a failed read: an I/O error there is a read fault.
DWORD ReadErrorOf(int err) { return err == EIO ? ERROR_READ_FAULT : ErrorOf(err); }

bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = os::RetryOnEintr([&] { return os::Sys().write(fd, text.data() + done, text.size() - done); });
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

using Fd = os::UniqueFd;

// The file a write must replace: a symbolic link is followed to its target,
// so that the link stays and the target gets the new text.
bool WriteTarget(const std::string& path, std::string* target) {
  struct stat st;
  if (os::Sys().lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
    *target = path;
    return true;
  }
  char resolved[PATH_MAX];
  if (os::Sys().realpath(path.c_str(), resolved) == nullptr) return false;
  *target = resolved;
  return true;
}

// Writes text to a new file beside path and renames it over path. REQUIRES:
// the directory's lock is held.
DWORD Replace(const std::string& dir, const std::string& path, const std::string& name, const std::string& text,
              const struct stat* old) {
  std::string tmp = station::JoinPath(dir, ".");
  tmp.append(name).append(".").append(std::to_string(os::Sys().getpid())).append(".new");
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  const mode_t mode = old != nullptr ? 0600 : 0666;
  int raw = os::Sys().open(tmp.c_str(), flags, mode);
  // One there already was left by a writer of the same process id that died
  // half-way (writers of a directory take turns, so no one is writing it now).
  if (raw < 0 && errno == EEXIST && os::Sys().unlink(tmp.c_str()) == 0) raw = os::Sys().open(tmp.c_str(), flags, mode);
  if (raw < 0) return ErrorOf(errno);
  Fd fd(raw);
  auto abandon = [&](int err) {
    if (fd.get() >= 0) fd.Close();
    os::Sys().unlink(tmp.c_str());
    return ErrorOf(err);
  };
  if (!WriteAll(fd.get(), text)) return abandon(errno);
  if (old != nullptr && os::Sys().fchmod(fd.get(), old->st_mode & 07777) != 0) return abandon(errno);
  if (os::Sys().fsync(fd.get()) != 0) return abandon(errno);
  if (!fd.Close()) return abandon(errno);
  if (os::Sys().rename(tmp.c_str(), path.c_str()) != 0) return abandon(errno);
  return ERROR_SUCCESS;
}

}  // namespace

std::string ResolvePath(const char* file) {
  std::string name = file;
  if (name.find('/') != std::string::npos) return name;
  os::Status status;
  std::string windows = station::WindowsDir(&status);
  if (!status.ok()) return {};
  return station::JoinPath(windows, name);
}

DWORD ReadProfileFile(const std::string& path, std::string* text) {
  text->clear();
  Fd fd(os::Sys().open(path.c_str(), O_RDONLY | O_CLOEXEC, 0));
  if (fd.get() < 0) return ErrorOf(errno);
  if (os::Status status = os::ReadToEnd(fd.get(), text); !status.ok()) {
    text->clear();
    return ReadErrorOf(status.error());
  }
  return ERROR_SUCCESS;
}

DWORD EditProfileFile(const std::string& given, const std::function<bool(Document* doc)>& edit) {
  std::string path;
  if (!WriteTarget(given, &path)) return ErrorOf(errno);
  std::size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return ERROR_INVALID_NAME;

  Fd lock(os::Sys().open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
  if (lock.get() < 0) return errno == ENOENT ? ERROR_PATH_NOT_FOUND : ErrorOf(errno);
  if (os::RetryOnEintr([&] { return os::Sys().flock(lock.get(), LOCK_EX); }) != 0) return ErrorOf(errno);

  std::string text;
  struct stat st;
  bool exists = false;
  {
    Fd fd(os::Sys().open(path.c_str(), O_RDONLY | O_CLOEXEC, 0));
    if (fd.get() < 0 && errno != ENOENT) return ErrorOf(errno);
    if (fd.get() >= 0) {
      // A file that cannot be read whole is never replaced: its other lines
      // would be lost.
      if (os::Sys().fstat(fd.get(), &st) != 0) return ReadErrorOf(errno);
      if (os::Status status = os::ReadToEnd(fd.get(), &text); !status.ok()) return ReadErrorOf(status.error());
      exists = true;
    }
  }
  Document doc = Parse(text);
  if (!edit(&doc)) return ERROR_SUCCESS;

  if (exists) {
    // A read-only file stays as it is, even for a writer whose rights would
    // let it replace the file.
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return ERROR_ACCESS_DENIED;
    if (os::Sys().faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return ErrorOf(errno);
  }
  return Replace(dir, path, name, Format(doc), exists ? &st : nullptr);
}

}  // namespace profile
