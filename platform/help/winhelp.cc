#include "platform/help/winhelp.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/base/os.h"
#include "platform/base/thread_annotations.h"
#include "platform/help/help_path.h"
#include "platform/process/winexec.h"
#include "platform/services/spawn.h"
#include "platform/station/station.h"

extern char** environ;

namespace {

constexpr const char* kViewerProgram = "winhlp32";

// The viewer this process started last. It is not our child (it was started
// detached), so it is known by its process ID and the time it started: a
// process ID taken over by another program after the viewer ended is never
// signalled.
struct Viewer {
  pid_t pid = -1;
  unsigned long long start_time = 0;
};

sentravo::Mutex viewer_mutex;
Viewer viewer GUARDED_BY(viewer_mutex);

// The start time of a process (clock ticks after boot, the 22nd field of
// its stat file); false when it is gone.
bool StartTime(pid_t pid, unsigned long long* start_time) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  os::UniqueFd fd(os::Sys().open(path.c_str(), O_RDONLY | O_CLOEXEC, 0));
  if (!fd) return false;
  char buffer[1024];
  const ssize_t n = os::RetryOnEintr([&] { return os::Sys().read(fd.get(), buffer, sizeof buffer - 1); });
  if (n <= 0) return false;
  buffer[n] = '\0';
  // The program's name (field 2) is in parentheses and may hold anything.
  const char* fields = std::strrchr(buffer, ')');
  if (fields == nullptr) return false;
  // Fields 3 to 21, then the start time.
  const char* p = fields + 1;
  for (int field = 3; field <= 21; ++field) {
    p = std::strchr(p + 1, ' ');
    if (p == nullptr) return false;
  }
  char* end = nullptr;
  errno = 0;
  *start_time = std::strtoull(p + 1, &end, 10);
  return errno == 0 && end != p + 1;
}

void EndViewer() REQUIRES(viewer_mutex) {
  unsigned long long start_time = 0;
  if (viewer.pid > 0 && StartTime(viewer.pid, &start_time) && start_time == viewer.start_time) {
    os::Sys().kill(viewer.pid, SIGTERM);
  }
  viewer = Viewer{};
}

std::vector<std::string> StationEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (std::strncmp(*e, "SENTRAVO_ROOT=", 14) != 0) env.emplace_back(*e);
  }
  env.push_back("SENTRAVO_ROOT=" + station::Root());
  return env;
}

BOOL Failed(DWORD error) {
  SetLastError(error);
  return FALSE;
}

}  // namespace

BOOL WinHelpA(HWND /*hwnd*/, LPCSTR help_file, UINT command, ULONG_PTR data) {
  std::vector<std::string> arguments;
  switch (command) {
    case HELP_QUIT: {
      sentravo::MutexLock lock(viewer_mutex);
      EndViewer();
      SetLastError(ERROR_SUCCESS);
      return TRUE;
    }
    case HELP_CONTEXT:
      if (data > 0xFFFFFFFFu) return Failed(ERROR_INVALID_PARAMETER);
      arguments = {"-n", std::to_string(data)};
      break;
    case HELP_CONTENTS:
    case HELP_FINDER:
      break;
    default:
      return Failed(ERROR_INVALID_PARAMETER);
  }
  if (help_file == nullptr || help_file[0] == '\0') return Failed(ERROR_INVALID_PARAMETER);
  const std::string path = help::HelpFilePath(help_file);
  struct stat st;
  if (os::Sys().stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return Failed(ERROR_FILE_NOT_FOUND);

  services::internal::SpawnRequest request;
  const DWORD found = process::FindProgram(kViewerProgram, &request.argv.emplace_back());
  if (found != ERROR_SUCCESS) return Failed(found);
  request.argv.insert(request.argv.end(), arguments.begin(), arguments.end());
  request.argv.push_back(path);
  request.environment = StationEnvironment();

  sentravo::MutexLock lock(viewer_mutex);
  // One help window per program, as the help of a window always had: the
  // viewer opened before gives way to the new one.
  EndViewer();
  pid_t pid = -1;
  const DWORD started = services::internal::SpawnDetached(request, &pid);
  if (started != ERROR_SUCCESS) return Failed(started);
  viewer.pid = pid;
  // A viewer that is gone already is not ended later.
  if (!StartTime(pid, &viewer.start_time)) viewer = Viewer{};
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
