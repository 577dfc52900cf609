// snmptrapsvc: the station's trap service, the service "SNMPTRAP" when the
// service layer starts it (`net start SNMPTRAP`; the stop control stops it),
// in the foreground until SIGTERM or SIGINT when started otherwise.
//
//   snmptrapsvc [--address A.B.C.D] [--queue N]
//
// --address binds the trap port to one address (all addresses otherwise);
// --queue sets how many datagrams may wait for one subscriber. The port is
// the station's "snmp-trap" port. Once the port and the subscription socket
// are bound, one line "listening on <address>:<port>" goes to standard output.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "platform/base/thread_annotations.h"
#include "platform/base/usage.h"
#include "platform/log/log_file.h"
#include "platform/services/service_host.h"
#include "platform/station/station.h"
#include "platform/trapsvc/service.h"
#include "program_usage.h"

namespace {

int Usage() {
  std::fputs(program_usage::kSynopsis, stderr);
  return 2;
}

void SayListening(const trapsvc::ServiceOptions& options, int port) {
  std::printf("listening on %s:%d\n", options.bind_address.empty() ? "0.0.0.0" : options.bind_address.c_str(), port);
  std::fflush(stdout);
}

// As the service SNMPTRAP. The service lives from start to the end of run,
// so the trap port is free again before the service reports that it stopped.
bool RunAsTrapService(const trapsvc::ServiceOptions& options, sentravo::LogFile* log, int* exit_code) {
  // Made by start, ended by run and stopped by stop, on the service layer's
  // threads.
  struct Running {
    sentravo::Mutex mutex;
    std::unique_ptr<trapsvc::TrapService> service GUARDED_BY(mutex);
  } running;
  services::ServiceProgram program;
  program.start = [&](std::string* error) {
    auto made = std::make_unique<trapsvc::TrapService>(options, log);
    if (!made->Start(error)) {
      log->WriteLine("snmptrapsvc : cannot start: %s", error->c_str());
      return false;
    }
    SayListening(options, made->port());
    sentravo::MutexLock lock(running.mutex);
    running.service = std::move(made);
    return true;
  };
  program.run = [&] {
    trapsvc::TrapService* service;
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
  // Paused, the service takes no traps at its port and has handed on what it
  // took: the station pauses it before it stops the receiver.
  program.pause = [&](std::function<void(bool)> reached) {
    sentravo::MutexLock lock(running.mutex);
    if (running.service == nullptr) return reached(false);
    running.service->Pause(std::move(reached));
  };
  program.resume = [&](std::function<void(bool)> reached) {
    sentravo::MutexLock lock(running.mutex);
    if (running.service == nullptr) return reached(false);
    running.service->Continue(std::move(reached));
  };
  return services::RunAsService("SNMPTRAP", &program, exit_code);
}

bool ParseCount(const char* text, std::size_t* value) {
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v == 0 || v > 10000000) return false;
  *value = static_cast<std::size_t>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (int code = usage::HandleHelp(argc, argv, program_usage::kUsage); code >= 0) return code;
  trapsvc::ServiceOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--address" && i + 1 < argc) {
      options.bind_address = argv[++i];
    } else if (arg == "--queue" && i + 1 < argc) {
      if (!ParseCount(argv[++i], &options.queue_limit)) return Usage();
    } else {
      return Usage();
    }
  }

  // Signals are taken by one thread that stops the service; blocked before
  // any other thread exists so that none of them takes one.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  sentravo::LogFile log;
  log.Open(station::TempDir(), "snmptrapsvc.log");
  int exit_code = 0;
  if (RunAsTrapService(options, &log, &exit_code)) {
    log.Close();
    return exit_code;
  }

  trapsvc::TrapService service(options, &log);
  std::string error;
  if (!service.Start(&error)) {
    std::fprintf(stderr, "snmptrapsvc : %s\n", error.c_str());
    log.WriteLine("snmptrapsvc : cannot start: %s", error.c_str());
    return 1;
  }
  SayListening(options, service.port());

  std::thread signals([&service, &stop_signals] {
    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    service.Stop();
  });
  int result = service.Run();
  // Wakes the signal thread if no signal came (the service ended by itself).
  pthread_kill(signals.native_handle(), SIGTERM);
  signals.join();
  log.Close();
  return result;
}
