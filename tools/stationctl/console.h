// The station's console: the object database with the suite's fields, the
// process manager and the event stream under it.
//
//   prepare records the console's install directory in the registry, makes
//           the database (ovobj init) and registers the event stream
//           (ovaddobj ovtrapd.lrf): the console as the suite's setup finds
//           it, which then adds the suite's fields, MapSync and events
//   start   starts the process manager and what it runs (ovstart)
//   status  the process manager's table (ovstatus)
//   down    stops what the manager runs, then the manager (ovstop)
//
// The console's programs are those of program_dir. Every step may be
// repeated.
#pragma once

#include <string>

namespace stationctl {

// The processes the console runs once the suite is installed, in the order
// they start: the console's event stream, then the suite's MapSync.
inline constexpr const char* kConsoleProcesses[] = {"ovtrapd", "MapSync"};

bool PrepareConsole(const std::string& program_dir, std::string* why);
bool StartConsole(const std::string& program_dir, std::string* why);
// Whether the console was set up in this station (its database exists).
bool ConsoleSetUp();
// Whether the console's process manager runs.
bool ConsoleRunning();
// The status table, or a sentence saying why there is none.
std::string ConsoleStatus();
// *stopped is false when no process manager ran.
bool DownConsole(bool* stopped, std::string* why);

}  // namespace stationctl
