// ovspmd: the station's process manager (manager.h). ovstart starts it in
// the background when it is not running; started by hand it runs in the
// foreground until `ovstop` (with no name), SIGTERM or SIGINT, which stop
// every process it runs first.
//
//   ovspmd [--notify-fd N] [--init-timeout-ms MS] [--stop-timeout-ms MS]
//
// --notify-fd: once the socket is served, "ready" and a line end are
//   written to descriptor N, or the reason it cannot start, and N is closed
//   (ovstart waits for this).
// --init-timeout-ms: how long a process may take to answer OVsInitComplete
//   (30000).
// --stop-timeout-ms: how long a stop waits after command 6 or 7 before
//   SIGTERM, and after SIGTERM before SIGKILL (10000 and 5000).
// Under a supervisor that names its socket in NOTIFY_SOCKET (a systemd unit
// of Type=notify), "READY=1" goes there once the socket is served, so that
// the unit's `ovstart` finds the manager.
// It logs to <Temp>/ovspmd.log.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/base/os.h"
#include "platform/base/usage.h"
#include "platform/console/spm/manager.h"
#include "platform/log/log_file.h"
#include "platform/services/supervisor.h"
#include "platform/station/station.h"
#include "program_usage.h"

namespace {

int Usage() {
  std::fputs(program_usage::kSynopsis, stderr);
  return 2;
}

bool ParseInt(const char* text, long low, long high, int* value) {
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < low || v > high) return false;
  *value = static_cast<int>(v);
  return true;
}

void Notify(int fd, const std::string& text) {
  if (fd < 0) return;
  std::string line = text + "\n";
  (void)!os::Sys().write(fd, line.data(), line.size());
  os::Sys().close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (int code = usage::HandleHelp(argc, argv, program_usage::kUsage); code >= 0) return code;
  spm::ManagerOptions options;
  int notify_fd = -1;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 >= argc) return Usage();
    if (arg == "--notify-fd") {
      if (!ParseInt(argv[++i], 0, 1 << 20, &notify_fd)) return Usage();
    } else if (arg == "--init-timeout-ms") {
      if (!ParseInt(argv[++i], 1, 3600000, &options.init_timeout_ms)) return Usage();
    } else if (arg == "--stop-timeout-ms") {
      int ms = 0;
      if (!ParseInt(argv[++i], 1, 3600000, &ms)) return Usage();
      options.stop_command_ms = ms;
      options.stop_term_ms = ms;
    } else {
      return Usage();
    }
  }
  if (notify_fd >= 0) os::Sys().fcntl(notify_fd, F_SETFD, FD_CLOEXEC);
  const std::string supervisor = services::TakeSupervisorSocket();

  sentravo::LogFile log;
  log.Open(station::TempDir(), "ovspmd.log");
  sentravo::SetPlatformLog(&log);
  spm::ProcessManager manager(options, &log);
  std::string error;
  if (!manager.Start(&error)) {
    std::fprintf(stderr, "ovspmd : %s\n", error.c_str());
    log.WriteLine("ovspmd : cannot start: %s", error.c_str());
    Notify(notify_fd, "ovspmd: " + error);
    sentravo::SetPlatformLog(nullptr);
    return 1;
  }
  Notify(notify_fd, "ready");
  if (!supervisor.empty()) services::NotifySupervisor(supervisor, "READY=1");
  int result = manager.Run();
  sentravo::SetPlatformLog(nullptr);
  log.Close();
  return result;
}
