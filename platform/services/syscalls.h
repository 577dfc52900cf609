// The system calls of the services layer whose failures matter to its
// callers (no socket, no process), each behind a plan that tests arm to make
// the nth call of a kind fail with a chosen errno.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include "platform/base/fault_plan.h"

namespace services::internal {

enum SystemCall : std::size_t { kSocket, kSocketPair, kBind, kFork, kCallKinds };

// The process-wide plan; Clear() it when a test ends.
FaultPlan<kCallKinds>& SystemCallFaults();

int Socket(int domain, int type, int protocol);
int SocketPair(int domain, int type, int protocol, int fds[2]);
int Bind(int fd, const sockaddr* address, socklen_t length);
pid_t Fork();

}  // namespace services::internal
