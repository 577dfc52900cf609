// The control socket of a running service: its file names in the run
// directory, the wire format, and both ends.
//
// One SOCK_SEQPACKET connection carries one request and one reply, each a
// fixed record of 32-bit words in host order (both ends are this machine):
//   request: op (1 query, 2 control, 3 watch), control
//   reply:   error (ERROR_SUCCESS or the control's refusal), process id,
//            the seven words of SERVICE_STATUS
// A watch gets a reply at once and another after every status report; the
// connection closes when the dispatcher ends, so a watcher learns of the end
// without polling.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <string>

#include "platform/base/windef.h"
#include "platform/services/services.h"

namespace services::internal {

constexpr DWORD kOpQuery = 1;
constexpr DWORD kOpControl = 2;
constexpr DWORD kOpWatch = 3;

// The environment variable that names the descriptor on which a started
// program's dispatcher reports its status until it has started.
inline constexpr const char* kStatusFdVariable = "SENTRAVO_SERVICE_STATUS_FD";

struct Request {
  DWORD op;
  DWORD control;
};

struct Reply {
  DWORD error;
  DWORD pid;
  SERVICE_STATUS status;
};

// "svc." + the encoded name + suffix (".sock", ".lock", ".start"): the name in
// lower case, bytes other than letters, digits, '_' and '-' as %XX; a name
// whose encoding is long is cut and followed by '~' and a hash of it all.
std::string RunFileName(const std::string& service, const char* suffix);

// The full path of a run file; empty with the last error set when the run
// directory cannot be made.
std::string RunFilePath(const std::string& service, const char* suffix);

// A Unix socket address for a path of any length: paths too long for
// sun_path go through /proc/self/fd of their open directory.
class SocketPath {
 public:
  explicit SocketPath(const std::string& path);
  ~SocketPath();
  SocketPath(const SocketPath&) = delete;
  SocketPath& operator=(const SocketPath&) = delete;

  bool ok() const { return ok_; }
  const sockaddr* addr() const { return reinterpret_cast<const sockaddr*>(&addr_); }
  socklen_t length() const { return sizeof addr_; }

 private:
  sockaddr_un addr_{};
  int dir_fd_ = -1;
  bool ok_ = false;
};

// Sends one request to the service's control socket and waits for the reply
// (at most timeout_ms). False with *error: ERROR_SERVICE_NOT_ACTIVE when
// nobody serves the socket, ERROR_SERVICE_REQUEST_TIMEOUT when no reply came
// in time, ERROR_PROCESS_ABORTED when the service closed without replying,
// or the system's error.
bool Ask(const std::string& service, const Request& request, Reply* reply, int timeout_ms, DWORD* error);

// A watch on a running service.
class Watch {
 public:
  Watch() = default;
  ~Watch();
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  // False with *error as Ask when the service does not run.
  bool Open(const std::string& service, DWORD* error);

  enum class Event { kStatus, kEnded, kTimeout };
  // The next status report, the end of the dispatcher, or nothing within
  // timeout_ms.
  Event Next(Reply* reply, int timeout_ms);

 private:
  int fd_ = -1;
};

// Whether the service's dispatcher serves its socket now.
bool IsServed(const std::string& service);

// The listening socket of a service (close-on-exec, non-blocking), bound
// afresh over whatever file a dead instance left. -1 with *error set.
// REQUIRES: the caller holds the service's instance lock.
int ListenOn(const std::string& service, DWORD* error);

}  // namespace services::internal
