// ovtrapd's link to the console's process manager (OVsInit and the calls
// after it), in one place.
#pragma once

namespace console::events {

// 0 or more: linked (*fd the descriptor, -1 when not started by the
// manager); below 0: OVsInit failed.
int ProcessManagerInit(int* fd);
// Start-up done (ready) or failed, with the text the manager shows.
void ProcessManagerInitComplete(bool ready, const char* text);
// One command when the descriptor is readable; below 0 when the link failed.
int ProcessManagerReceive(int* command);
void ProcessManagerDone(const char* text);

}  // namespace console::events
