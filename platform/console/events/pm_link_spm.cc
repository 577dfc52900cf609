// The process manager's own calls.
#include "platform/console/events/pm_link.h"
#include "platform/console/spm/ovspm.h"

namespace console::events {

// Passes fd and the return value straight through from OVsInit.
int ProcessManagerInit(int* fd) { return OVsInit(fd); }
void ProcessManagerInitComplete(bool ready, const char* text) {
  // ready picks kOVsInitReady, otherwise kOVsInitFailed.
  OVsInitComplete(ready ? kOVsInitReady : kOVsInitFailed, text);
}
int ProcessManagerReceive(int* command) { return OVsReceive(command); }
void ProcessManagerDone(const char* text) { OVsDone(text); }

}  // namespace console::events
