/*
 * Maps the station's system directories onto paths under one root directory and creates them when
 * they are needed. Root reads the environment on every call, and each directory function builds on
 * it through EnsureDir. The Windows-shaped calls at the end copy those paths into caller buffers,
 * following the Win32 sizing convention.
 */
#include "platform/station/station.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/base/os.h"

namespace station {
namespace {

// Always returns the path with '/' appended, whether or not the directory could be made. *status
// stays ok when the directory exists or was created.
std::string EnsureDir(const std::string& path, unsigned mode, os::Status* status) {
  os::Status made;
  if (!MakeDirs(path, mode)) made = os::Status::FromErrno("create " + path);
  if (status != nullptr) *status = std::move(made);
  return path + "/";
}

}  // namespace

std::string Root() {
  const char* env = std::getenv("SENTRAVO_ROOT");
  std::string root = (env != nullptr && *env != '\0') ? env : kDefaultStationRoot;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

bool MakeDirs(const std::string& path, unsigned mode) {
  if (path.empty()) {
    errno = ENOENT;
    return false;
  }
  struct stat st;
  if (os::Sys().stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    errno = ENOTDIR;
    return false;
  }
  auto slash = path.find_last_of('/');
  // The check slash > 0 keeps "/a" from recursing into an empty path, and a path with no slash is
  // made directly. Parents always get mode 0755; only the last component gets the given mode.
  if (slash != std::string::npos && slash > 0) {
    if (!MakeDirs(path.substr(0, slash), 0755)) return false;
  }
  // EEXIST is accepted because another process may create the directory between the stat and the
  // mkdir.
  if (os::Sys().mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return false;
  return true;
}

std::string WindowsDir(os::Status* status) { return EnsureDir(Root() + "/Windows", 0755, status); }
std::string SystemDir(os::Status* status) { return EnsureDir(Root() + "/Windows/System32", 0755, status); }
std::string TempDir(os::Status* status) { return EnsureDir(Root() + "/Temp", 0700, status); }
std::string RunDir(os::Status* status) { return EnsureDir(Root() + "/run", 0700, status); }
std::string EtcDir(os::Status* status) { return EnsureDir(Root() + "/Windows/System32/drivers/etc", 0755, status); }

std::string RegistryFile() {
  std::string root = Root();
  MakeDirs(root, 0755);
  return root + "/registry.reg";
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

}  // namespace station

namespace {

// The directory's text, or 0 with the last error set when it cannot be made.
UINT CopyOut(const std::string& text, const os::Status& status, char* buffer, UINT size) {
  if (!status.ok()) {
    status.SetLastErrorFromIt();
    return 0;
  }
  // A null buffer only asks for the size. For a 25-character directory, size 25 copies nothing and
  // returns 26; size 26 copies the text and returns 25.
  if (buffer == nullptr || text.size() + 1 > size) return static_cast<UINT>(text.size() + 1);
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return static_cast<UINT>(text.size());
}

// The Windows and system directories are given without a trailing separator.
std::string NoTrailingSlash(std::string path) {
  // Removes the single '/' that EnsureDir appends; GetTempPathA below keeps it.
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

UINT GetWindowsDirectoryA(char* buffer, UINT size) {
  os::Status status;
  std::string dir = NoTrailingSlash(station::WindowsDir(&status));
  return CopyOut(dir, status, buffer, size);
}

UINT GetSystemDirectoryA(char* buffer, UINT size) {
  os::Status status;
  std::string dir = NoTrailingSlash(station::SystemDir(&status));
  return CopyOut(dir, status, buffer, size);
}

DWORD GetTempPathA(DWORD size, char* buffer) {
  os::Status status;
  std::string dir = station::TempDir(&status);
  return CopyOut(dir, status, buffer, size);
}
