// Events: a FIFO (named) or a pipe (unnamed) whose content is the state.
// The pipe holding one or more bytes is "signalled". Set writes a byte only
// when the pipe is empty; a wait on an auto-reset event takes every byte in
// one read. Two setters may both see an empty pipe and both write, but the
// single read takes both bytes, so the event stays a flag and never counts.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <memory>

#include "platform/base/os.h"
#include "platform/kobj/kobj.h"
#include "platform/kobj/names.h"

namespace kobj::internal {
namespace {

// The owner-execute bit of the FIFO marks a manual-reset event, so that every
// process opening it by name learns its kind from the one file.
constexpr mode_t kAutoResetMode = 0600;
constexpr mode_t kManualResetMode = 0700;

class Event final : public WaitableObject {
 public:
  // write_fd is invalid for a FIFO, whose read_fd is open for both.
  Event(UniqueFd read_fd, UniqueFd write_fd, bool manual_reset, DWORD access, ObjectPath where, dev_t dev, ino_t ino)
      : read_fd_(std::move(read_fd)),
        write_fd_(std::move(write_fd)),
        manual_reset_(manual_reset),
        access_(access),
        where_(std::move(where)),
        dev_(dev),
        ino_(ino) {}

  ~Event() override {
    read_fd_.reset();
    write_fd_.reset();
    if (!where_.path.empty()) RemoveIfUnheld(where_.dir, where_.path, dev_, ino_);
  }

  int PollFd() const override { return read_fd_.get(); }
  bool MayWait() const override { return (access_ & SYNCHRONIZE) != 0; }
  DWORD access() const { return access_; }

  // The calls below return false with errno set when the system fails.
  bool Set() {
    int pending = 0;
    if (os::Sys().pending_bytes(read_fd_.get(), &pending) != 0) return false;
    if (pending > 0) return true;
    const char byte = 1;
    ssize_t n = RetryOnEintr([&] { return os::Sys().write(WriteFd(), &byte, 1); });
    if (n == 1) return true;
    // A full pipe is signalled beyond doubt.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n == 0) errno = EIO;
    return false;
  }

  bool Reset() {
    bool taken = false;
    return Drain(&taken);
  }

  // An auto-reset event that satisfies a wait is no longer signalled.
  bool TryWait(bool* satisfied) override {
    if (!manual_reset_) return Drain(satisfied);
    int pending = 0;
    if (os::Sys().pending_bytes(read_fd_.get(), &pending) != 0) return false;
    *satisfied = pending > 0;
    return true;
  }

 private:
  int WriteFd() const { return write_fd_.valid() ? write_fd_.get() : read_fd_.get(); }

  bool Drain(bool* taken) {
    *taken = false;
    char buffer[256];
    for (;;) {
      ssize_t n = RetryOnEintr([&] { return os::Sys().read(read_fd_.get(), buffer, sizeof buffer); });
      if (n > 0) {
        *taken = true;
        // More than a buffer's worth takes more than one racing setter per
        // signal; read on rather than leave a stale signal behind.
        if (static_cast<std::size_t>(n) == sizeof buffer) continue;
        return true;
      }
      // 0 (no writer) cannot happen: this holder is a writer itself.
      if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) return true;
      return false;
    }
  }

  UniqueFd read_fd_;
  UniqueFd write_fd_;
  const bool manual_reset_;
  const DWORD access_;
  const ObjectPath where_;  // empty path: unnamed
  const dev_t dev_;
  const ino_t ino_;
};

std::nullptr_t FailFromErrno() {
  SetLastError(ErrorFromErrno(errno));
  return nullptr;
}

// The state of a named event just opened or created, read under the name
// lock; the Event itself is built after the lock is let go, since its
// destructor takes the lock.
struct OpenedFifo {
  UniqueFd fd;
  struct stat st {};
  bool existed = false;
};

bool MakeFifo(const std::string& path, bool manual_reset, bool initial_state, OpenedFifo* out) {
  if (os::Sys().mkfifo(path.c_str(), kAutoResetMode) != 0) {
    SetLastError(ErrorFromErrno(errno));
    return false;
  }
  UniqueFd fd(
      RetryOnEintr([&] { return os::Sys().open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW, 0); }));
  const char byte = 1;
  // fchmod sets the kind bit whatever the umask took away.
  bool ok = fd.valid() && os::Sys().fchmod(fd.get(), manual_reset ? kManualResetMode : kAutoResetMode) == 0 &&
            os::Sys().fstat(fd.get(), &out->st) == 0 &&
            (!initial_state || RetryOnEintr([&] { return os::Sys().write(fd.get(), &byte, 1); }) == 1);
  if (!ok) {
    SetLastError(ErrorFromErrno(errno == 0 ? EIO : errno));
    fd.reset();
    os::Sys().unlink(path.c_str());
    return false;
  }
  out->fd = std::move(fd);
  return true;
}

