// The service's side: the dispatcher that serves the control socket, the
// control handler and the status reports.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/ascii.h"
#include "platform/base/os.h"
#include "platform/base/thread_annotations.h"
#include "platform/services/channel.h"
#include "platform/services/service_db.h"
#include "platform/services/services.h"
#include "platform/services/supervisor.h"

struct ServiceStatusObject {};

namespace services {

namespace {

using internal::Reply;
using internal::Request;

using ascii::Lower;

sentravo::Mutex& DispatcherMutex() {
  static sentravo::Mutex m;
  return m;
}

// The one service this process runs. The names, wake_fd and token are set
// before it is published and never change; the rest is guarded by
// DispatcherMutex().
struct Running {
  std::string name;        // as the service layer named it
  std::string entry_name;  // as the program's table names it
  SERVICE_STATUS status GUARDED_BY(DispatcherMutex()) = {};
  std::uint64_t reports GUARDED_BY(DispatcherMutex()) = 0;  // grows with every status report
  LPHANDLER_FUNCTION handler GUARDED_BY(DispatcherMutex()) = nullptr;
  bool main_returned GUARDED_BY(DispatcherMutex()) = false;
  int wake_fd = -1;  // eventfd: a report, or the service function's end
  // The starter's socket: told every report, in order, until the service
  // has left SERVICE_START_PENDING; -1 then or when nobody waits.
  int status_fd GUARDED_BY(DispatcherMutex()) = -1;
  // The supervisor that runs the program in the foreground (a systemd
  // unit), when the service layer did not start it: told "READY=1" when the
  // service runs and "STOPPING=1" when it stops.
  std::string supervisor;
  bool told_ready GUARDED_BY(DispatcherMutex()) = false;
  bool told_stopping GUARDED_BY(DispatcherMutex()) = false;
  ServiceStatusObject token;
};

Running* current GUARDED_BY(DispatcherMutex()) = nullptr;

void Wake(int fd) {
  std::uint64_t one = 1;
  (void)!os::Sys().write(fd, &one, sizeof one);
}

// Why a control cannot be taken now; ERROR_SUCCESS when it can.
DWORD Refusal(DWORD control, const SERVICE_STATUS& s, LPHANDLER_FUNCTION handler) {
  bool known = control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_PAUSE ||
               control == SERVICE_CONTROL_CONTINUE || control == SERVICE_CONTROL_INTERROGATE ||
               (control >= 128 && control <= 255);
  if (!known) return ERROR_INVALID_SERVICE_CONTROL;
  if (handler == nullptr || s.dwCurrentState == SERVICE_STOPPED || s.dwCurrentState == SERVICE_START_PENDING ||
      s.dwCurrentState == SERVICE_STOP_PENDING) {
    return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
  }
  if (control == SERVICE_CONTROL_STOP && !(s.dwControlsAccepted & SERVICE_ACCEPT_STOP)) {
    return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
  }
  if ((control == SERVICE_CONTROL_PAUSE || control == SERVICE_CONTROL_CONTINUE) &&
      !(s.dwControlsAccepted & SERVICE_ACCEPT_PAUSE_CONTINUE)) {
    return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
  }
  return ERROR_SUCCESS;
}

bool SendReply(int fd, DWORD error, const SERVICE_STATUS& status) {
  Reply reply{error, static_cast<DWORD>(os::Sys().getpid()), status};
  ssize_t n = os::RetryOnEintr([&] { return os::Sys().send(fd, &reply, sizeof reply, MSG_NOSIGNAL | MSG_DONTWAIT); });
  return n == static_cast<ssize_t>(sizeof reply);
}

class Dispatcher {
 public:
  explicit Dispatcher(Running* running) : running_(running) {}

  ~Dispatcher() {
    for (int fd : waiting_) os::Sys().close(fd);
    for (int fd : watchers_) os::Sys().close(fd);
    if (listen_fd_ >= 0) os::Sys().close(listen_fd_);
    if (signal_fd_ >= 0) os::Sys().close(signal_fd_);
  }

  // Binds the control socket and takes the stop signals. False with the
  // last error set. REQUIRES: the caller holds the instance lock.
  bool Open() {
    DWORD error = ERROR_SUCCESS;
    listen_fd_ = internal::ListenOn(running_->name, &error);
    if (listen_fd_ < 0) {
      SetLastError(error);
      return false;
    }
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    signal_fd_ = os::Sys().signalfd(-1, &stop_signals, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signal_fd_ < 0) {
      SetLastError(ErrorFromErrno(errno));
      return false;
    }
    return true;
  }

