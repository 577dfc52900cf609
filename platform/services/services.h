// The station's service control manager: service records, starting and
// stopping service programs, and the service side (dispatcher, control
// handler, status reports), with the calls and constants the suite's
// programs use.
//
// Records. A service is the registry key
// HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\<name> holding
//   ImagePath        REG_SZ    the program and its arguments (see below)
//   DisplayName      REG_SZ
//   Type             REG_DWORD SERVICE_WIN32_OWN_PROCESS, maybe | SERVICE_INTERACTIVE_PROCESS
//   Start            REG_DWORD SERVICE_AUTO_START, SERVICE_DEMAND_START or SERVICE_DISABLED
//   ErrorControl     REG_DWORD SERVICE_ERROR_*
//   DependOnService  REG_SZ    the services it needs, joined by '/' (the registry
//                              here keeps no multi-string values, and no service
//                              name may hold a '/')
//   ObjectName       REG_SZ    the account, "LocalSystem" by default
//   Group            REG_SZ    the load-order group, when one was given
//   DeleteFlag       REG_DWORD 1 while a running service is marked for deletion
// A key under Services without "Type" and "ImagePath" (a service's Parameters
// written before the service was created) is no record; creating the service
// fills it in and keeps its subkeys. Names compare without regard to case
// (ASCII folding), as the registry compares key names.
//
// Image paths. ImagePath is a command line: blanks separate arguments and
// double quotes group them; the first is the program. A program path without
// a '/' in front names a file of the station's Windows directory. When that
// file does not exist, the program of the same base name without a ".exe"
// ending (ignoring case) is looked for in the directory named by SENTRAVO_BIN,
// then in the directory of the program calling StartServiceA; so
// "<Windows>/AlertIntake.exe" runs the suite's AlertIntake where the suite is
// installed. Programs are started directly, never through a shell.
// A program path that holds a blank must be quoted. An unquoted one is
// refused (ERROR_BAD_PATHNAME) when it also reads as a longer path: for some
// blank with a word after it, the text from the start through that word (up
// to the word's first '/') names something that exists, taken in the
// Windows directory when it has no '/' in front. So with a directory
// "/srv/x y" beside a program "/srv/x", "/srv/x y/Windows/AlertIntake.exe" is
// refused rather than run as "/srv/x" with an argument, while
// "/opt/bin/snmptrapsvc --address 127.0.0.1" runs that program with two
// arguments. Blanks after the line's first double quote do not count: what
// follows was grouped by its writer. The layer never guesses which reading
// was meant.
//
// Running services. StartServiceA starts the services named in
// DependOnService first, then the program in the background: its own session,
// standard input from /dev/null, standard output and error to
// <Temp>/<name>.out (emptied at each start), the working directory the
// station's system directory, SENTRAVO_SERVICE_NAME in its environment
// naming the service, and descriptor 3 (SENTRAVO_SERVICE_STATUS_FD) a socket
// on which its dispatcher tells the starter every status report until the
// service has started. The program's StartServiceCtrlDispatcherA sees these
// variables (and removes them, so that the programs the service starts in
// turn are no services); without them the dispatcher fails with
// ERROR_FAILED_SERVICE_CONTROLLER_CONNECT, as it does for a program started
// from a terminal, which then usually runs in the foreground.
//
// Supervisors. A supervisor that runs a service program in the foreground
// (a systemd unit) sets SENTRAVO_SERVICE_NAME itself and gives no
// descriptor 3: the program runs as that service all the same (its control
// socket served, its status queryable, `net stop` and SIGTERM stopping it),
// with the supervisor's working directory and output. When NOTIFY_SOCKET
// names the supervisor's datagram socket (Type=notify), the dispatcher sends
// it "READY=1" once the service reports SERVICE_RUNNING and "STOPPING=1"
// when it reports SERVICE_STOP_PENDING or SERVICE_STOPPED after that; the
// variable is removed, so that the programs the service starts do not speak
// for it. A program the service layer started tells only its starter. The
// supervisor starts the services a service depends on (DependOnService)
// before it, as StartServiceA does.
//
// The dispatcher holds an exclusive lock on <run>/svc.<name>.lock (one
// instance per service; the file holds its process id) and serves the control
// socket <run>/svc.<name>.sock (<name> in lower case, every byte other than a
// letter, digit, '_' or '-' written %XX; a long name is shortened and carries a
// hash). QueryServiceStatus and ControlService talk to that socket; a service
// whose socket is missing or not served is SERVICE_STOPPED. The control
// handler runs on the dispatcher's thread (the thread that called
// StartServiceCtrlDispatcherA), the service function on a thread of its own.
// SIGTERM and SIGINT reach the handler as SERVICE_CONTROL_STOP; the
// dispatcher blocks them in its thread and in the service threads it starts.
// (A program must start no thread that leaves them unblocked before it calls
// the dispatcher.) A stop signal that comes while the service cannot take
// STOP (start or stop pending, or no handler registered yet) is delivered as
// soon as it can; a second one while the first is still waiting takes the
// signal's default action: the program ends.
//
// Deletion. DeleteService removes the record of a stopped service at once. A
// running service is marked (DeleteFlag); its record goes when it stops (its
// dispatcher removes it, or the next call that finds it stopped). A marked
// service can be neither started nor created again, nor deleted twice:
// ERROR_SERVICE_MARKED_FOR_DELETE.
//
// Every call sets the thread's last error on failure (GetLastError).
#pragma once