// Opens the live event of that name, or (create) makes it when there is
// none. False with the last error set.
bool OpenNamedFifo(const ObjectPath& where, bool create, bool manual_reset, bool initial_state, OpenedFifo* out) {
  NameLock lock(where.dir);
  if (!lock.ok()) return false;
  LiveObject live;
  if (!OpenLive(where.path, ObjectKind::kEvent, true, &live)) return false;
  switch (live.kind) {
    case ObjectKind::kEvent:
      if (os::Sys().fstat(live.fd.get(), &out->st) != 0) {
        SetLastError(ErrorFromErrno(errno));
        return false;
      }
      out->fd = std::move(live.fd);
      out->existed = true;
      return true;
    case ObjectKind::kNone:
      if (!create) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
      }
      return MakeFifo(where.path, manual_reset, initial_state, out);
    case ObjectKind::kMapping:
    case ObjectKind::kOther:
      break;
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return false;
}

HANDLE NewNamedEvent(const ObjectPath& where, OpenedFifo opened, DWORD access) {
  bool manual_reset = (opened.st.st_mode & S_IXUSR) != 0;
  auto event = std::make_shared<Event>(std::move(opened.fd), UniqueFd(), manual_reset, access, where, opened.st.st_dev,
                                       opened.st.st_ino);
  return RegisterHandle(std::move(event));
}

std::shared_ptr<Event> EventWithAccess(HANDLE handle, DWORD needed) {
  auto event = LookupHandleAs<Event>(handle);
  if (event && (event->access() & needed) != needed) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return event;
}

}  // namespace
}  // namespace kobj::internal

using kobj::internal::Event;

HANDLE CreateEventA(SECURITY_ATTRIBUTES* /*sa*/, BOOL manual_reset, BOOL initial_state, LPCSTR name) {
  using namespace kobj::internal;
  if (name != nullptr && *name != '\0') {
    ObjectPath where;
    OpenedFifo opened;
    if (!ResolveName(name, &where) ||
        !OpenNamedFifo(where, true, manual_reset != FALSE, initial_state != FALSE, &opened)) {
      return nullptr;
    }
    bool existed = opened.existed;
    HANDLE handle = NewNamedEvent(where, std::move(opened), EVENT_ALL_ACCESS);
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
  }

  int fds[2];
  if (os::Sys().pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return FailFromErrno();
  auto event = std::make_shared<Event>(UniqueFd(fds[0]), UniqueFd(fds[1]), manual_reset != FALSE, EVENT_ALL_ACCESS,
                                       ObjectPath{}, 0, 0);
  if (initial_state && !event->Set()) return FailFromErrno();
  HANDLE handle = kobj::RegisterHandle(std::move(event));
  SetLastError(ERROR_SUCCESS);
  return handle;
}

HANDLE OpenEventA(DWORD access, BOOL /*inherit*/, LPCSTR name) {
  using namespace kobj::internal;
  if (name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  ObjectPath where;
  OpenedFifo opened;
  if (!ResolveName(name, &where) || !OpenNamedFifo(where, false, false, false, &opened)) return nullptr;
  return NewNamedEvent(where, std::move(opened), access);
}

BOOL SetEvent(HANDLE handle) {
  auto event = kobj::internal::EventWithAccess(handle, EVENT_MODIFY_STATE);
  if (!event) return FALSE;
  if (!event->Set()) {
    kobj::internal::FailFromErrno();
    return FALSE;
  }
  return TRUE;
}

BOOL ResetEvent(HANDLE handle) {
  auto event = kobj::internal::EventWithAccess(handle, EVENT_MODIFY_STATE);
  if (!event) return FALSE;
  if (!event->Reset()) {
    kobj::internal::FailFromErrno();
    return FALSE;
  }
  return TRUE;
}

int GetEventPollFd(HANDLE handle) {
  auto event = kobj::internal::EventWithAccess(handle, SYNCHRONIZE);
  return event ? event->PollFd() : -1;
}
