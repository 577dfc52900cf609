// ovtrapd: the console's event daemon (daemon.h). The process manager starts
// and stops it; started by hand it runs in the foreground until SIGTERM or
// SIGINT.
//
//   ovtrapd [--keep N] [--queue N]
//
// --keep: events kept in the console's database (10000); --queue: events that
// may wait for one session (4096). Once the event socket is bound, one line
// "ovtrapd: serving <socket>" goes to standard output. Diagnostics go to
// ovtrapd.log in the station's temporary directory.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/base/usage.h"
#include "platform/console/console_paths.h"
#include "platform/console/events/daemon.h"
#include "platform/console/spm/ovspm.h"
#include "platform/log/log_file.h"
#include "platform/station/station.h"
#include "program_usage.h"

namespace {

int Usage() {
  std::fputs(program_usage::kSynopsis, stderr);
  return 2;
}

bool ParseCount(const char* text, long long max, long long* value) {
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < 1 || v > max) return false;
  *value = v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (int code = usage::HandleHelp(argc, argv, program_usage::kUsage); code >= 0) return code;
  console::events::DaemonOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    long long value = 0;
    if (arg == "--keep" && i + 1 < argc && ParseCount(argv[i + 1], 100000000, &value)) {
      options.keep = value;
      ++i;
    } else if (arg == "--queue" && i + 1 < argc && ParseCount(argv[i + 1], 1000000, &value)) {
      options.session_queue = static_cast<std::size_t>(value);
      ++i;
    } else {
      return Usage();
    }
  }

  // Signals are taken by one thread that stops the daemon; blocked before any
  // other thread exists.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  sentravo::LogFile log;
  log.Open(station::TempDir(), "ovtrapd.log");
  sentravo::SetPlatformLog(&log);

  int manager_fd = -1;
  if (OVsInit(&manager_fd) < 0) {
    log.WriteLine("ovtrapd : OVsInit failed");
    std::fprintf(stderr, "ovtrapd: cannot link to the process manager\n");
    return 1;
  }
  console::events::EventDaemon daemon(options, &log);
  std::string error;
  if (!daemon.Start(&error)) {
    log.WriteLine("ovtrapd : cannot start: %s", error.c_str());
    std::fprintf(stderr, "ovtrapd: %s\n", error.c_str());
    OVsInitComplete(kOVsInitFailed, error.c_str());
    return 1;
  }
  OVsInitComplete(kOVsInitReady, "Initialization Complete.");
  log.WriteLine("ovtrapd : serving %s", console::EventSocket().c_str());
  std::printf("ovtrapd: serving %s\n", console::EventSocket().c_str());
  std::fflush(stdout);

  std::thread signals([&daemon, &stop_signals] {
    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    daemon.Stop();
  });
  int exit_code = 0;
  int result = daemon.Run(manager_fd, [&] {
    int command = 0;
    if (OVsReceive(&command) < 0) {
      log.WriteLine("ovtrapd : OVsReceive failed");
      OVsDone("OVsReceive Failed");
      exit_code = 1;
      return false;
    }
    if (command == kOVsCommandStop) {
      OVsDone("Exiting at operator request");
      return false;
    }
    if (command == kOVsCommandDependencyFailed) {
      OVsDone("Dependency Failed... Exiting");
      exit_code = 1;
      return false;
    }
    return true;
  });
  // Wakes the signal thread if no signal came (the daemon ended by itself).
  pthread_kill(signals.native_handle(), SIGTERM);
  signals.join();
  log.WriteLine("ovtrapd : ended");
  sentravo::SetPlatformLog(nullptr);
  log.Close();
  return result != 0 ? result : exit_code;
}
