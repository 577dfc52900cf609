// net: starts and stops the station's services.
//
//   net start               lists the services that run
//   net start NAME          starts a service and the services it needs
//   net stop NAME [/y|/n]   stops a service; /y also stops, first, the
//                           running services that depend on it, /n refuses
//                           to (without either the question is asked on
//                           standard input)
//
// NAME is a service name or display name, in any case; words after the
// command that are not switches make one name ("net stop SNMP Trap Service").
// Exit codes: 0 done, 1 bad command line, 2 the service could not be started
// or stopped (or was not there, or was already in that state).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "platform/base/ascii.h"
#include "platform/base/usage.h"
#include "platform/services/error_text.h"
#include "platform/services/service_db.h"
#include "platform/services/services.h"
#include "program_usage.h"

namespace {

// How long a service that reported SERVICE_STOPPED may take to end.
constexpr std::chrono::milliseconds kLinger(5000);

using ascii::Lower;

// Prints the code and its text in the service manager's style and gives exit code 2.
int SystemError(DWORD code) {
  std::fprintf(stderr, "A system error has occurred.\n\nSystem error %u has occurred.\n\n%s\n\n", code,
               services::ErrorText(code));
  return 2;
}

// Prints a message with its help number; like every service failure it gives exit code 2.
int HelpMessage(const std::string& text, int number) {
  std::fprintf(stderr, "%s\n\nMore help is available by typing NET HELPMSG %d.\n\n", text.c_str(), number);
  return 2;
}

int NotStarted(const std::string& display) { return HelpMessage("The " + display + " service is not started.", 3521); }

// The only path to exit code 1: a bad command line.
int Usage() {
  std::fprintf(stderr, "The syntax of this command is:\n\nNET START [service]\nNET STOP service [/Y]\n\n");
  return 1;
}

// Owns a service manager handle opened with connect and enumerate rights; get() is null when
// opening failed, and callers then report GetLastError().
class Manager {
 public:
  Manager() : handle_(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE)) {}
  ~Manager() {
    if (handle_ != nullptr) CloseServiceHandle(handle_);
  }
  SC_HANDLE get() const { return handle_; }

 private:
  SC_HANDLE handle_;
};

// Owns one service handle, closed on destruction even when Open fails halfway, together with the
// service's record read from the service database.
class Service {
 public:
  Service() = default;
  ~Service() {
    if (handle_ != nullptr) CloseServiceHandle(handle_);
  }
  // Opens by service name, else by display name.
  bool Open(SC_HANDLE manager, const std::string& text) {
    // Every handle gets start, stop and query rights, so listing, starting and stopping all go
    // through this one Open.
    DWORD access = SERVICE_START | SERVICE_STOP | SERVICE_QUERY_STATUS | SERVICE_INTERROGATE;
    handle_ = OpenServiceA(manager, text.c_str(), access);
    // Only a name that does not exist as a service name is tried as a display name; any other open
    // failure is final.
    if (handle_ == nullptr && GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST) {
      char name[260];
      DWORD size = sizeof name;
      // GetServiceKeyNameA maps a display name to its service name in a 260-byte buffer; if that
      // fails too, handle_ stays null.
      if (GetServiceKeyNameA(manager, text.c_str(), name, &size)) handle_ = OpenServiceA(manager, name, access);
    }
    if (handle_ == nullptr) return false;
    // The handle alone is not enough: Open fails when the record cannot be read under the resolved
    // service name.
    return services::ReadRecord(NameOf(manager, text), &record_) == ERROR_SUCCESS;
  }
  SC_HANDLE get() const { return handle_; }
  const services::ServiceRecord& record() const { return record_; }

 private:
  // The service name for text: a record found under text itself gives its name, else the
  // display-name lookup, else text unchanged.
  static std::string NameOf(SC_HANDLE manager, const std::string& text) {
    services::ServiceRecord r;
    if (services::ReadRecord(text, &r) == ERROR_SUCCESS) return r.name;
    char name[260];
    DWORD size = sizeof name;
    return GetServiceKeyNameA(manager, text.c_str(), name, &size) ? std::string(name) : text;
  }

