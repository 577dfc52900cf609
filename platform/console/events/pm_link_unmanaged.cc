// For a tree whose process manager is not built yet: ovtrapd runs as when
// started by hand (no descriptor, replies go nowhere). The build picks
// pm_link_spm.cc as soon as the process manager's sources are there.
#include "platform/console/events/pm_link.h"

namespace console::events {

int ProcessManagerInit(int* fd) {
  *fd = -1;
  return 0;
}
void ProcessManagerInitComplete(bool, const char*) {}
int ProcessManagerReceive(int*) { return -1; }
void ProcessManagerDone(const char*) {}

}  // namespace console::events