#include "platform/base/windef.h"

using SC_HANDLE = struct ScHandleObject*;
using SERVICE_STATUS_HANDLE = struct ServiceStatusObject*;

struct SERVICE_STATUS {
  DWORD dwServiceType;
  DWORD dwCurrentState;
  DWORD dwControlsAccepted;
  DWORD dwWin32ExitCode;
  DWORD dwServiceSpecificExitCode;
  DWORD dwCheckPoint;
  DWORD dwWaitHint;
};
using LPSERVICE_STATUS = SERVICE_STATUS*;

using LPHANDLER_FUNCTION = void (*)(DWORD control);
using LPSERVICE_MAIN_FUNCTIONA = void (*)(DWORD argc, LPSTR* argv);

struct SERVICE_TABLE_ENTRYA {
  LPSTR lpServiceName;
  LPSERVICE_MAIN_FUNCTIONA lpServiceProc;
};

// Service types.
constexpr DWORD SERVICE_KERNEL_DRIVER = 0x00000001;
constexpr DWORD SERVICE_FILE_SYSTEM_DRIVER = 0x00000002;
constexpr DWORD SERVICE_WIN32_OWN_PROCESS = 0x00000010;
constexpr DWORD SERVICE_WIN32_SHARE_PROCESS = 0x00000020;
constexpr DWORD SERVICE_INTERACTIVE_PROCESS = 0x00000100;

// Current states.
constexpr DWORD SERVICE_STOPPED = 1;
constexpr DWORD SERVICE_START_PENDING = 2;
constexpr DWORD SERVICE_STOP_PENDING = 3;
constexpr DWORD SERVICE_RUNNING = 4;
constexpr DWORD SERVICE_CONTINUE_PENDING = 5;
constexpr DWORD SERVICE_PAUSE_PENDING = 6;
constexpr DWORD SERVICE_PAUSED = 7;

// Controls. 128 to 255 are the service's own.
constexpr DWORD SERVICE_CONTROL_STOP = 1;
constexpr DWORD SERVICE_CONTROL_PAUSE = 2;
constexpr DWORD SERVICE_CONTROL_CONTINUE = 3;
constexpr DWORD SERVICE_CONTROL_INTERROGATE = 4;
constexpr DWORD SERVICE_CONTROL_SHUTDOWN = 5;

// Controls accepted.
constexpr DWORD SERVICE_ACCEPT_STOP = 0x00000001;
constexpr DWORD SERVICE_ACCEPT_PAUSE_CONTINUE = 0x00000002;
constexpr DWORD SERVICE_ACCEPT_SHUTDOWN = 0x00000004;

