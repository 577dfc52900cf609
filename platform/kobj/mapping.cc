// Shared memory: a file in the run directory (named) or a memfd (unnamed),
// mapped MAP_SHARED. Every holder of a named one keeps a shared flock on its
// own open file; views share their mapping object, so the flock and the file
// last until the handle is closed and every view is unmapped.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "platform/base/os.h"
#include "platform/kobj/kobj.h"
#include "platform/kobj/names.h"

namespace kobj::internal {
namespace {

class Mapping final : public KernelObject {
 public:
  // access: FILE_MAP_READ, or FILE_MAP_READ | FILE_MAP_WRITE.
  Mapping(UniqueFd fd, std::uint64_t size, DWORD access, ObjectPath where, dev_t dev, ino_t ino)
      : fd_(std::move(fd)), size_(size), access_(access), where_(std::move(where)), dev_(dev), ino_(ino) {}

  ~Mapping() override {
    fd_.reset();
    if (!where_.path.empty()) RemoveIfUnheld(where_.dir, where_.path, dev_, ino_);
  }

  int fd() const { return fd_.get(); }
  std::uint64_t size() const { return size_; }
  DWORD access() const { return access_; }

 private:
  UniqueFd fd_;
  const std::uint64_t size_;
  const DWORD access_;
  const ObjectPath where_;  // empty path: unnamed
  const dev_t dev_;
  const ino_t ino_;
};

struct View {
  std::shared_ptr<Mapping> mapping;
  std::size_t length = 0;
};

struct ViewTable {
  std::mutex mutex;
  std::map<std::uintptr_t, View> views;  // guarded by mutex; by base address
};

ViewTable& Views() {
  static auto* table = new ViewTable;
  return *table;
}

std::nullptr_t Fail(DWORD error) {
  SetLastError(error);
  return nullptr;
}

std::nullptr_t FailFromErrno() { return Fail(ErrorFromErrno(errno)); }

// Gives the file its size as committed storage, so that a full disk is
// reported here rather than as SIGBUS on a later write; where the file
// system cannot reserve, the size alone (the pages read as zero).
bool Commit(int fd, std::uint64_t size) {
  auto length = static_cast<off_t>(size);
  if (RetryOnEintr([&] { return os::Sys().fallocate(fd, 0, 0, length); }) == 0) return true;
  if (errno != EOPNOTSUPP) return false;
  return RetryOnEintr([&] { return os::Sys().ftruncate(fd, length); }) == 0;
}

struct OpenedFile {
  UniqueFd fd;
  struct stat st {};
  bool existed = false;
};

bool CreateFile(const std::string& path, std::uint64_t size, OpenedFile* out) {
  UniqueFd fd(RetryOnEintr(
      [&] { return os::Sys().open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600); }));
  if (!fd.valid()) {
    SetLastError(ErrorFromErrno(errno));
    return false;
  }
  bool ok = RetryOnEintr([&] { return os::Sys().flock(fd.get(), LOCK_SH | LOCK_NB); }) == 0 && Commit(fd.get(), size) &&
            os::Sys().fstat(fd.get(), &out->st) == 0;
  if (!ok) {
    SetLastError(ErrorFromErrno(errno));
    fd.reset();
    os::Sys().unlink(path.c_str());
    return false;
  }
  out->fd = std::move(fd);
  return true;
}

// Opens the live mapping of that name, or (create) makes it when there is
// none. False with the last error set. The Mapping is built by the caller
// after the name lock is let go, since its destructor takes the lock.
bool OpenNamedFile(const ObjectPath& where, bool create, bool writable, std::uint64_t size, OpenedFile* out) {
  NameLock lock(where.dir);
  if (!lock.ok()) return false;
  LiveObject live;
  if (!OpenLive(where.path, ObjectKind::kMapping, writable, &live)) return false;
  switch (live.kind) {
    case ObjectKind::kMapping:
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
      return CreateFile(where.path, size, out);
    case ObjectKind::kEvent:
    case ObjectKind::kOther:
      break;
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return false;
}

HANDLE NewNamedMapping(const ObjectPath& where, OpenedFile opened, DWORD access) {
  auto size = static_cast<std::uint64_t>(opened.st.st_size);
  auto mapping =
      std::make_shared<Mapping>(std::move(opened.fd), size, access, where, opened.st.st_dev, opened.st.st_ino);
  return RegisterHandle(std::move(mapping));
}

}  // namespace
}  // namespace kobj::internal

