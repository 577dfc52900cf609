/*
 * Wraps four system calls so a test-armed plan can make a chosen call fail: each wrapper asks the
 * plan first and returns -1 without calling the system when the plan says so.
 */
#include "platform/services/syscalls.h"

#include <unistd.h>

namespace services::internal {

FaultPlan<kCallKinds>& SystemCallFaults() {
  // A function-local static, built on first use and shared by every caller in the process.
  static FaultPlan<kCallKinds> plan;
  return plan;
}

int Socket(int domain, int type, int protocol) {
  return SystemCallFaults().Fails(kSocket) ? -1 : ::socket(domain, type, protocol);
}

int SocketPair(int domain, int type, int protocol, int fds[2]) {
  return SystemCallFaults().Fails(kSocketPair) ? -1 : ::socketpair(domain, type, protocol, fds);
}

int Bind(int fd, const sockaddr* address, socklen_t length) {
  return SystemCallFaults().Fails(kBind) ? -1 : ::bind(fd, address, length);
}

pid_t Fork() { return SystemCallFaults().Fails(kFork) ? -1 : ::fork(); }

}  // namespace services::internal