  SC_HANDLE handle_ = nullptr;
  services::ServiceRecord record_;
};

// Opens each listed service in turn; one that cannot be opened or queried is skipped without a
// message, and the command still succeeds.
int ListStarted() {
  Manager manager;
  if (manager.get() == nullptr) return SystemError(GetLastError());
  std::printf("These Windows services are started:\n\n");
  for (const std::string& name : services::ListServices()) {
    Service service;
    SERVICE_STATUS status{};
    if (!service.Open(manager.get(), name) || !QueryServiceStatus(service.get(), &status)) continue;
    // Any state other than stopped, such as start pending or paused, counts as started.
    if (status.dwCurrentState != SERVICE_STOPPED) std::printf("   %s\n", service.record().display_name.c_str());
  }
  std::printf("\nThe command completed successfully.\n\n");
  return 0;
}

int Start(const std::string& text) {
  Manager manager;
  if (manager.get() == nullptr) return SystemError(GetLastError());
  Service service;
  if (!service.Open(manager.get(), text)) {
    // A name that does not exist and one the manager rejects as invalid both get the invalid-name
    // message.
    if (GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST || GetLastError() == ERROR_INVALID_NAME) {
      return HelpMessage("The service name is invalid.", 2185);
    }
    return SystemError(GetLastError());
  }
  const std::string& display = service.record().display_name;
  SERVICE_STATUS status{};
  // When the state cannot be queried the start is still attempted, leaving the start call to
  // report the problem.
  if (QueryServiceStatus(service.get(), &status) && status.dwCurrentState != SERVICE_STOPPED) {
    return HelpMessage("The requested service has already been started.", 2182);
  }
  std::printf("The %s service is starting.\n", display.c_str());
  // Flushed so the starting line is out before the start call and ahead of any error later written
  // to standard error.
  std::fflush(stdout);
  if (StartServiceA(service.get(), 0, nullptr)) {
    std::printf("The %s service was started successfully.\n\n", display.c_str());
    return 0;
  }
  DWORD error = GetLastError();
  // The service may have been started by someone else between the query and the start call.
  if (error == ERROR_SERVICE_ALREADY_RUNNING)
    return HelpMessage("The requested service has already been started.", 2182);
  std::fprintf(stderr, "The %s service could not be started.\n\n", display.c_str());
  // A service specific error is reported with the code from services::LastServiceSpecificExitCode
  // instead of a system error text.
  if (error == ERROR_SERVICE_SPECIFIC_ERROR) {
    std::fprintf(stderr,
                 "A service specific error occurred: %u.\n\nMore help is available by typing NET HELPMSG 3547.\n\n",
                 services::LastServiceSpecificExitCode());
    return 2;
  }
  if (error == ERROR_SERVICE_NOT_ACTIVE) return HelpMessage("The service did not report an error.", 3534);
  return SystemError(error);
}

// Stops one running service and waits until it has stopped.
int StopOne(SC_HANDLE manager, const std::string& name) {
  Service service;
  if (!service.Open(manager, name)) return SystemError(GetLastError());
  const std::string& display = service.record().display_name;
  SERVICE_STATUS status{};
  // The stop request is sent without checking the state first; a service that is not running is
  // recognised by the error the request returns.
  if (!ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) {
    DWORD error = GetLastError();
    if (error == ERROR_SERVICE_NOT_ACTIVE) return NotStarted(display);
    if (error == ERROR_SERVICE_CANNOT_ACCEPT_CTRL) {
      return HelpMessage("The requested pause, continue, or stop is not valid for this service.", 2191);
    }
    std::fprintf(stderr, "The %s service could not be stopped.\n\n", display.c_str());
    return SystemError(error);
  }
  std::printf("The %s service is stopping.\n", display.c_str());
  std::fflush(stdout);
  // Waits by service name for at most kLinger, 5 seconds; a service still running then counts as
  // not stopped and gives exit code 2.
  if (!services::WaitForServiceStop(service.record().name, kLinger, &status)) {
    std::fprintf(stderr, "The %s service could not be stopped.\n\n", display.c_str());
    return 2;
  }
  std::printf("The %s service was stopped successfully.\n\n", display.c_str());
  return 0;
}

