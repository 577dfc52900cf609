// Where the console keeps its files in the station root.
//
// The console's install directory is the "PathName" value of the console's
// registry key when that is set and not empty, else <root>/OpenView/. Under
// it: the object database, the event configuration (conf/C/trapd.conf), the
// process registrations (lrf/) and the field registrations (fields/). The
// sockets of its daemons are live objects in the station's run/ directory.
#pragma once

#include <string>

#include "platform/base/status.h"

namespace console {

inline constexpr const char* kConsoleKey = "SOFTWARE\\Hewlett-Packard\\OpenView\\Network Node Manager";
inline constexpr const char* kConsolePathValue = "PathName";

// Each directory ends with '/' and exists afterwards (as the station's
// getters do, the path is given even when making it failed; *status says
// why).
std::string InstallDir(os::Status* status = nullptr);
std::string ConfDir(os::Status* status = nullptr);      // <install>/conf/C/
std::string LrfDir(os::Status* status = nullptr);       // <install>/lrf/
std::string FieldsDir(os::Status* status = nullptr);    // <install>/fields/
std::string DatabaseDir(os::Status* status = nullptr);  // <install>/databases/
// The map applications' registrations (map/applications.h).
std::string RegistrationDir(os::Status* status = nullptr);  // <install>/registration/C/

std::string DatabaseFile();  // <install>/databases/console.db
// ovtrapd's latest events, in a file of their own: the event daemon's
// writes and the object database's never wait for each other.
std::string EventDatabaseFile();  // <install>/databases/events.db
std::string TrapdConfFile();      // <install>/conf/C/trapd.conf
// Sockets of the event stream and the process manager in <root>/run/.
std::string EventSocket();           // ovtrapd.sock
std::string ProcessManagerSocket();  // ovspmd.sock
std::string MapSessionSocket();      // ovw.sock

}  // namespace console
