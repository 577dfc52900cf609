// The service records in the registry (services.h says how they are kept),
// and the station's own helpers around them: registering a service program,
// finding the program of an image path, the services that depend on one.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "platform/base/windef.h"
#include "platform/services/services.h"

namespace services {

// Under HKEY_LOCAL_MACHINE.
inline constexpr const char* kServicesKey = "SYSTEM\\CurrentControlSet\\Services";

// The environment variable through which StartServiceA names the service to
// the program it starts.
inline constexpr const char* kServiceNameVariable = "SENTRAVO_SERVICE_NAME";

struct ServiceRecord {
  std::string name;  // as stored
  std::string display_name;
  std::string image_path;
  DWORD type = SERVICE_WIN32_OWN_PROCESS;
  DWORD start_type = SERVICE_DEMAND_START;
  DWORD error_control = SERVICE_ERROR_NORMAL;
  std::vector<std::string> dependencies;
  std::string account = "LocalSystem";
  std::string group;
  bool marked_for_delete = false;
};

// The record of a service (name in any case). ERROR_SERVICE_DOES_NOT_EXIST
// when there is none; registry failures as they come.
DWORD ReadRecord(const std::string& name, ServiceRecord* out);

// Writes all values of a record, creating its key when needed (subkeys
// already there are kept).
DWORD WriteRecord(const ServiceRecord& record);

// Removes a service's key with its subkeys. ERROR_SERVICE_DOES_NOT_EXIST when
// there is none.
DWORD RemoveRecord(const std::string& name);

// Sets or clears DeleteFlag.
DWORD SetDeleteFlag(const std::string& name, bool marked);

// Removes the record when it is marked for deletion and the service does not
// run. True when it did.
bool ReapIfMarked(const std::string& name);

// Removes the record when it is marked for deletion, running or not: for the
// dispatcher of the ending instance, while it still serves its socket, so
// that nobody else can find the service stopped before its record is gone.
bool RemoveIfMarked(const std::string& name);

// Stored names of all records, in registry order.
std::vector<std::string> ListServices();

// Running services (not reporting SERVICE_STOPPED) that depend on name,
// directly or through others, in the order to stop them (a dependant before
// what it depends on).
std::vector<std::string> RunningDependants(const std::string& name);

// Splits a command line: blanks (space, tab) separate, double quotes group
// (and are removed). False for an unclosed quote.
bool SplitCommandLine(const std::string& line, std::vector<std::string>* args);

// The command of an image path, its program resolved as services.h says.
// ERROR_INVALID_PARAMETER for an empty or badly quoted image path,
// ERROR_BAD_PATHNAME for an unquoted program path that also reads as a longer
// path (services.h, "Image paths"), ERROR_FILE_NOT_FOUND when no program is
// found (*tried then names what was looked for, when not null).
DWORD ResolveImage(const std::string& image_path, std::vector<std::string>* argv, std::string* tried = nullptr);

// Registers a service program of the station: own process, automatic start,
// normal error control, LocalSystem. image as ImagePath (services.h). Returns
// ERROR_SUCCESS when created, ERROR_SERVICE_EXISTS (nothing changed) when the
// service is there already, or why it could not be created.
DWORD RegisterStationService(const std::string& name, const std::string& display_name, const std::string& image,
                             const std::vector<std::string>& dependencies);

// The service-specific exit code of the service whose start failed with
// ERROR_SERVICE_SPECIFIC_ERROR in this thread's last StartServiceA.
DWORD LastServiceSpecificExitCode();

// Waits until the service's program no longer serves its control socket (it
// has ended, or its dispatcher returned). False when it still does after
// timeout.
bool WaitForServiceEnd(const std::string& name, std::chrono::milliseconds timeout);

// Waits until the service has stopped: its program ended, or it reported
// SERVICE_STOPPED and ended within linger of that (a program may tidy up
// after its report; it counts as stopped either way). While it reports a
// pending state, each move of its check point gets its wait hint (at least
// 5 s). False when it did not stop in time. *last, when not null, gets the
// last status seen (SERVICE_STOPPED once it ended).
bool WaitForServiceStop(const std::string& name, std::chrono::milliseconds linger, SERVICE_STATUS* last = nullptr);

// Waits until the running service reports `state` (a settled one: RUNNING
// or PAUSED). While it reports a pending state, each move of its check point
// gets its wait hint (at least 5 s). False when it reports another settled
// state, ends, or does not get there in time; *last, when not null, gets the
// last status seen.
bool WaitForServiceState(const std::string& name, DWORD state, SERVICE_STATUS* last = nullptr);

}  // namespace services