// Start types.
constexpr DWORD SERVICE_BOOT_START = 0;
constexpr DWORD SERVICE_SYSTEM_START = 1;
constexpr DWORD SERVICE_AUTO_START = 2;
constexpr DWORD SERVICE_DEMAND_START = 3;
constexpr DWORD SERVICE_DISABLED = 4;

// Error control.
constexpr DWORD SERVICE_ERROR_IGNORE = 0;
constexpr DWORD SERVICE_ERROR_NORMAL = 1;
constexpr DWORD SERVICE_ERROR_SEVERE = 2;
constexpr DWORD SERVICE_ERROR_CRITICAL = 3;

// Access rights of the manager.
constexpr DWORD SC_MANAGER_CONNECT = 0x0001;
constexpr DWORD SC_MANAGER_CREATE_SERVICE = 0x0002;
constexpr DWORD SC_MANAGER_ENUMERATE_SERVICE = 0x0004;
constexpr DWORD SC_MANAGER_LOCK = 0x0008;
constexpr DWORD SC_MANAGER_QUERY_LOCK_STATUS = 0x0010;
constexpr DWORD SC_MANAGER_MODIFY_BOOT_CONFIG = 0x0020;
constexpr DWORD SC_MANAGER_ALL_ACCESS = 0x000F003F;

// Access rights of a service.
constexpr DWORD SERVICE_QUERY_CONFIG = 0x0001;
constexpr DWORD SERVICE_CHANGE_CONFIG = 0x0002;
constexpr DWORD SERVICE_QUERY_STATUS = 0x0004;
constexpr DWORD SERVICE_ENUMERATE_DEPENDENTS = 0x0008;
constexpr DWORD SERVICE_START = 0x0010;
constexpr DWORD SERVICE_STOP = 0x0020;
constexpr DWORD SERVICE_PAUSE_CONTINUE = 0x0040;
constexpr DWORD SERVICE_INTERROGATE = 0x0080;
constexpr DWORD SERVICE_USER_DEFINED_CONTROL = 0x0100;
constexpr DWORD SERVICE_ALL_ACCESS = 0x000F01FF;
#ifndef DELETE
constexpr DWORD DELETE = 0x00010000;
#endif
constexpr DWORD GENERIC_READ = 0x80000000;
constexpr DWORD GENERIC_EXECUTE = 0x20000000;
constexpr DWORD GENERIC_WRITE = 0x40000000;
constexpr DWORD GENERIC_ALL = 0x10000000;

// The one database there is.
inline constexpr const char* SERVICES_ACTIVE_DATABASEA = "ServicesActive";

// Opens the manager. machine null, "" or this station's name (with or without
// a leading "\\"); another machine: ERROR_NOT_SUPPORTED. database null or
// "ServicesActive", else ERROR_DATABASE_DOES_NOT_EXIST. Null on failure.
SC_HANDLE OpenSCManagerA(LPCSTR machine, LPCSTR database, DWORD access);

// Opens a service by name. ERROR_SERVICE_DOES_NOT_EXIST when there is no
// record (or a marked record of a service that has stopped, which then goes).
SC_HANDLE OpenServiceA(SC_HANDLE manager, LPCSTR name, DWORD access);

// Writes a new record. The manager needs SC_MANAGER_CREATE_SERVICE. type:
// SERVICE_WIN32_OWN_PROCESS, with or without SERVICE_INTERACTIVE_PROCESS
// (ERROR_INVALID_PARAMETER otherwise; a shared process is not kept:
// ERROR_NOT_SUPPORTED). start: auto, demand or disabled. dependencies: null
// or a list of service names, each ending with a NUL and the list with a
// second one; a load-order group ("+group") is not kept: ERROR_NOT_SUPPORTED.
// account: null (LocalSystem), "LocalSystem", ".\LocalSystem",
// "NT AUTHORITY\LocalService" or "NT AUTHORITY\NetworkService"
// (ERROR_INVALID_SERVICE_ACCOUNT otherwise); every service runs as the
// station's user, and password is never stored. tag_id must be null.
// ERROR_SERVICE_EXISTS, ERROR_SERVICE_MARKED_FOR_DELETE,
// ERROR_DUPLICATE_SERVICE_NAME (the display name is another service's name
// or display name), ERROR_INVALID_NAME (empty, longer than 256, or holding
// '/' or '\').
SC_HANDLE CreateServiceA(SC_HANDLE manager, LPCSTR name, LPCSTR display_name, DWORD access, DWORD type,
                         DWORD start_type, DWORD error_control, LPCSTR binary_path, LPCSTR load_order_group,
                         DWORD* tag_id, LPCSTR dependencies, LPCSTR account, LPCSTR password);

