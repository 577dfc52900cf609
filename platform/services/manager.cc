// The manager's side: handles, records, starting and controlling services.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/base/ascii.h"
#include "platform/base/os.h"
#include "platform/net/net.h"
#include "platform/services/channel.h"
#include "platform/services/service_db.h"
#include "platform/services/services.h"
#include "platform/services/spawn.h"
#include "platform/station/station.h"

// The calling process's environment, copied by ServiceEnvironment into every started service's
// environment.
extern char** environ;

// One object per open handle, and the handle value is its address: a manager handle has manager
// true and an empty name, while a service handle holds the record's name and type. Each call
// checks the mapped rights in access before it acts.
struct ScHandleObject {
  bool manager = false;
  DWORD access = 0;
  std::string name;  // the service's stored name
  DWORD type = SERVICE_WIN32_OWN_PROCESS;
};

namespace services {

namespace {

using internal::Reply;
using internal::Request;

// The time a started program has to serve its control socket, and the least
// time a pending service gets to move its check point.
constexpr int kConnectTimeoutMs = 30000;
// Floor for the pending deadline in WaitUntilRunning: a report with a wait hint of 2000 ms still
// gets 5000 ms, and a hint of 10000 ms gets 10000 ms.
constexpr DWORD kLeastWaitHintMs = 5000;
// Passed to internal::Ask for every query and control sent to a served instance.
constexpr int kControlTimeoutMs = 30000;

// Guards Handles(); the function-local static exists from its first use on.
std::mutex& HandlesMutex() {
  static std::mutex m;
  return m;
}
// Every handle not yet closed; Lookup accepts only a pointer found here, so a closed or unknown
// handle is refused before it is read.
std::set<ScHandleObject*>& Handles() {
  static std::set<ScHandleObject*> handles;
  return handles;
}

// Registers a new object, so later Lookup and CloseServiceHandle calls find it.
SC_HANDLE NewHandle(ScHandleObject* object) {
  std::lock_guard<std::mutex> lock(HandlesMutex());
  Handles().insert(object);
  return object;
}

// The handle's object when the handle is open and of the kind asked for;
// the last error is set otherwise.
ScHandleObject* Lookup(SC_HANDLE handle, bool manager) {
  std::lock_guard<std::mutex> lock(HandlesMutex());
  // The manager flag keeps a service handle out of manager calls and a manager handle out of
  // service calls.
  if (handle == nullptr || Handles().count(handle) == 0 || handle->manager != manager) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return handle;
}

using ascii::Lower;

// Generic rights as the service's specific ones.
DWORD MapServiceAccess(DWORD access) {
  // Generic bits are kept and specific ones added: GENERIC_READ gives query config, query status
  // and enumerate dependents, and any other bit passes through unchanged.
  if (access & GENERIC_ALL) access |= SERVICE_ALL_ACCESS;
  if (access & GENERIC_READ) access |= SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | SERVICE_ENUMERATE_DEPENDENTS;
  if (access & GENERIC_WRITE) access |= SERVICE_CHANGE_CONFIG;
  if (access & GENERIC_EXECUTE) {
    access |=
        SERVICE_START | SERVICE_STOP | SERVICE_PAUSE_CONTINUE | SERVICE_INTERROGATE | SERVICE_USER_DEFINED_CONTROL;
  }
  return access;
}

DWORD MapManagerAccess(DWORD access) {
  // For the manager, a write right counts as all access.
  if (access & (GENERIC_ALL | GENERIC_WRITE)) access |= SC_MANAGER_ALL_ACCESS;
  if (access & (GENERIC_READ | GENERIC_EXECUTE)) access |= SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE;
  return access;
}

// Sets the last error and gives FALSE, so a failing check can return in one line.
BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// A zeroed status apart from type and state, so exit codes are 0 and no control is accepted.
SERVICE_STATUS StoppedStatus(DWORD type) {
  SERVICE_STATUS s{};
  s.dwServiceType = type;
  s.dwCurrentState = SERVICE_STOPPED;
  return s;
}

// An exclusive lock on a file of the run directory, held while it lives.
class RunLock {
 public:
  // An empty path means the path helper already failed and set the last error; ok() stays false
  // and the error is left as it is.
  explicit RunLock(const std::string& path) {
    if (path.empty()) return;
    fd_ = os::Sys().open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      SetLastError(ErrorFromErrno(errno));
      return;
    }
    // Blocks until any other holder lets go, restarting on EINTR; closing the descriptor in the
    // destructor releases the lock.
    int rc = os::RetryOnEintr([&] { return os::Sys().flock(fd_, LOCK_EX); });
    if (rc != 0) {
      SetLastError(ErrorFromErrno(errno));
      os::Sys().close(fd_);
      fd_ = -1;
    }
  }
  ~RunLock() {
    if (fd_ >= 0) os::Sys().close(fd_);
  }
  // A copy would close the same descriptor a second time.
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// The service database's lock: creating and deleting records decide on what
// is there under it.
std::string DatabaseLockPath() {
  os::Status status;
  std::string dir = station::RunDir(&status);
  // Returns "" with the last error set, which RunLock takes as a failure without touching that
  // error.
  if (!status.ok()) {
    status.SetLastErrorFromIt();
    return "";
  }
  return station::JoinPath(dir, "svc-database.lock");
}

// The environment of a started service: the caller's, without any service
// variables of its own, and the service's name and arguments.
std::vector<std::string> ServiceEnvironment(const std::string& name, const std::vector<std::string>& args) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    // Drops every variable carrying the 17-character service prefix, so a caller that is itself a
    // service passes none of its own name or argument variables on.
    if (std::strncmp(*e, "SENTRAVO_SERVICE_", 17) == 0) continue;
    env.emplace_back(*e);
  }
  env.push_back(std::string(kServiceNameVariable) + "=" + name);
  // Arguments are numbered from 1: args {"a","b"} give a count of 2 plus a variable for each,
  // holding "a" and "b".
  env.push_back("SENTRAVO_SERVICE_ARGC=" + std::to_string(args.size()));
  for (std::size_t i = 0; i < args.size(); ++i) {
    env.push_back("SENTRAVO_SERVICE_ARG" + std::to_string(i + 1) + "=" + args[i]);
  }
  return env;
}

