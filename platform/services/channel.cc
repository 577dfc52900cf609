/*
 * Names a service's run files and carries requests over its control socket. RunFileName encodes a
 * service name, RunFilePath places it in the run directory, and SocketPath turns that path into a
 * Unix address. Clients go through Connect: Ask sends one Request and waits for one Reply, Watch
 * keeps its connection open and reads replies as they arrive, and IsServed only tests whether a
 * connection can be made. The service side binds its socket with ListenOn. Failures come back as
 * DWORD error codes, not errno.
 */
#include "platform/services/channel.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/base/os.h"
#include "platform/station/station.h"

namespace services::internal {

namespace {

// Encoded names up to this length are used whole.
constexpr std::size_t kLongestEncoding = 80;

std::uint64_t Fnv1a(const std::string& text) {
  // Each byte is mixed in by xor, then multiply over 64 bits, wrapping on overflow; here it only
  // tells apart long names that are cut the same way.
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

}  // namespace

std::string RunFileName(const std::string& service, const char* suffix) {
  std::string encoded;
  for (unsigned char c : service) {
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-') {
      encoded += static_cast<char>(c);
    } else {
      char hex[4];
      // Every other byte becomes three characters, a space becoming %20, so the result holds no
      // '/' or '.'.
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      encoded += hex;
    }
  }
  if (encoded.size() > kLongestEncoding) {
    char hash[24];
    std::snprintf(hash, sizeof hash, "~%016llx", static_cast<unsigned long long>(Fnv1a(encoded)));
    // Over 80 characters, the first 60 are kept and followed by '~' and 16 hex digits, 77
    // characters in all.
    encoded = encoded.substr(0, kLongestEncoding - 20) + hash;
  }
  return "svc." + encoded + suffix;
}

std::string RunFilePath(const std::string& service, const char* suffix) {
  os::Status status;
  std::string dir = station::RunDir(&status);
  if (!status.ok()) {
    // Leaves the reason in the thread's last error, which Connect and ListenOn read back when they
    // see the empty path.
    status.SetLastErrorFromIt();
    return "";
  }
  return station::JoinPath(dir, RunFileName(service, suffix));
}

SocketPath::SocketPath(const std::string& path) {
  addr_.sun_family = AF_UNIX;
  std::string target = path;
  if (target.size() >= sizeof addr_.sun_path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return;
    // Opens only the directory and keeps it for the object's life, so the /proc/self/fd name still
    // resolves during connect or bind.
    dir_fd_ = os::Sys().open(path.substr(0, slash + 1).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
    if (dir_fd_ < 0) return;
    target = "/proc/self/fd/" + std::to_string(dir_fd_) + "/" + path.substr(slash + 1);
    if (target.size() >= sizeof addr_.sun_path) {
      errno = ENAMETOOLONG;
      return;
    }
  }
  std::memcpy(addr_.sun_path, target.c_str(), target.size() + 1);
  ok_ = true;
}

SocketPath::~SocketPath() {
  if (dir_fd_ >= 0) os::Sys().close(dir_fd_);
}

namespace {

// Connects to the service's socket; -1 with *error when nobody serves it.
int Connect(const std::string& service, DWORD* error) {
  std::string path = RunFilePath(service, ".sock");
  if (path.empty()) {
    *error = GetLastError();
    return -1;
  }
  SocketPath address(path);
  if (!address.ok()) {
    *error = ErrorFromErrno(errno);
    return -1;
  }
  int fd = os::Sys().socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = ErrorFromErrno(errno);
    return -1;
  }
  int rc = os::RetryOnEintr([&] { return os::Sys().connect(fd, address.addr(), address.length()); });
  if (rc != 0) {
    int err = errno;
    os::Sys().close(fd);
    // No file, or a file nobody listens on: the service is not running.
    *error = (err == ENOENT || err == ECONNREFUSED || err == ENOTSOCK) ? ERROR_SERVICE_NOT_ACTIVE : ErrorFromErrno(err);
    return -1;
  }
  return fd;
}

}  // namespace

bool Ask(const std::string& service, const Request& request, Reply* reply, int timeout_ms, DWORD* error) {
  int fd = Connect(service, error);
  if (fd < 0) return false;
  // MSG_NOSIGNAL turns a closed peer into EPIPE instead of a SIGPIPE that would end the caller.
  ssize_t sent = os::RetryOnEintr([&] { return os::Sys().send(fd, &request, sizeof request, MSG_NOSIGNAL); });
  if (sent != static_cast<ssize_t>(sizeof request)) {
    // The dispatcher went away between accepting and reading.
    *error = (sent < 0 && errno != EPIPE && errno != ECONNRESET) ? ErrorFromErrno(errno) : ERROR_SERVICE_NOT_ACTIVE;
    os::Sys().close(fd);
    return false;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // The time left is recomputed on each pass, so retries after EINTR or an empty poll still end
    // at the one deadline; a timeout_ms of 0 or less fails before any poll.
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      *error = ERROR_SERVICE_REQUEST_TIMEOUT;
      os::Sys().close(fd);
      return false;
    }
    pollfd p{fd, POLLIN, 0};
    int rc = os::Sys().poll(&p, 1, static_cast<int>(left));
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) {
      *error = ErrorFromErrno(errno);
      os::Sys().close(fd);
      return false;
    }
    // Nothing arrived; the next pass finds the deadline passed.
    if (rc == 0) continue;
    Reply got{};
    ssize_t n = os::RetryOnEintr([&] { return os::Sys().recv(fd, &got, sizeof got, 0); });
    // One connection carries one reply, so the socket is closed whatever recv returned; 0 bytes
    // means the peer closed without replying.
    os::Sys().close(fd);
    if (n != static_cast<ssize_t>(sizeof got)) {
      *error = ERROR_PROCESS_ABORTED;
      return false;
    }
    *reply = got;
    return true;
  }
}

