// snmpsvc: the station's SNMP service in the foreground. SIGTERM or SIGINT
// stops it. It says on standard output when it runs, and on standard error
// why it could not start.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "platform/snmpsvc/snmp_service.h"

namespace {

// The directory of this program, where agents registered by a relative path
// are looked for.
std::string ProgramDir() {
  char path[4096];
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  std::string text(path, static_cast<std::size_t>(n));
  return text.substr(0, text.rfind('/') + 1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    std::fprintf(stderr, "usage: %s\n  Runs the station's SNMP service in the foreground until SIGTERM.\n", argv[0]);
    return 2;
  }
  // Blocked in every thread (the agents' too); one thread takes them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  snmpsvc::SnmpService service;
  if (!service.Start(ProgramDir())) {
    std::fprintf(stderr, "snmpsvc: %s\n", service.error().c_str());
    return 1;
  }
  // Whoever started it (a person, a supervisor, a test) learns that it runs.
  std::printf("snmpsvc: running with %zu extension agents\n", service.agent_count());
  std::fflush(stdout);
  std::thread watcher([&] {
    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    service.Stop();
  });
  int code = service.Run();
  // Wakes the watcher when Run ended by itself.
  pthread_kill(watcher.native_handle(), SIGTERM);
  watcher.join();
  return code;
}
