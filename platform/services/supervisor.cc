/*
 * Takes the supervisor's notification socket from the environment and sends it one datagram per
 * state, each time from a fresh unbound datagram socket.
 */
#include "platform/services/supervisor.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "platform/base/os.h"
#include "platform/base/windef.h"

namespace services {

std::string TakeSupervisorSocket() {
  const char* name = std::getenv("NOTIFY_SOCKET");
  std::string socket = name != nullptr ? name : "";
  ::unsetenv("NOTIFY_SOCKET");
  return socket;
}

bool NotifySupervisor(const std::string& socket, const std::string& state) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A name must start with '/' (a path) or '@' (an abstract name) and fit sun_path with room left
  // for a path's terminating NUL.
  if (socket.empty() || socket.size() >= sizeof address.sun_path || (socket[0] != '/' && socket[0] != '@')) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::memcpy(address.sun_path, socket.data(), socket.size());
  // The '@' becomes the abstract name's leading NUL; the length counts a terminator only for a
  // path, so "/run/n" gives the offset plus 7.
  if (socket[0] == '@') address.sun_path[0] = '\0';
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socket.size() + (socket[0] == '/'));
  os::UniqueFd fd(os::Sys().socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd) {
    SetLastError(ErrorFromErrno(errno));
    return false;
  }
  ssize_t sent = os::RetryOnEintr([&] {
    // MSG_DONTWAIT and MSG_NOSIGNAL keep a full or vanished supervisor socket from blocking the
    // daemon or raising SIGPIPE.
    return os::Sys().sendto(fd.get(), state.data(), state.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
                            reinterpret_cast<sockaddr*>(&address), length);
  });
  if (sent != static_cast<ssize_t>(state.size())) {
    SetLastError(sent < 0 ? ErrorFromErrno(errno) : ERROR_WRITE_FAULT);
    return false;
  }
  return true;
}

}  // namespace services