HANDLE CreateFileMappingA(HANDLE file, SECURITY_ATTRIBUTES* /*sa*/, DWORD protect, DWORD size_high, DWORD size_low,
                          LPCSTR name) {
  using namespace kobj::internal;
  // The station has no file handles to map: only memory backed by the
  // paging file is offered.
  if (file != INVALID_HANDLE_VALUE) return Fail(ERROR_NOT_SUPPORTED);
  DWORD access = 0;
  switch (protect) {
    case PAGE_READONLY:
      access = FILE_MAP_READ;
      break;
    case PAGE_READWRITE:
      access = FILE_MAP_READ | FILE_MAP_WRITE;
      break;
    default:
      return Fail(ERROR_INVALID_PARAMETER);
  }
  std::uint64_t size = (static_cast<std::uint64_t>(size_high) << 32) | size_low;
  if (size == 0 || size > static_cast<std::uint64_t>(INT64_MAX)) return Fail(ERROR_INVALID_PARAMETER);

  if (name != nullptr && *name != '\0') {
    ObjectPath where;
    OpenedFile opened;
    if (!ResolveName(name, &where) || !OpenNamedFile(where, true, true, size, &opened)) return nullptr;
    bool existed = opened.existed;
    HANDLE handle = NewNamedMapping(where, std::move(opened), access);
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
  }

  UniqueFd fd(os::Sys().memfd_create("sentravo-mapping", MFD_CLOEXEC));
  if (!fd.valid() || !Commit(fd.get(), size)) return FailFromErrno();
  auto mapping = std::make_shared<Mapping>(std::move(fd), size, access, ObjectPath{}, 0, 0);
  HANDLE handle = kobj::RegisterHandle(std::move(mapping));
  SetLastError(ERROR_SUCCESS);
  return handle;
}

HANDLE OpenFileMappingA(DWORD access, BOOL /*inherit*/, LPCSTR name) {
  using namespace kobj::internal;
  if (name == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  DWORD handle_access = 0;
  if ((access & FILE_MAP_WRITE) != 0) {
    handle_access = FILE_MAP_READ | FILE_MAP_WRITE;
  } else if ((access & FILE_MAP_READ) != 0) {
    handle_access = FILE_MAP_READ;
  } else {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  ObjectPath where;
  OpenedFile opened;
  bool writable = (handle_access & FILE_MAP_WRITE) != 0;
  if (!ResolveName(name, &where) || !OpenNamedFile(where, false, writable, 0, &opened)) return nullptr;
  return NewNamedMapping(where, std::move(opened), handle_access);
}

void* MapViewOfFile(HANDLE handle, DWORD access, DWORD offset_high, DWORD offset_low, std::size_t bytes) {
  using namespace kobj::internal;
  auto mapping = kobj::LookupHandleAs<Mapping>(handle);
  if (!mapping) return nullptr;
  bool want_write = (access & FILE_MAP_WRITE) != 0;
  if (!want_write && (access & FILE_MAP_READ) == 0) return Fail(ERROR_INVALID_PARAMETER);
  if (want_write && (mapping->access() & FILE_MAP_WRITE) == 0) return Fail(ERROR_ACCESS_DENIED);

  std::uint64_t offset = (static_cast<std::uint64_t>(offset_high) << 32) | offset_low;
  if (offset % kAllocationGranularity != 0) return Fail(ERROR_MAPPED_ALIGNMENT);
  // A view reaching past the end is refused as the original refuses it.
  std::uint64_t size = mapping->size();
  if (offset >= size) return Fail(ERROR_ACCESS_DENIED);
  std::uint64_t length = bytes == 0 ? size - offset : bytes;
  if (length > size - offset) return Fail(ERROR_ACCESS_DENIED);

  int protection = want_write ? PROT_READ | PROT_WRITE : PROT_READ;
  void* view = os::Sys().mmap(nullptr, static_cast<std::size_t>(length), protection, MAP_SHARED, mapping->fd(),
                              static_cast<off_t>(offset));
  if (view == MAP_FAILED) return FailFromErrno();
  ViewTable& table = Views();
  std::lock_guard<std::mutex> lock(table.mutex);
  table.views[reinterpret_cast<std::uintptr_t>(view)] = View{std::move(mapping), static_cast<std::size_t>(length)};
  return view;
}

BOOL UnmapViewOfFile(const void* address) {
  using namespace kobj::internal;
  // Taken out of the table first; the mapping it holds goes at the end of
  // this call, outside the table's lock (its destructor takes the name lock).
  View view;
  {
    ViewTable& table = Views();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto it = table.views.find(reinterpret_cast<std::uintptr_t>(address));
    if (it == table.views.end()) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return FALSE;
    }
    view = std::move(it->second);
    table.views.erase(it);
  }
  if (os::Sys().munmap(const_cast<void*>(address), view.length) != 0) {
    FailFromErrno();
    return FALSE;
  }
  return TRUE;
}