  // Serves until the service has stopped and its function returned.
  void Serve() {
    std::uint64_t told = 0;
    for (;;) {
      std::vector<pollfd> fds;
      fds.push_back({listen_fd_, POLLIN, 0});
      fds.push_back({signal_fd_, POLLIN, 0});
      fds.push_back({running_->wake_fd, POLLIN, 0});
      for (int fd : waiting_) fds.push_back({fd, POLLIN, 0});
      for (int fd : watchers_) fds.push_back({fd, 0, 0});
      if (os::Sys().poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;

      if (fds[2].revents & POLLIN) {
        std::uint64_t count;
        (void)!os::Sys().read(running_->wake_fd, &count, sizeof count);
      }
      // Which connections are ready, before accepting changes the lists.
      std::size_t waiting_count = waiting_.size();
      std::vector<int> ready;
      std::vector<int> gone;
      for (std::size_t i = 3; i < fds.size(); ++i) {
        if (fds[i].revents != 0) (i < 3 + waiting_count ? ready : gone).push_back(fds[i].fd);
      }
      if (fds[1].revents & POLLIN) TakeSignals();
      if (fds[0].revents & POLLIN) AcceptAll();
      for (int fd : gone) DropWatcher(fd);
      for (int fd : ready) Answer(fd);

      SERVICE_STATUS status;
      std::uint64_t reports;
      bool finished;
      {
        sentravo::MutexLock lock(DispatcherMutex());
        status = running_->status;
        reports = running_->reports;
        finished = running_->main_returned &&
                   (running_->status.dwCurrentState == SERVICE_STOPPED || running_->handler == nullptr);
      }
      if (reports != told) {
        told = reports;
        Tell(status);
      }
      if (stop_waiting_ != 0) DeliverWaitingStop();
      if (finished) break;
    }
  }

  // Ends the instance: a record marked for deletion gone while the socket is
  // still served (so nobody else reaps it at the same time), then no new
  // connection and the socket file gone, and only then the watchers told (by
  // closing), so that whoever waited for the end finds it complete.
  void Finish() {
    RemoveIfMarked(running_->name);
    os::Sys().close(listen_fd_);
    listen_fd_ = -1;
    std::string socket_path = internal::RunFilePath(running_->name, ".sock");
    if (!socket_path.empty()) os::Sys().unlink(socket_path.c_str());
    for (int fd : waiting_) os::Sys().close(fd);
    for (int fd : watchers_) os::Sys().close(fd);
    waiting_.clear();
    watchers_.clear();
  }

  // Takes the stop signals that came while serving, so that none is left to
  // take its default action once they are unblocked again.
  void DrainSignals() { TakeSignals(true); }

 private:
  // Sends the latest status report to the watchers.
  void Tell(const SERVICE_STATUS& status) {
    std::vector<int> lost;
    for (int fd : watchers_) {
      if (!SendReply(fd, ERROR_SUCCESS, status)) lost.push_back(fd);
    }
    for (int fd : lost) DropWatcher(fd);
  }

  void AcceptAll() {
    for (;;) {
      int fd = os::Sys().accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        if (errno == EINTR) continue;
        return;
      }
      waiting_.push_back(fd);
    }
  }

  void Forget(std::vector<int>* list, int fd) {
    for (auto it = list->begin(); it != list->end(); ++it) {
      if (*it == fd) {
        list->erase(it);
        break;
      }
    }
  }

  void DropWatcher(int fd) {
    Forget(&watchers_, fd);
    os::Sys().close(fd);
  }

  SERVICE_STATUS Status(LPHANDLER_FUNCTION* handler = nullptr) {
    sentravo::MutexLock lock(DispatcherMutex());
    if (handler != nullptr) *handler = running_->handler;
    return running_->status;
  }

  void Answer(int fd) {
    Forget(&waiting_, fd);
    Request request{};
    ssize_t n = os::RetryOnEintr([&] { return os::Sys().recv(fd, &request, sizeof request, MSG_DONTWAIT); });
    if (n != static_cast<ssize_t>(sizeof request)) {
      os::Sys().close(fd);
      return;
    }
    if (request.op == internal::kOpWatch) {
      if (SendReply(fd, ERROR_SUCCESS, Status())) {
        watchers_.push_back(fd);
      } else {
        os::Sys().close(fd);
      }
      return;
    }
    DWORD error = ERROR_SUCCESS;
    if (request.op == internal::kOpControl) {
      error = Control(request.control);
    } else if (request.op != internal::kOpQuery) {
      error = ERROR_INVALID_PARAMETER;
    }
    SendReply(fd, error, Status());
    os::Sys().close(fd);
  }

