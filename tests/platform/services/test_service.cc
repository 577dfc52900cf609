// A service program for the service layer's tests. Run by the layer, it
// reports START_PENDING with growing check points, then RUNNING, and writes
// what happens to it, one line each, to a record file:
//   main <argv of the service function...>
//   control <n>
//   stopped
//
//   services_test_service [--record FILE] [--gate DIR] [--fail-start CODE] [--pending N]
//                         [--linger FIFO]
//
// --gate DIR: after check point 1, writes one byte to the FIFO DIR/ready and
//   waits for one byte from the FIFO DIR/go before going on, so a test can
//   look at the pending service.
// --fail-start CODE: reports STOPPED with a service-specific exit code
//   instead of RUNNING.
// --pending N: N more START_PENDING reports before RUNNING.
// --linger FIFO: the handler reports STOPPED itself on the stop control, and
//   the service function returns only after one byte from FIFO, as a service
//   whose loop learns of the stop late.
// Run from a terminal it prints "dispatcher: <error>" and ends with code 3.
#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/services/services.h"

namespace {

std::string record_path;
std::string gate_dir;
std::string linger_path;
long fail_code = 0;
int extra_pending = 0;

SERVICE_STATUS_HANDLE handle = nullptr;
std::mutex mutex;
std::condition_variable stop_requested;
bool stopping = false;
SERVICE_STATUS status{};

void Record(const std::string& line) {
  if (record_path.empty()) return;
  int fd = ::open(record_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::string text = line + "\n";
  (void)!::write(fd, text.data(), text.size());
  ::close(fd);
}

void Report(DWORD state, DWORD check_point, DWORD wait_hint, DWORD specific = 0) {
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
  status.dwWin32ExitCode = specific != 0 ? ERROR_SERVICE_SPECIFIC_ERROR : 0;
  status.dwServiceSpecificExitCode = specific;
  status.dwCheckPoint = check_point;
  status.dwWaitHint = wait_hint;
  SetServiceStatus(handle, &status);
}

void Handler(DWORD control) {
  Record("control " + std::to_string(control));
  std::lock_guard<std::mutex> lock(mutex);
  if (control == SERVICE_CONTROL_STOP) {
    Report(SERVICE_STOP_PENDING, 1, 3000);
    if (!linger_path.empty()) Report(SERVICE_STOPPED, 0, 0);
    stopping = true;
    stop_requested.notify_all();
  } else if (control == SERVICE_CONTROL_INTERROGATE) {
    SetServiceStatus(handle, &status);
  }
}

void PassGate() {
  if (gate_dir.empty()) return;
  int ready = ::open((gate_dir + "/ready").c_str(), O_WRONLY | O_CLOEXEC);
  if (ready >= 0) {
    (void)!::write(ready, "r", 1);
    ::close(ready);
  }
  int go = ::open((gate_dir + "/go").c_str(), O_RDONLY | O_CLOEXEC);
  if (go >= 0) {
    char byte;
    (void)!::read(go, &byte, 1);
    ::close(go);
  }
}

void ServiceMain(DWORD argc, LPSTR* argv) {
  std::string line = "main";
  for (DWORD i = 0; i < argc; ++i) line += std::string(" ") + argv[i];
  Record(line);
  handle = RegisterServiceCtrlHandlerA(argv[0], Handler);
  if (handle == nullptr) {
    Record("register failed " + std::to_string(GetLastError()));
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    Report(SERVICE_START_PENDING, 1, 3000);
  }
  PassGate();
  std::unique_lock<std::mutex> lock(mutex);
  for (int i = 0; i < extra_pending; ++i) Report(SERVICE_START_PENDING, 2 + i, 3000);
  if (fail_code != 0) {
    Report(SERVICE_STOPPED, 0, 0, static_cast<DWORD>(fail_code));
    return;
  }
  Report(SERVICE_RUNNING, 0, 0);
  stop_requested.wait(lock, [] { return stopping; });
  if (!linger_path.empty()) {
    lock.unlock();
    int fd = ::open(linger_path.c_str(), O_RDONLY | O_CLOEXEC);
    char byte;
    if (fd >= 0) (void)!::read(fd, &byte, 1);
    if (fd >= 0) ::close(fd);
    Record("stopped");
    return;
  }
  Record("stopped");
  Report(SERVICE_STOPPED, 0, 0);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string option = argv[i];
    if (option == "--record") {
      record_path = argv[i + 1];
    } else if (option == "--gate") {
      gate_dir = argv[i + 1];
    } else if (option == "--fail-start") {
      fail_code = std::strtol(argv[i + 1], nullptr, 10);
    } else if (option == "--linger") {
      linger_path = argv[i + 1];
    } else if (option == "--pending") {
      extra_pending = std::atoi(argv[i + 1]);
    }
  }
  char name[] = "TestService";
  SERVICE_TABLE_ENTRYA table[] = {{name, ServiceMain}, {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherA(table)) {
    std::printf("dispatcher: %u\n", GetLastError());
    return 3;
  }
  return 0;
}