// The output file's name: the service's name with bytes that do not belong
// in a file name written %XX.
std::string OutputPath(const std::string& name) {
  std::string file;
  for (unsigned char c : name) {
    // A dot is kept only after the first byte, so the file never begins with a dot: ".." becomes
    // "%2E.", and "my/svc" becomes "my%2Fsvc".
    if (std::isalnum(c) || c == '_' || c == '-' || c == ' ' || (c == '.' && !file.empty())) {
      file += static_cast<char>(c);
    } else {
      // Four bytes hold the percent sign, two hex digits and the terminator.
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      file += hex;
    }
  }
  return station::JoinPath(station::TempDir(), file + ".out");
}

// Per thread, so each thread reads the code from its own most recent StartServiceA, which resets
// it to 0.
thread_local DWORD last_specific_exit_code = 0;

// Why a service that reported SERVICE_STOPPED before running did not start.
DWORD StoppedBeforeRunning(const SERVICE_STATUS& s) {
  // The specific code is kept only when the service reported ERROR_SERVICE_SPECIFIC_ERROR.
  if (s.dwWin32ExitCode == ERROR_SERVICE_SPECIFIC_ERROR) last_specific_exit_code = s.dwServiceSpecificExitCode;
  // A stop with exit code 0 before running still counts as a failed start.
  return s.dwWin32ExitCode != ERROR_SUCCESS ? s.dwWin32ExitCode : ERROR_SERVICE_NOT_ACTIVE;
}