  // Calls the handler on this thread, as the original dispatcher does.
  DWORD Control(DWORD control) {
    LPHANDLER_FUNCTION handler = nullptr;
    SERVICE_STATUS status = Status(&handler);
    DWORD error = Refusal(control, status, handler);
    if (error != ERROR_SUCCESS) return error;
    handler(control);
    return ERROR_SUCCESS;
  }

  void TakeSignals(bool only_drain = false) {
    signalfd_siginfo info;
    while (os::Sys().read(signal_fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      if (only_drain) continue;
      if (stop_waiting_ != 0) {
        // The first is still waiting for the service to take it: this one
        // ends the program as the signal would have.
        ::signal(static_cast<int>(info.ssi_signo), SIG_DFL);
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, static_cast<int>(info.ssi_signo));
        ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
        ::raise(static_cast<int>(info.ssi_signo));
      }
      stop_waiting_ = static_cast<int>(info.ssi_signo);
      DeliverWaitingStop();
    }
  }

  void DeliverWaitingStop() {
    if (Control(SERVICE_CONTROL_STOP) == ERROR_SUCCESS) stop_waiting_ = 0;
  }

  Running* running_;
  int listen_fd_ = -1;
  int signal_fd_ = -1;
  std::vector<int> waiting_;   // accepted, request not read yet
  std::vector<int> watchers_;  // told every status report
  int stop_waiting_ = 0;       // a stop signal not yet delivered
};

// Sends the current status to the starter; lets go of it once the service
// has left SERVICE_START_PENDING.
void TellStarter(Running* running) REQUIRES(DispatcherMutex()) {
  if (running->status_fd < 0) return;
  SendReply(running->status_fd, ERROR_SUCCESS, running->status);
  if (running->status.dwCurrentState != SERVICE_START_PENDING) {
    os::Sys().close(running->status_fd);
    running->status_fd = -1;
  }
}

// Tells the supervisor, if there is one, when the service has come to run
// and when it begins to stop.
void TellSupervisor(Running* running) REQUIRES(DispatcherMutex()) {
  if (running->supervisor.empty()) return;
  const DWORD last_error = GetLastError();
  DWORD state = running->status.dwCurrentState;
  if (state == SERVICE_RUNNING && !running->told_ready) {
    running->told_ready = true;
    NotifySupervisor(running->supervisor, "READY=1");
  } else if ((state == SERVICE_STOP_PENDING || state == SERVICE_STOPPED) && running->told_ready &&
             !running->told_stopping) {
    running->told_stopping = true;
    NotifySupervisor(running->supervisor, "STOPPING=1");
  }
  SetLastError(last_error);
}

// The arguments StartServiceA gave, after the service's name.
std::vector<std::string> ServiceArguments(const std::string& name) {
  std::vector<std::string> args{name};
  const char* count_text = std::getenv("SENTRAVO_SERVICE_ARGC");
  long count = count_text != nullptr ? std::strtol(count_text, nullptr, 10) : 0;
  for (long i = 1; i <= count && i < 1024; ++i) {
    std::string variable = "SENTRAVO_SERVICE_ARG" + std::to_string(i);
    const char* value = std::getenv(variable.c_str());
    args.emplace_back(value != nullptr ? value : "");
    ::unsetenv(variable.c_str());
  }
  ::unsetenv("SENTRAVO_SERVICE_ARGC");
  return args;
}

}  // namespace

}  // namespace services

using namespace services;