bool AskToContinue() {
  std::printf("Do you want to continue this operation? (Y/N) [N]: ");
  std::fflush(stdout);
  std::string answer;
  // End of input refuses, like the default N.
  if (!std::getline(std::cin, answer)) return false;
  answer = Lower(answer);
  // Case does not matter: "Y" and "Yes" are accepted, while an empty line or any other answer
  // refuses.
  return answer == "y" || answer == "yes";
}

// answer: 1 /y, -1 /n, 0 ask.
int Stop(const std::string& text, int answer) {
  Manager manager;
  if (manager.get() == nullptr) return SystemError(GetLastError());
  Service service;
  if (!service.Open(manager.get(), text)) {
    if (GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST || GetLastError() == ERROR_INVALID_NAME) {
      return HelpMessage("The service name is invalid.", 2185);
    }
    return SystemError(GetLastError());
  }
  const services::ServiceRecord& record = service.record();
  SERVICE_STATUS status{};
  // Unlike Start, a failed query stops the command here with a system error.
  if (!QueryServiceStatus(service.get(), &status)) return SystemError(GetLastError());
  if (status.dwCurrentState == SERVICE_STOPPED) return NotStarted(record.display_name);
  std::vector<std::string> dependants = services::RunningDependants(record.name);
  if (!dependants.empty()) {
    std::printf("The following services are dependent on the %s service.\n", record.display_name.c_str());
    std::printf("Stopping the %s service will also stop these services.\n\n", record.display_name.c_str());
    for (const std::string& d : dependants) {
      services::ServiceRecord r;
      // Each dependant is shown by display name, or by its service name when its record cannot be
      // read.
      std::printf("   %s\n", services::ReadRecord(d, &r) == ERROR_SUCCESS ? r.display_name.c_str() : d.c_str());
    }
    std::printf("\n");
    // /n refuses without asking, and a refusal gives exit code 2 with nothing stopped.
    if (answer < 0 || (answer == 0 && !AskToContinue())) return 2;
    // Dependants are stopped first, in the order returned; the first failure ends the command and
    // leaves the named service running.
    for (const std::string& d : dependants) {
      int code = StopOne(manager.get(), d);
      if (code != 0) return code;
    }
  }
  // The named service is stopped last, by its resolved service name rather than the text typed.
  return StopOne(manager.get(), record.name);
}

}  // namespace

int main(int argc, char** argv) {
  // HandleHelp gives a code of 0 or more when it has handled the command line itself, and -1 to go
  // on.
  if (int code = usage::HandleHelp(argc, argv, program_usage::kUsage); code >= 0) return code;
  if (argc < 2) return Usage();
  // The command word is compared in lower case, so START and Stop are accepted.
  std::string command = Lower(argv[1]);
  int answer = 0;
  std::string name;
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    // A word starting with '/' is a switch wherever it stands; when /y and /n both appear, the
    // last one wins.
    if (!arg.empty() && arg[0] == '/') {
      std::string option = Lower(arg);
      if (option == "/y" || option == "/yes") {
        answer = 1;
      } else if (option == "/n" || option == "/no") {
        answer = -1;
      } else {
        return Usage();
      }
      continue;
    }
    // Words are joined with one space each and switches between them are left out: "net stop A /y
    // B" names "A B".
    if (!name.empty()) name += ' ';
    name += arg;
  }
  // start without a name lists running services; stop without a name, or any other command word,
  // gives the usage text and exit code 1.
  if (command == "start") return name.empty() ? ListStarted() : Start(name);
  if (command == "stop" && !name.empty()) return Stop(name, answer);
  return Usage();
}
