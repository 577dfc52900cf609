#include "emitters/wiresend/trap_sender.h"
#include "emitters/wiresend/wiresend.h"
#include "platform/net/unsent.h"

// Loading and unloading the library start and stop nothing: the socket layer
// here needs no start-up, so there is no load-time failure either.

extern "C" std::int32_t SendTrap(sentravo::TrapInfo* info) {
  using namespace sentravo::wiresend;
  // One for the process, kept until it ends.
  static CachedTrapSender* const sender = new CachedTrapSender();
  // A trap handed over but not taken by the network still answers 1, as
  // callers expect; the process's count of unsent datagrams tells it.
  CachedTrapSender::Outcome outcome = sender->Deliver(info);
  if (outcome == CachedTrapSender::Outcome::kLost) net::CountUnsentDatagram();
  return outcome == CachedTrapSender::Outcome::kNotSent ? 0 : 1;
}
