#include "emitters/wiresend/trap_sender.h"
#include "emitters/wiresend/wiresend.h"

// Loading and unloading the library start and stop nothing: the socket layer
// here needs no start-up, so there is no load-time failure either.

extern "C" std::int32_t SendTrap(sentravo::TrapInfo* info) {
  using namespace sentravo::wiresend;
  // One for the process, kept until it ends.
  static CachedTrapSender* const sender = new CachedTrapSender(SystemSocketCalls());
  return sender->Send(info);
}
