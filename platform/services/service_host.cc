/*
 * Runs one ServiceProgram under the service control dispatcher and reports its life as service
 * status. RunAsService points the file-wide host at a Host on its stack while
 * StartServiceCtrlDispatcherA runs. ServiceMain and Handler, which receive no context, reach the
 * program and its status through host. Every report takes host->mutex, so the check point and
 * accepted controls stay consistent across them and the completion callbacks.
 */
#include "platform/services/service_host.h"

#include <cstdio>

#include "platform/base/thread_annotations.h"
#include "platform/services/services.h"

namespace services {

namespace {

// The service functions of the original interface carry no context: the
// one program this process runs as a service is kept here while it runs.
struct Host {
  std::string name;
  ServiceProgram* program = nullptr;
  int exit_code = 0;
  SERVICE_STATUS_HANDLE handle = nullptr;
  sentravo::Mutex mutex;
  SERVICE_STATUS status GUARDED_BY(mutex) = {};
};
Host* host = nullptr;

// How long a pause or a continue may take before the program reports.
constexpr DWORD kPauseWaitHintMs = 10000;

// The check point rises by one on each pending report and returns to 0 for RUNNING and STOPPED. A
// nonzero specific code such as 3 is sent as ERROR_SERVICE_SPECIFIC_ERROR with 3 as the
// service-specific code.
void ReportLocked(DWORD state, DWORD wait_hint, DWORD specific) REQUIRES(host->mutex) {
  SERVICE_STATUS& s = host->status;
  s.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  s.dwCurrentState = state;
  s.dwControlsAccepted = 0;
  if (state != SERVICE_START_PENDING && state != SERVICE_STOPPED) {
    s.dwControlsAccepted = SERVICE_ACCEPT_STOP;
    // Pause and continue are offered only when the program has both callbacks.
    if (host->program->pause && host->program->resume) s.dwControlsAccepted |= SERVICE_ACCEPT_PAUSE_CONTINUE;
  }
  s.dwWin32ExitCode = specific != 0 ? ERROR_SERVICE_SPECIFIC_ERROR : ERROR_SUCCESS;
  s.dwServiceSpecificExitCode = specific;
  s.dwCheckPoint = (state == SERVICE_RUNNING || state == SERVICE_STOPPED) ? 0 : s.dwCheckPoint + 1;
  s.dwWaitHint = wait_hint;
  if (!SetServiceStatus(host->handle, &s)) {
    std::fprintf(stderr, "%s : SetServiceStatus failed (%u)\n", host->name.c_str(), GetLastError());
  }
}

void Report(DWORD state, DWORD wait_hint, DWORD specific = 0) {
  sentravo::MutexLock lock(host->mutex);
  ReportLocked(state, wait_hint, specific);
}

// What a pause or a continue reached, unless a stop came meanwhile.
std::function<void(bool)> ReportWhenReached(DWORD pending, DWORD reached, DWORD otherwise) {
  // The callback reports only if the service is still in the pending state it began with; if a
  // stop came meanwhile, nothing is sent. For a pause, true reports SERVICE_PAUSED and false falls
  // back to SERVICE_RUNNING.
  return [pending, reached, otherwise](bool done) {
    sentravo::MutexLock lock(host->mutex);
    if (host->status.dwCurrentState == pending) ReportLocked(done ? reached : otherwise, 0, 0);
  };
}

void Handler(DWORD control) {
  if (control == SERVICE_CONTROL_STOP) {
    Report(SERVICE_STOP_PENDING, 5000);
    // SERVICE_STOPPED follows from ServiceMain once run returns.
    host->program->stop();
  } else if (control == SERVICE_CONTROL_PAUSE && host->program->pause) {
    Report(SERVICE_PAUSE_PENDING, kPauseWaitHintMs);
    host->program->pause(ReportWhenReached(SERVICE_PAUSE_PENDING, SERVICE_PAUSED, SERVICE_RUNNING));
  } else if (control == SERVICE_CONTROL_CONTINUE && host->program->resume) {
    Report(SERVICE_CONTINUE_PENDING, kPauseWaitHintMs);
    host->program->resume(ReportWhenReached(SERVICE_CONTINUE_PENDING, SERVICE_RUNNING, SERVICE_PAUSED));
  } else if (control == SERVICE_CONTROL_INTERROGATE) {
    sentravo::MutexLock lock(host->mutex);
    SetServiceStatus(host->handle, &host->status);
  }
}

void ServiceMain(DWORD, LPSTR*) {
  host->handle = RegisterServiceCtrlHandlerA(host->name.c_str(), Handler);
  if (host->handle == nullptr) {
    std::fprintf(stderr, "%s : RegisterServiceCtrlHandler failed (%u)\n", host->name.c_str(), GetLastError());
    host->exit_code = 1;
    return;
  }
  Report(SERVICE_START_PENDING, 5000);
  std::string error;
  if (!host->program->start(&error)) {
    std::fprintf(stderr, "%s : %s\n", host->name.c_str(), error.c_str());
    std::fflush(stderr);
    host->exit_code = 1;
    Report(SERVICE_STOPPED, 0, 1);
    return;
  }
  Report(SERVICE_RUNNING, 0);
  host->exit_code = host->program->run();
  std::fflush(stdout);
  Report(SERVICE_STOPPED, 0, static_cast<DWORD>(host->exit_code));
}

}  // namespace

// Returns false only when the process was not started by the service controller, and then leaves
// *exit_code untouched. The table needs a non-const name, hence the copy; host is cleared
// afterwards because state is about to go out of scope.
bool RunAsService(const std::string& name, ServiceProgram* program, int* exit_code) {
  Host state;
  state.name = name;
  state.program = program;
  host = &state;
  std::string table_name = name;
  SERVICE_TABLE_ENTRYA table[] = {{table_name.data(), ServiceMain}, {nullptr, nullptr}};
  BOOL ran = StartServiceCtrlDispatcherA(table);
  DWORD error = GetLastError();
  host = nullptr;
  if (!ran && error == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) return false;
  if (!ran) {
    std::fprintf(stderr, "%s : StartServiceCtrlDispatcher failed (%u)\n", name.c_str(), error);
    *exit_code = 1;
    return true;
  }
  *exit_code = state.exit_code;
  return true;
}

}  // namespace services