// Waits for a started program to run as the service: its dispatcher sends
// every status report on status_fd until the service has left
// SERVICE_START_PENDING; the end of the program closes it.
DWORD WaitUntilRunning(int status_fd) {
  using Clock = std::chrono::steady_clock;
  // The first report must come within kConnectTimeoutMs; later reports can move the deadline.
  auto deadline = Clock::now() + std::chrono::milliseconds(kConnectTimeoutMs);
  bool seen = false;
  SERVICE_STATUS last{};
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Time left is recomputed before each poll, so an interrupted poll restarts with what remains.
    if (left <= 0) return ERROR_SERVICE_REQUEST_TIMEOUT;
    pollfd p{status_fd, POLLIN, 0};
    int rc = os::Sys().poll(&p, 1, static_cast<int>(left));
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return ErrorFromErrno(errno);
    if (rc == 0) return ERROR_SERVICE_REQUEST_TIMEOUT;
    Reply reply{};
    ssize_t n = os::RetryOnEintr([&] { return os::Sys().recv(status_fd, &reply, sizeof reply, 0); });
    // A receive of 0 bytes means the program closed its end: if its last report was
    // SERVICE_STOPPED that report's exit code is given, otherwise ERROR_PROCESS_ABORTED.
    if (n != static_cast<ssize_t>(sizeof reply)) {
      // Ended (or let go) without a word on how it started.
      return seen && last.dwCurrentState == SERVICE_STOPPED ? StoppedBeforeRunning(last) : ERROR_PROCESS_ABORTED;
    }
    // The deadline moves only on the first report or a change of state or check point, so a
    // service repeating the same check point gets no more time.
    bool moved =
        !seen || reply.status.dwCurrentState != last.dwCurrentState || reply.status.dwCheckPoint != last.dwCheckPoint;
    last = reply.status;
    seen = true;
    switch (last.dwCurrentState) {
      case SERVICE_STOPPED:
        return StoppedBeforeRunning(last);
      case SERVICE_START_PENDING:
      case SERVICE_STOP_PENDING:
        // A stop pending during start keeps the wait going until SERVICE_STOPPED or the socket's
        // end.
        if (moved) deadline = Clock::now() + std::chrono::milliseconds(std::max(last.dwWaitHint, kLeastWaitHintMs));
        break;
      default:  // running, or paused and the like: it has started
        return ERROR_SUCCESS;
    }
  }
}

// Starts a service after its dependencies; chain holds the services being started above this one.
// For A depending on B depending on A, the inner StartOne(A) finds A in the chain and
// ERROR_CIRCULAR_DEPENDENCY passes back out through B to A.
DWORD StartOne(const std::string& requested, const std::vector<std::string>& args, std::vector<std::string>* chain) {
  ServiceRecord record;
  DWORD error = ReadRecord(requested, &record);
  if (error != ERROR_SUCCESS) return error;
  for (const std::string& c : *chain) {
    if (Lower(c) == Lower(record.name)) return ERROR_CIRCULAR_DEPENDENCY;
  }
  if (record.marked_for_delete) return ERROR_SERVICE_MARKED_FOR_DELETE;
  if (record.start_type == SERVICE_DISABLED) return ERROR_SERVICE_DISABLED;

  // One start at a time per service: a second waits, then finds it running.
  RunLock start_lock(internal::RunFilePath(record.name, ".start"));
  // The start lock is held until return, dependencies and the wait included; a second starter
  // blocks here and its query then finds the service running.
  if (!start_lock.ok()) return GetLastError();
  Reply reply{};
  // A failed Ask, whatever its error, is taken as no instance and the start goes on.
  if (internal::Ask(record.name, Request{internal::kOpQuery, 0}, &reply, kControlTimeoutMs, &error)) {
    // A reply of SERVICE_STOPPED means an instance still serves while ending; it gets
    // kConnectTimeoutMs to go.
    if (reply.status.dwCurrentState != SERVICE_STOPPED) return ERROR_SERVICE_ALREADY_RUNNING;
    // Reported stopped and still ending.
    if (!WaitForServiceEnd(record.name, std::chrono::milliseconds(kConnectTimeoutMs))) {
      return ERROR_SERVICE_ALREADY_RUNNING;
    }
  }

  // Pushed before the dependencies so that one depending back on this service finds it in the
  // chain; dependencies start with no arguments.
  chain->push_back(record.name);
  for (const std::string& dependency : record.dependencies) {
    DWORD e = StartOne(dependency, {}, chain);
    // A dependency already running counts as started.
    if (e == ERROR_SUCCESS || e == ERROR_SERVICE_ALREADY_RUNNING) continue;
    chain->pop_back();
    // A dependency that is gone, marked for deletion or badly named becomes
    // ERROR_SERVICE_DEPENDENCY_DELETED; a cycle passes through unchanged and any other error
    // becomes ERROR_SERVICE_DEPENDENCY_FAIL.
    if (e == ERROR_SERVICE_DOES_NOT_EXIST || e == ERROR_SERVICE_MARKED_FOR_DELETE || e == ERROR_INVALID_NAME) {
      return ERROR_SERVICE_DEPENDENCY_DELETED;
    }
    return e == ERROR_CIRCULAR_DEPENDENCY ? e : ERROR_SERVICE_DEPENDENCY_FAIL;
  }
  // The chain is back as the caller gave it.
  chain->pop_back();

  internal::SpawnRequest spawn;
  error = ResolveImage(record.image_path, &spawn.argv);
  if (error != ERROR_SUCCESS) return error;
  spawn.environment = ServiceEnvironment(record.name, args);
  spawn.output_path = OutputPath(record.name);
  spawn.work_dir = station::SystemDir();
  int status_pair[2];
  if (os::Sys().socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, status_pair) != 0) return ErrorFromErrno(errno);
  spawn.status_fd = status_pair[1];
  // The variable names the descriptor the program reads as its status socket; the dispatcher takes
  // it only when it is above 2 and a SOCK_SEQPACKET socket.
  spawn.environment.push_back(std::string(internal::kStatusFdVariable) + "=3");
  pid_t pid = -1;
  error = internal::SpawnDetached(spawn, &pid);
  // Closing this side's copy of the child's end lets recv return 0 once the program exits; with it
  // open, WaitUntilRunning could end only by timeout.
  os::Sys().close(status_pair[1]);
  if (error == ERROR_SUCCESS) error = WaitUntilRunning(status_pair[0]);
  os::Sys().close(status_pair[0]);
  return error;
}