BOOL StartServiceCtrlDispatcherA(const SERVICE_TABLE_ENTRYA* table) {
  if (table == nullptr || table[0].lpServiceName == nullptr || table[0].lpServiceProc == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const char* started_as = std::getenv(kServiceNameVariable);
  if (started_as == nullptr || *started_as == '\0') {
    SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    return FALSE;
  }
  const std::string name = started_as;
  {
    sentravo::MutexLock lock(DispatcherMutex());
    if (current != nullptr) {
      SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
      return FALSE;
    }
  }
  // The table's entry for the service; a program of one service runs it
  // under whatever name it was registered.
  const SERVICE_TABLE_ENTRYA* entry = &table[0];
  for (const SERVICE_TABLE_ENTRYA* e = table; e->lpServiceName != nullptr; ++e) {
    if (Lower(e->lpServiceName) == Lower(name) && e->lpServiceProc != nullptr) entry = e;
  }

  // The starter's status socket, when it is one.
  int status_fd = -1;
  if (const char* text = std::getenv(internal::kStatusFdVariable)) {
    int fd = std::atoi(text);
    int type = 0;
    socklen_t length = sizeof type;
    if (fd > 2 && os::Sys().getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_SEQPACKET) {
      os::Sys().fcntl(fd, F_SETFD, FD_CLOEXEC);
      status_fd = fd;
    }
    ::unsetenv(internal::kStatusFdVariable);
  }
  // A supervisor's socket speaks for this program only, and only when no
  // starter of the service layer waits for it.
  std::string supervisor = TakeSupervisorSocket();
  if (status_fd >= 0) supervisor.clear();

  auto fail = [status_fd](DWORD error, int lock) {
    if (status_fd >= 0) os::Sys().close(status_fd);
    if (lock >= 0) os::Sys().close(lock);
    SetLastError(error);
    return FALSE;
  };
  std::string lock_path = internal::RunFilePath(name, ".lock");
  if (lock_path.empty()) return fail(GetLastError(), -1);
  int lock_fd = os::Sys().open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd < 0) return fail(ErrorFromErrno(errno), -1);
  if (os::Sys().flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    return fail(errno == EWOULDBLOCK ? ERROR_SERVICE_ALREADY_RUNNING : ErrorFromErrno(errno), lock_fd);
  }
  std::string pid_text = std::to_string(os::Sys().getpid()) + "\n";
  if (os::Sys().ftruncate(lock_fd, 0) != 0 || os::Sys().pwrite(lock_fd, pid_text.data(), pid_text.size(), 0) < 0) {
    // The process id is a courtesy for people; the lock is what counts.
  }

  // Stop signals come through the dispatcher; the service threads inherit
  // the mask.
  sigset_t stop_signals, previous;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  ::pthread_sigmask(SIG_BLOCK, &stop_signals, &previous);

  Running running;
  running.name = name;
  running.entry_name = entry->lpServiceName;
  running.supervisor = supervisor;
  ServiceRecord record;
  DWORD type = ReadRecord(name, &record) == ERROR_SUCCESS ? record.type : SERVICE_WIN32_OWN_PROCESS;
  running.wake_fd = os::Sys().eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  {
    // Not published yet, so the lock is free; taken all the same, as the
    // status is touched under it only.
    sentravo::MutexLock lock(DispatcherMutex());
    running.status.dwServiceType = type;
    running.status.dwCurrentState = SERVICE_START_PENDING;
    running.status.dwWaitHint = 2000;
    running.status_fd = status_fd;
    TellStarter(&running);
  }

  BOOL result = FALSE;
  {
    Dispatcher dispatcher(&running);
    if (running.wake_fd >= 0 && dispatcher.Open()) {
      // The service's children are no services.
      ::unsetenv(kServiceNameVariable);
      std::vector<std::string> args = ServiceArguments(name);
      {
        sentravo::MutexLock lock(DispatcherMutex());
        current = &running;
      }
      LPSERVICE_MAIN_FUNCTIONA main_function = entry->lpServiceProc;
      std::thread service_thread([&running, &args, main_function] {
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        main_function(static_cast<DWORD>(args.size()), argv.data());
        sentravo::MutexLock lock(DispatcherMutex());
        running.main_returned = true;
        Wake(running.wake_fd);
      });
      dispatcher.Serve();
      service_thread.join();
      dispatcher.Finish();
      dispatcher.DrainSignals();
      {
        sentravo::MutexLock lock(DispatcherMutex());
        current = nullptr;
      }
      result = TRUE;
    } else if (running.wake_fd < 0) {
      SetLastError(ErrorFromErrno(errno));
    }
  }
  {
    sentravo::MutexLock lock(DispatcherMutex());
    if (running.status_fd >= 0) os::Sys().close(running.status_fd);
  }
  // The lock file stays, so that no second instance can lock a file about
  // to be removed.
  if (running.wake_fd >= 0) os::Sys().close(running.wake_fd);
  os::Sys().close(lock_fd);
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return result;
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerA(LPCSTR name, LPHANDLER_FUNCTION handler) {
  sentravo::MutexLock lock(DispatcherMutex());
  if (current == nullptr || name == nullptr ||
      (Lower(name) != Lower(current->name) && Lower(name) != Lower(current->entry_name))) {
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return nullptr;
  }
  if (handler == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  current->handler = handler;
  Wake(current->wake_fd);
  return &current->token;
}

BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, LPSERVICE_STATUS status) {
  sentravo::MutexLock lock(DispatcherMutex());
  if (current == nullptr || handle != &current->token) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (status == nullptr || status->dwCurrentState < SERVICE_STOPPED || status->dwCurrentState > SERVICE_PAUSED ||
      !(status->dwServiceType & (SERVICE_WIN32_OWN_PROCESS | SERVICE_WIN32_SHARE_PROCESS))) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  current->status = *status;
  ++current->reports;
  TellStarter(current);
  TellSupervisor(current);
  Wake(current->wake_fd);
  return TRUE;
}
