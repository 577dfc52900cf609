// snmpsvc: the station's SNMP service: the service "SNMP" when the service
// layer starts it (`net start SNMP`; the stop control stops it), otherwise in
// the foreground until SIGTERM or SIGINT. It says on standard output when it
// runs, and on standard error why it could not start.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "platform/base/os.h"
#include "platform/base/thread_annotations.h"
#include "platform/base/usage.h"
#include "platform/services/service_host.h"
#include "platform/snmpsvc/snmp_service.h"
#include "program_usage.h"

namespace {

// The directory of this program, where agents registered by a relative path
// are looked for.
std::string ProgramDir() {
  char path[4096];
  ssize_t n = os::Sys().readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  std::string text(path, static_cast<std::size_t>(n));
  return text.substr(0, text.rfind('/') + 1);
}

snmpsvc::SystemIdentity Identity() {
  return {"Sentravo alert-management station: SNMP service", SENTRAVO_SYSTEM_OBJECT_ID};
}

void SayRunning(const snmpsvc::SnmpService& service) {
  std::printf("snmpsvc: running with %zu extension agents, agent port %d\n", service.agent_count(),
              service.agent_port());
  std::fflush(stdout);
}

// As the service SNMP. The agents are unloaded when run ends, before the
// service reports that it stopped.
bool RunAsSnmpService(int* exit_code) {
  // Made by start, ended by run and stopped by stop, on the service layer's
  // threads.
  struct Running {
    sentravo::Mutex mutex;
    std::unique_ptr<snmpsvc::SnmpService> service GUARDED_BY(mutex);
  } running;
  services::ServiceProgram program;
  program.start = [&](std::string* error) {
    auto made = std::make_unique<snmpsvc::SnmpService>(Identity());
    if (!made->Start(ProgramDir())) {
      *error = made->error();
      return false;
    }
    SayRunning(*made);
    sentravo::MutexLock lock(running.mutex);
    running.service = std::move(made);
    return true;
  };
  program.run = [&] {
    snmpsvc::SnmpService* service;
    {
      sentravo::MutexLock lock(running.mutex);
      service = running.service.get();
    }
    // Only run itself ends the service, so it stays while it runs.
    int result = service->Run();
    sentravo::MutexLock lock(running.mutex);
    running.service.reset();
    return result;
  };
  program.stop = [&] {
    sentravo::MutexLock lock(running.mutex);
    if (running.service != nullptr) running.service->Stop();
  };
  return services::RunAsService("SNMP", &program, exit_code);
}

}  // namespace

int main(int argc, char** argv) {
  if (int code = usage::HandleHelp(argc, argv, program_usage::kUsage); code >= 0) return code;
  if (argc > 1) {
    std::fputs(program_usage::kSynopsis, stderr);
    return 2;
  }
  // Blocked in every thread (the agents' too); one thread takes them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  int exit_code = 0;
  if (RunAsSnmpService(&exit_code)) return exit_code;

  snmpsvc::SnmpService service(Identity());
  if (!service.Start(ProgramDir())) {
    std::fprintf(stderr, "snmpsvc: %s\n", service.error().c_str());
    return 1;
  }
  // Whoever started it (a person, a supervisor, a test) learns that it runs.
  SayRunning(service);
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
