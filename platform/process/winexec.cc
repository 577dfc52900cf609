#include "platform/process/winexec.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/base/ascii.h"
#include "platform/base/os.h"
#include "platform/services/spawn.h"
#include "platform/station/station.h"

extern char** environ;

namespace process {

namespace {

// WinExec's value for a program that was started: any number above 31.
constexpr UINT kStarted = 33;

enum class Found { kNone, kDenied, kProgram };

// Whether path is a program this process may start.
Found Probe(const std::string& path) {
  struct stat st;
  if (os::Sys().stat(path.c_str(), &st) != 0) return Found::kNone;
  if (!S_ISREG(st.st_mode) || os::Sys().faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) != 0) {
    return Found::kDenied;
  }
  return Found::kProgram;
}

// The names a program is looked for under: as written, and without ".exe".
std::vector<std::string> Spellings(const std::string& name) {
  std::vector<std::string> names{name};
  constexpr std::string_view kExe = ".exe";
  std::size_t slash = name.rfind('/');
  std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  if (name.size() > base + kExe.size() && ascii::EqualNoCase(std::string_view(name).substr(name.size() - 4), kExe)) {
    names.push_back(name.substr(0, name.size() - kExe.size()));
  }
  return names;
}

std::string OwnDirectory() {
  char buffer[4096];
  ssize_t n = os::Sys().readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  std::string path(buffer, static_cast<std::size_t>(n));
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::vector<std::string> SearchDirectories() {
  std::vector<std::string> dirs{station::SystemDir(), station::WindowsDir()};
  if (std::string own = OwnDirectory(); !own.empty()) dirs.push_back(own);
  if (const char* path = std::getenv("PATH")) {
    std::string list = path;
    std::size_t start = 0;
    for (;;) {
      std::size_t colon = list.find(':', start);
      std::string dir = list.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
      // An empty entry would mean the current directory: not searched.
      if (!dir.empty()) dirs.push_back(dir);
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
  }
  return dirs;
}

UINT FromExecError(int err) {
  switch (err) {
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY:
      return ERROR_ACCESS_DENIED;
    case ENOEXEC:
    case EINVAL:
    case ELIBBAD:
      return ERROR_BAD_FORMAT;
    default:  // no memory, too many processes or files, arguments too long
      return 0;
  }
}

std::vector<std::string> StationEnvironment() {
  std::vector<std::string> env;
  const std::string root = "SENTRAVO_ROOT=" + station::Root();
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (std::strncmp(*e, "SENTRAVO_ROOT=", 14) != 0) env.emplace_back(*e);
  }
  env.push_back(root);
  return env;
}

}  // namespace

DWORD FindProgram(const std::string& name, std::string* path) {
  if (name.empty()) return ERROR_FILE_NOT_FOUND;
  bool denied = false;
  if (name.find('/') != std::string::npos) {
    for (const std::string& candidate : Spellings(name)) {
      Found found = Probe(candidate);
      if (found == Found::kProgram) {
        *path = candidate;
        return ERROR_SUCCESS;
      }
      denied = denied || found == Found::kDenied;
    }
    if (denied) return ERROR_ACCESS_DENIED;
    std::string dir = name.substr(0, name.rfind('/') + 1);
    struct stat st;
    return os::Sys().stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
  }
  for (const std::string& dir : SearchDirectories()) {
    for (const std::string& candidate : Spellings(name)) {
      std::string full = station::JoinPath(dir, candidate);
      Found found = Probe(full);
      if (found == Found::kProgram) {
        *path = full;
        return ERROR_SUCCESS;
      }
      denied = denied || found == Found::kDenied;
    }
  }
  return denied ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
}

namespace {

// Starts the command line; *pid gets the program's process when started.
UINT Start(LPCSTR command_line, pid_t* pid) {
  std::vector<std::string> args = process::SplitCommandLine(command_line ? command_line : "");
  if (args.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return ERROR_FILE_NOT_FOUND;
  }
  services::internal::SpawnRequest request;
  DWORD found = process::FindProgram(args[0], &request.argv.emplace_back());
  if (found != ERROR_SUCCESS) {
    SetLastError(found);
    return found;
  }
  // The program's first argument is the path it was found under.
  request.argv.insert(request.argv.end(), args.begin() + 1, args.end());
  request.environment = process::StationEnvironment();
  int exec_error = 0;
  DWORD started = services::internal::SpawnDetached(request, pid, &exec_error);
  if (started == ERROR_SUCCESS) {
    SetLastError(ERROR_SUCCESS);
    return process::kStarted;
  }
  UINT result = exec_error != 0 ? process::FromExecError(exec_error) : 0;
  SetLastError(result != 0 ? result : started);
  return result;
}

// Whether the process ended within timeout_ms. The program is not our child
// (it was started detached), so its end is watched through a process
// descriptor; a process already gone when the descriptor is asked for has
// ended.
bool WaitForEnd(pid_t pid, DWORD timeout_ms) {
  os::UniqueFd watch(os::Sys().pidfd_open(pid, 0));
  if (!watch) return errno == ESRCH;
  const std::int64_t deadline = static_cast<std::int64_t>(os::MonotonicMs()) + timeout_ms;
  for (;;) {
    std::int64_t left = deadline - static_cast<std::int64_t>(os::MonotonicMs());
    if (left < 0) left = 0;
    pollfd entry{watch.get(), POLLIN, 0};
    int ready = os::Sys().poll(&entry, 1, static_cast<int>(left));
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

}  // namespace
}  // namespace process

UINT WinExec(LPCSTR command_line, UINT /*show*/) {
  pid_t pid = -1;
  return process::Start(command_line, &pid);
}

namespace process {

UINT WinExecAndWait(LPCSTR command_line, UINT /*show*/, DWORD timeout_ms, bool* ended) {
  pid_t pid = -1;
  UINT result = Start(command_line, &pid);
  const DWORD error = GetLastError();
  bool done = result <= 31 || WaitForEnd(pid, timeout_ms);
  if (ended != nullptr) *ended = done;
  SetLastError(error);
  return result;
}

}  // namespace process
