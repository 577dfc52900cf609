// Telling a supervisor that runs one of the station's daemons in the
// foreground how it is doing: a systemd unit of Type=notify names a datagram
// socket in NOTIFY_SOCKET (a path, or an abstract name written with a leading
// '@'), and the daemon sends it "READY=1" once it serves and "STOPPING=1"
// when it begins to stop.
#pragma once

#include <string>

namespace services {

// The supervisor's socket named by NOTIFY_SOCKET, or "" when there is none.
// The variable is removed, so that the programs this one starts do not
// speak for it.
std::string TakeSupervisorSocket();

// Sends state ("READY=1", "STOPPING=1", ...) to the socket. False when
// socket is empty or the datagram could not be sent (the last error then
// says why); the daemon runs on either way.
bool NotifySupervisor(const std::string& socket, const std::string& state);

}  // namespace services