// Needs DELETE. See "Deletion" above.
BOOL DeleteService(SC_HANDLE service);

// Needs SERVICE_START. Starts the dependencies, then the service, and waits
// until it reports SERVICE_RUNNING: while it reports SERVICE_START_PENDING,
// as long as its check point or state moves within its wait hint (at least
// 5 s); at most 30 s for the program's dispatcher to report at all. args
// reach the service function after the service's name (argv[0]).
// Failures: ERROR_SERVICE_ALREADY_RUNNING, ERROR_SERVICE_DISABLED,
// ERROR_SERVICE_MARKED_FOR_DELETE, ERROR_SERVICE_DEPENDENCY_DELETED (a
// dependency has no record), ERROR_SERVICE_DEPENDENCY_FAIL,
// ERROR_CIRCULAR_DEPENDENCY, ERROR_FILE_NOT_FOUND (no program),
// ERROR_BAD_PATHNAME (an unquoted program path that reads two ways, see
// "Image paths"), ERROR_INVALID_PARAMETER (an empty or badly quoted one),
// ERROR_PROCESS_ABORTED (it ended before running), the exit code the service
// reported with SERVICE_STOPPED before running (ERROR_SERVICE_SPECIFIC_ERROR
// for a code of its own), ERROR_SERVICE_REQUEST_TIMEOUT.
BOOL StartServiceA(SC_HANDLE service, DWORD argc, LPCSTR* args);

// Sends a control and fills *status with the status after the handler ran
// (also when the service cannot accept the control). Needs SERVICE_STOP,
// SERVICE_PAUSE_CONTINUE, SERVICE_INTERROGATE or, for 128 to 255,
// SERVICE_USER_DEFINED_CONTROL. ERROR_SERVICE_NOT_ACTIVE when it is not
// running, ERROR_INVALID_SERVICE_CONTROL for another control,
// ERROR_SERVICE_CANNOT_ACCEPT_CTRL when it does not accept the control now
// (pending or stopped states, controls not accepted),
// ERROR_DEPENDENT_SERVICES_RUNNING for STOP while a service that depends on
// it runs, ERROR_SERVICE_REQUEST_TIMEOUT after 30 s without an answer.
BOOL ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status);

// Needs SERVICE_QUERY_STATUS. The last status the service reported; a
// service that is not running is SERVICE_STOPPED.
BOOL QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status);

// The service name of a display name (or of a service name). *size: the
// buffer's size in characters; ERROR_INSUFFICIENT_BUFFER with *size set to
// the length needed (without the NUL) when too small.
BOOL GetServiceKeyNameA(SC_HANDLE manager, LPCSTR display_name, LPSTR buffer, DWORD* size);

BOOL CloseServiceHandle(SC_HANDLE handle);

// The service side. Runs the service of the table that the service layer
// started (its name's entry, or the first for a program of one service) and
// returns TRUE when it has reported SERVICE_STOPPED and its service function
// has returned. ERROR_FAILED_SERVICE_CONTROLLER_CONNECT when the program was
// not started by the service layer; ERROR_SERVICE_ALREADY_RUNNING when
// another instance of the service runs (or the dispatcher runs already).
BOOL StartServiceCtrlDispatcherA(const SERVICE_TABLE_ENTRYA* table);

// From the service function: the handler for controls, and the handle for
// status reports. ERROR_SERVICE_DOES_NOT_EXIST when name is not the running
// service; null on failure.
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerA(LPCSTR name, LPHANDLER_FUNCTION handler);

// Reports the service's status, from any thread. ERROR_INVALID_HANDLE,
// ERROR_INVALID_DATA for a state or type out of range.
BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, LPSERVICE_STATUS status);