bool IsLocalMachine(const char* machine) {
  // Null or empty means this machine; a leading pair of backslashes is stripped before a
  // case-blind compare with the station's host name.
  if (machine == nullptr || *machine == '\0') return true;
  const char* name = machine;
  if (name[0] == '\\' && name[1] == '\\') name += 2;
  return Lower(name) == Lower(net::StationHostName());
}

}  // namespace

// The service-specific exit code from this thread's latest failed start, or 0.
DWORD LastServiceSpecificExitCode() { return last_specific_exit_code; }

}  // namespace services

using namespace services;

SC_HANDLE OpenSCManagerA(LPCSTR machine, LPCSTR database, DWORD access) {
  if (!IsLocalMachine(machine)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  // Only a null database name or the active database's name, in any case, is accepted.
  if (database != nullptr && Lower(database) != Lower(SERVICES_ACTIVE_DATABASEA)) {
    SetLastError(ERROR_DATABASE_DOES_NOT_EXIST);
    return nullptr;
  }
  auto* object = new ScHandleObject;
  object->manager = true;
  // Connect is always granted, whatever the caller asked for.
  object->access = MapManagerAccess(access) | SC_MANAGER_CONNECT;
  return NewHandle(object);
}

SC_HANDLE OpenServiceA(SC_HANDLE manager, LPCSTR name, DWORD access) {
  if (Lookup(manager, true) == nullptr) return nullptr;
  if (name == nullptr) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  ReapIfMarked(name);
  ServiceRecord record;
  DWORD error = ReadRecord(name, &record);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return nullptr;
  }
  auto* object = new ScHandleObject;
  object->access = MapServiceAccess(access);
  // Keeps the name as the record stores it, not as the caller spelled it; type is kept for
  // StoppedStatus.
  object->name = record.name;
  object->type = record.type;
  return NewHandle(object);
}

