// The station's console: the object database with the suite's fields, the
// process manager and the event stream under it.
//
//   up      records the console's install directory in the registry, makes
//           the database (ovobj init) and registers the suite's fields
//           (ovobj fields), registers the event stream (ovaddobj
//           ovtrapd.lrf) and starts the process manager and what it runs
//           (ovstart)
//   status  the process manager's table (ovstatus)
//   down    stops what the manager runs, then the manager (ovstop)
//
// The console's programs are those of program_dir; the suite's field
// registration is <program_dir>/../share/console/sentravo.fields. Every
// step may be repeated.
#pragma once

#include <string>

namespace stationctl {

// The console's registrations in the order they are made.
inline constexpr const char* kConsoleProcesses[] = {"ovtrapd", "MapSync"};

bool UpConsole(const std::string& program_dir, std::string* why);
// Whether the console was set up in this station (its database exists).
bool ConsoleSetUp();
// Whether the console's process manager runs.
bool ConsoleRunning();
// The status table, or a sentence saying why there is none.
std::string ConsoleStatus();
// *stopped is false when no process manager ran.
bool DownConsole(bool* stopped, std::string* why);

}  // namespace stationctl