Watch::~Watch() {
  if (fd_ >= 0) os::Sys().close(fd_);
}

bool Watch::Open(const std::string& service, DWORD* error) {
  fd_ = Connect(service, error);
  if (fd_ < 0) return false;
  Request request{kOpWatch, 0};
  ssize_t sent = os::RetryOnEintr([&] { return os::Sys().send(fd_, &request, sizeof request, MSG_NOSIGNAL); });
  if (sent != static_cast<ssize_t>(sizeof request)) {
    *error = ERROR_SERVICE_NOT_ACTIVE;
    os::Sys().close(fd_);
    fd_ = -1;
    return false;
  }
  return true;
}

Watch::Event Watch::Next(Reply* reply, int timeout_ms) {
  if (fd_ < 0) return Event::kEnded;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    // Clamped to 0, so a passed deadline still polls once without waiting, which lets a report
    // that has already queued be read.
    if (left < 0) left = 0;
    pollfd p{fd_, POLLIN, 0};
    int rc = os::Sys().poll(&p, 1, static_cast<int>(left));
    if (rc < 0 && errno == EINTR) continue;
    if (rc == 0) return Event::kTimeout;
    if (rc < 0) return Event::kEnded;
    Reply got{};
    ssize_t n = os::RetryOnEintr([&] { return os::Sys().recv(fd_, &got, sizeof got, 0); });
    // A short read or the end of the stream means the dispatcher closed; dropping the descriptor
    // makes later calls return kEnded at once.
    if (n != static_cast<ssize_t>(sizeof got)) {
      os::Sys().close(fd_);
      fd_ = -1;
      return Event::kEnded;
    }
    *reply = got;
    return Event::kStatus;
  }
}

bool IsServed(const std::string& service) {
  DWORD error = ERROR_SUCCESS;
  int fd = Connect(service, &error);
  // Any failure, system errors included, counts as not served; the connection is closed without
  // sending a request.
  if (fd < 0) return false;
  os::Sys().close(fd);
  return true;
}

int ListenOn(const std::string& service, DWORD* error) {
  std::string path = RunFilePath(service, ".sock");
  if (path.empty()) {
    *error = GetLastError();
    return -1;
  }
  SocketPath address(path);
  if (!address.ok()) {
    *error = ErrorFromErrno(errno);
    return -1;
  }
  int fd = os::Sys().socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    *error = ErrorFromErrno(errno);
    return -1;
  }
  // A file left by an instance that was killed; the instance lock says that
  // no live instance serves it.
  os::Sys().unlink(path.c_str());
  // bind fails on an existing file, hence the unlink before it; 16 is the backlog of pending
  // connections.
  if (os::Sys().bind(fd, address.addr(), address.length()) != 0 || os::Sys().listen(fd, 16) != 0) {
    *error = ErrorFromErrno(errno);
    os::Sys().close(fd);
    return -1;
  }
  return fd;
}

}  // namespace services::internal