SC_HANDLE CreateServiceA(SC_HANDLE manager, LPCSTR name, LPCSTR display_name, DWORD access, DWORD type,
                         DWORD start_type, DWORD error_control, LPCSTR binary_path, LPCSTR load_order_group,
                         DWORD* tag_id, LPCSTR dependencies, LPCSTR account, LPCSTR password) {
  (void)password;  // the built-in accounts have none, and none is kept
  ScHandleObject* m = Lookup(manager, true);
  if (m == nullptr) return nullptr;
  auto fail = [](DWORD error) -> SC_HANDLE {
    SetLastError(error);
    return nullptr;
  };
  if (!(m->access & SC_MANAGER_CREATE_SERVICE)) return fail(ERROR_ACCESS_DENIED);
  // The name becomes part of run file paths, so it must hold 1 to 256 bytes and no slash or
  // backslash.
  if (name == nullptr || *name == '\0' || std::strlen(name) > 256 || std::strpbrk(name, "/\\") != nullptr) {
    return fail(ERROR_INVALID_NAME);
  }
  // The interactive flag is ignored for the type check but stored with the type.
  DWORD base_type = type & ~SERVICE_INTERACTIVE_PROCESS;
  if (base_type == SERVICE_WIN32_SHARE_PROCESS) return fail(ERROR_NOT_SUPPORTED);
  if (base_type != SERVICE_WIN32_OWN_PROCESS) return fail(ERROR_INVALID_PARAMETER);
  if (start_type != SERVICE_AUTO_START && start_type != SERVICE_DEMAND_START && start_type != SERVICE_DISABLED) {
    return fail(ERROR_INVALID_PARAMETER);
  }
  if (error_control > SERVICE_ERROR_CRITICAL) return fail(ERROR_INVALID_PARAMETER);
  if (binary_path == nullptr || *binary_path == '\0' || tag_id != nullptr) return fail(ERROR_INVALID_PARAMETER);

  ServiceRecord record;
  record.name = name;
  record.display_name = display_name != nullptr && *display_name != '\0' ? display_name : name;
  record.image_path = binary_path;
  record.type = type;
  record.start_type = start_type;
  record.error_control = error_control;
  if (load_order_group != nullptr) record.group = load_order_group;
  // Dependencies form a list of strings each ending in a zero byte, ended by an empty one:
  // "a\0b\0\0" gives a and b; null means none.
  for (const char* d = dependencies; d != nullptr && *d != '\0'; d += std::strlen(d) + 1) {
    if (*d == '+') return fail(ERROR_NOT_SUPPORTED);  // load-order groups are not kept
    if (std::strpbrk(d, "/\\") != nullptr) return fail(ERROR_INVALID_PARAMETER);
    record.dependencies.emplace_back(d);
  }
  // Null keeps the record's default account; both spellings of LocalSystem are stored as
  // "LocalSystem", and the two other accounts as given.
  if (account != nullptr) {
    std::string a = Lower(account);
    if (a == "localsystem" || a == ".\\localsystem") {
      record.account = "LocalSystem";
    } else if (a == "nt authority\\localservice" || a == "nt authority\\networkservice") {
      record.account = account;
    } else {
      return fail(ERROR_INVALID_SERVICE_ACCOUNT);
    }
  }

  // The database lock is held to the end, so the existence and name checks and the write form one
  // step against creators and deleters taking the same lock.
  RunLock database(DatabaseLockPath());
  if (!database.ok()) return nullptr;
  ReapIfMarked(name);
  ServiceRecord existing;
  DWORD error = ReadRecord(name, &existing);
  if (error == ERROR_SUCCESS) {
    return fail(existing.marked_for_delete ? ERROR_SERVICE_MARKED_FOR_DELETE : ERROR_SERVICE_EXISTS);
  }
  if (error != ERROR_SERVICE_DOES_NOT_EXIST) return fail(error);
  // Case-blind: the new display name may match no other name or display name, and the new name no
  // other display name.
  for (const std::string& other : ListServices()) {
    ServiceRecord r;
    if (ReadRecord(other, &r) != ERROR_SUCCESS) continue;
    if (Lower(r.name) == Lower(record.display_name) || Lower(r.display_name) == Lower(record.display_name) ||
        Lower(r.display_name) == Lower(record.name)) {
      return fail(ERROR_DUPLICATE_SERVICE_NAME);
    }
  }
  error = WriteRecord(record);
  if (error != ERROR_SUCCESS) return fail(error);
  auto* object = new ScHandleObject;
  object->access = MapServiceAccess(access);
  object->name = record.name;
  object->type = record.type;
  return NewHandle(object);
}

// While an instance serves, only the delete flag is set; the dispatcher's Finish removes the
// marked record when that instance ends.
BOOL DeleteService(SC_HANDLE service) {
  ScHandleObject* s = Lookup(service, false);
  if (s == nullptr) return FALSE;
  if (!(s->access & DELETE)) return Fail(ERROR_ACCESS_DENIED);
  RunLock database(DatabaseLockPath());
  if (!database.ok()) return FALSE;
  ServiceRecord record;
  DWORD error = ReadRecord(s->name, &record);
  if (error != ERROR_SUCCESS) return Fail(error);
  // A second delete of a marked service fails.
  if (record.marked_for_delete) return Fail(ERROR_SERVICE_MARKED_FOR_DELETE);
  if (internal::IsServed(record.name)) {
    error = SetDeleteFlag(record.name, true);
  } else {
    error = RemoveRecord(record.name);
  }
  return error == ERROR_SUCCESS ? TRUE : Fail(error);
}

BOOL StartServiceA(SC_HANDLE service, DWORD argc, LPCSTR* args) {
  ScHandleObject* s = Lookup(service, false);
  if (s == nullptr) return FALSE;
  if (!(s->access & SERVICE_START)) return Fail(ERROR_ACCESS_DENIED);
  std::vector<std::string> arguments;
  for (DWORD i = 0; i < argc; ++i) {
    // With argc 0, args may be null; otherwise every entry must be present.
    if (args == nullptr || args[i] == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    arguments.emplace_back(args[i]);
  }
  last_specific_exit_code = 0;
  std::vector<std::string> chain;
  DWORD error = StartOne(s->name, arguments, &chain);
  return error == ERROR_SUCCESS ? TRUE : Fail(error);
}

BOOL ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status) {
  ScHandleObject* s = Lookup(service, false);
  if (s == nullptr) return FALSE;
  if (status == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  DWORD needed = 0;
  switch (control) {
    case SERVICE_CONTROL_STOP:
      needed = SERVICE_STOP;
      break;
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE:
      needed = SERVICE_PAUSE_CONTINUE;
      break;
    case SERVICE_CONTROL_INTERROGATE:
      needed = SERVICE_INTERROGATE;
      break;
    default:
      // Any other control must be a user-defined one, 128 to 255.
      if (control < 128 || control > 255) return Fail(ERROR_INVALID_SERVICE_CONTROL);
      needed = SERVICE_USER_DEFINED_CONTROL;
  }
  if (!(s->access & needed)) return Fail(ERROR_ACCESS_DENIED);
  // A stop is refused while a dependant runs; status gets the current status only when the
  // instance answers, and is otherwise left as it was.
  if (control == SERVICE_CONTROL_STOP && !RunningDependants(s->name).empty()) {
    Reply current{};
    DWORD ignored = ERROR_SUCCESS;
    if (internal::Ask(s->name, Request{internal::kOpQuery, 0}, &current, kControlTimeoutMs, &ignored)) {
      *status = current.status;
    }
    return Fail(ERROR_DEPENDENT_SERVICES_RUNNING);
  }
  Reply reply{};
  DWORD error = ERROR_SUCCESS;
  // A transport failure gives Ask's error; otherwise status is filled even when the dispatcher
  // refused the control in reply.error.
  if (!internal::Ask(s->name, Request{internal::kOpControl, control}, &reply, kControlTimeoutMs, &error)) {
    return Fail(error);
  }
  *status = reply.status;
  return reply.error == ERROR_SUCCESS ? TRUE : Fail(reply.error);
}

BOOL QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status) {
  ScHandleObject* s = Lookup(service, false);
  if (s == nullptr) return FALSE;
  if (!(s->access & SERVICE_QUERY_STATUS)) return Fail(ERROR_ACCESS_DENIED);
  if (status == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  Reply reply{};
  DWORD error = ERROR_SUCCESS;
  if (internal::Ask(s->name, Request{internal::kOpQuery, 0}, &reply, kControlTimeoutMs, &error)) {
    *status = reply.status;
    return TRUE;
  }
  // These two errors mean no instance serves, so a stopped status is built from the handle's type.
  if (error == ERROR_SERVICE_NOT_ACTIVE || error == ERROR_PROCESS_ABORTED) {
    *status = StoppedStatus(s->type);
    return TRUE;
  }
  return Fail(error);
}

BOOL GetServiceKeyNameA(SC_HANDLE manager, LPCSTR display_name, LPSTR buffer, DWORD* size) {
  if (Lookup(manager, true) == nullptr) return FALSE;
  if (display_name == nullptr || size == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  std::string found;
  for (const std::string& name : ListServices()) {
    ServiceRecord r;
    if (ReadRecord(name, &r) != ERROR_SUCCESS) continue;
    // A display-name match wins and ends the search; a key-name match is only kept as a fallback,
    // the first one found.
    if (Lower(r.display_name) == Lower(display_name)) {
      found = r.name;
      break;
    }
    if (found.empty() && Lower(r.name) == Lower(display_name)) found = r.name;
  }
  if (found.empty()) return Fail(ERROR_SERVICE_DOES_NOT_EXIST);
  // Sizes count characters without the terminator: "Foo" needs *size of at least 4; with 3 it
  // fails and sets *size to 3.
  if (buffer == nullptr || *size <= found.size()) {
    *size = static_cast<DWORD>(found.size());
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  std::memcpy(buffer, found.c_str(), found.size() + 1);
  *size = static_cast<DWORD>(found.size());
  return TRUE;
}

BOOL CloseServiceHandle(SC_HANDLE handle) {
  {
    std::lock_guard<std::mutex> lock(HandlesMutex());
    // Erased under the lock before the delete, so no Lookup can find the object once it is freed;
    // an unknown or null handle fails.
    if (handle == nullptr || Handles().erase(handle) == 0) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
  }
  delete handle;
  return TRUE;
}
