/*
 * Client side of the process manager ovspmd. It frames control messages as a fixed header plus
 * bounded text, and detects a running manager through the lock it holds. It sends one request per
 * connection and reads the single answer. When no manager runs, it starts one detached and waits
 * on a pipe for its first words. It also waits for the manager's lock to go, and lays out status
 * rows as a text table.
 */
#include "platform/console/spm/control.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/base/os.h"
#include "platform/console/console_paths.h"
#include "platform/services/spawn.h"
#include "platform/station/station.h"

// Read by StartManager to copy this process's environment into the manager's.
extern char** environ;

namespace spm {
namespace {

// How long ovstart waits for a manager it started to serve its socket.
constexpr int kManagerStartMs = 10000;

// Leaves fd connected on success. On failure it returns false and puts a readable reason in
// *error.
bool ConnectManager(os::UniqueFd* fd, std::string* error) {
  std::string path = console::ProcessManagerSocket();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path must also hold the terminating NUL, which the memcpy below copies with the path.
  if (path.size() >= sizeof address.sun_path) {
    *error = "the manager's socket path is too long: " + path;
    return false;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  // SOCK_SEQPACKET keeps message boundaries, so one recv yields exactly one control packet.
  fd->reset(os::Sys().socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (!*fd) {
    *error = std::string("cannot make a socket: ") + std::strerror(errno);
    return false;
  }
  if (os::RetryOnEintr(
          [&] { return os::Sys().connect(fd->get(), reinterpret_cast<sockaddr*>(&address), sizeof address); }) != 0) {
    *error = errno == ENOENT || errno == ECONNREFUSED ? std::string("ovspmd is not running")
                                                      : "cannot reach ovspmd at " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

// The directory of the calling program, with its '/'.
std::string OwnDirectory() {
  char path[4096];
  // readlink does not terminate the text, so n alone gives its length.
  ssize_t n = os::Sys().readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  std::string text(path, static_cast<std::size_t>(n));
  // "/opt/bin/ovstart" gives "/opt/bin/". A path without '/' gives npos + 1 = 0 and so an empty
  // string, as does a failed readlink.
  return text.substr(0, text.find_last_of('/') + 1);
}

}  // namespace

std::vector<std::uint8_t> EncodeControl(const ControlMessage& message) {
  // Longer text is cut to kMaxControlText. The header and text are copied as raw bytes, so both
  // ends must share ControlHeader's layout.
  std::size_t length = std::min(message.text.size(), kMaxControlText);
  ControlHeader header;
  header.code = message.code;
  header.length = static_cast<std::uint32_t>(length);
  std::vector<std::uint8_t> packet(sizeof header + length);
  std::memcpy(packet.data(), &header, sizeof header);
  if (length > 0) std::memcpy(packet.data() + sizeof header, message.text.data(), length);
  return packet;
}

bool DecodeControl(std::span<const std::uint8_t> packet, ControlMessage* message) {
  // Accepts only packets whose header length equals the bytes after the header. For example, a
  // 10-byte text must come in a packet of sizeof(ControlHeader) + 10.
  if (packet.size() < sizeof(ControlHeader) || packet.size() > sizeof(ControlHeader) + kMaxControlText) return false;
  ControlHeader header;
  std::memcpy(&header, packet.data(), sizeof header);
  if (header.magic != kControlMagic || header.length != packet.size() - sizeof header) return false;
  message->code = header.code;
  message->text.assign(reinterpret_cast<const char*>(packet.data()) + sizeof header, header.length);
  return true;
}

std::string ManagerLockPath() { return station::JoinPath(station::RunDir(), "ovspmd.lock"); }

bool ManagerRunning(pid_t* pid) {
  // O_NOFOLLOW makes open fail if the lock path is a symbolic link. A missing file counts as no
  // manager.
  os::UniqueFd fd(os::Sys().open(ManagerLockPath().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0));
  if (!fd) return false;
  // Getting a shared lock means no exclusive holder exists, so no manager is running. The lock is
  // dropped again when fd closes.
  if (os::RetryOnEintr([&] { return os::Sys().flock(fd.get(), LOCK_SH | LOCK_NB); }) == 0) return false;
  if (errno != EWOULDBLOCK) return false;
  if (pid != nullptr) {
    char text[32] = {};
    ssize_t n = os::Sys().pread(fd.get(), text, sizeof text - 1, 0);
    *pid = n > 0 ? static_cast<pid_t>(std::atol(text)) : 0;
  }
  return true;
}

bool SendRequest(Verb verb, const std::string& name, ControlMessage* reply, std::string* error) {
  os::UniqueFd fd;
  if (!ConnectManager(&fd, error)) return false;
  std::vector<std::uint8_t> packet = EncodeControl({static_cast<int>(verb), name});
  if (os::RetryOnEintr([&] { return os::Sys().send(fd.get(), packet.data(), packet.size(), MSG_NOSIGNAL); }) !=
      static_cast<ssize_t>(packet.size())) {
    *error = std::string("cannot send to ovspmd: ") + std::strerror(errno);
    return false;
  }
  // One byte more than the largest valid packet. An over-long answer then arrives with more bytes
  // than DecodeControl allows and is rejected, rather than silently truncated to a valid-looking
  // size.
  std::vector<std::uint8_t> buffer(sizeof(ControlHeader) + kMaxControlText + 1);
  ssize_t got = os::RetryOnEintr([&] { return os::Sys().recv(fd.get(), buffer.data(), buffer.size(), 0); });
  if (got < 0) {
    *error = std::string("cannot read ovspmd's answer: ") + std::strerror(errno);
    return false;
  }
  if (got == 0 || !DecodeControl({buffer.data(), static_cast<std::size_t>(got)}, reply)) {
    *error = got == 0 ? "ovspmd ended without an answer" : "ovspmd's answer is garbled";
    return false;
  }
  return true;
}

bool StartManager(std::string* error) {
  if (ManagerRunning()) return true;
  int ready[2];
  if (os::Sys().pipe2(ready, O_CLOEXEC) != 0) {
    *error = std::string("cannot make a pipe: ") + std::strerror(errno);
    return false;
  }
  os::UniqueFd read_end(ready[0]);
  os::UniqueFd write_end(ready[1]);
  services::internal::SpawnRequest request;
  // The argument tells ovspmd to report on descriptor 3. request.status_fd supplies the pipe's
  // write end for that report.
  request.argv = {OwnDirectory() + "ovspmd", "--notify-fd", "3"};
  std::string root_setting = std::string("SENTRAVO_ROOT=") + station::Root();
  for (char** e = environ; *e != nullptr; ++e) {
    // Drops any inherited SENTRAVO_ROOT (14 is the length of that prefix), then appends this
    // process's root. The manager therefore serves the same station root.
    if (std::strncmp(*e, "SENTRAVO_ROOT=", 14) != 0) request.environment.emplace_back(*e);
  }
  request.environment.push_back(root_setting);
  request.output_path = station::JoinPath(station::TempDir(), "ovspmd.out");
  request.work_dir = station::Root();
  request.status_fd = write_end.get();
  pid_t pid = 0;
  DWORD started = services::internal::SpawnDetached(request, &pid);
  // Closing our copy of the write end lets read return 0 once the manager closes its end. Without
  // this the loop would wait out the deadline.
  write_end.reset();
  if (started != ERROR_SUCCESS) {
    *error = "cannot start " + request.argv[0] + ": error " + std::to_string(started);
    return false;
  }
  // The manager writes one line when it serves its socket, or why it cannot.
  std::string said;
  std::uint64_t deadline = os::MonotonicMs() + kManagerStartMs;
  for (;;) {
    std::uint64_t now = os::MonotonicMs();
    if (now >= deadline) {
      *error = "ovspmd did not come up within " + std::to_string(kManagerStartMs / 1000) + " s";
      return false;
    }
    pollfd p{read_end.get(), POLLIN, 0};
    // A timeout or poll error just loops again, and the deadline check ends it. The loop leaves
    // early only on end of file or a read error.
    if (os::RetryOnEintr([&] { return os::Sys().poll(&p, 1, static_cast<int>(deadline - now)); }) <= 0) continue;
    char buffer[512];
    ssize_t n = os::RetryOnEintr([&] { return os::Sys().read(read_end.get(), buffer, sizeof buffer); });
    if (n <= 0) break;
    said.append(buffer, static_cast<std::size_t>(n));
  }
  // The reply is judged only after the pipe closes, on everything the manager wrote.
  if (said.starts_with("ready")) return true;
  // Another ovstart may have won the race: its manager serves us as well.
  if (ManagerRunning()) return true;
  while (!said.empty() && said.back() == '\n') said.pop_back();
  *error = said.empty() ? "ovspmd ended at once (see " + request.output_path + ")" : said;
  return false;
}

bool WaitForManagerEnd(int timeout_ms) {
  std::uint64_t deadline = os::MonotonicMs() + static_cast<std::uint64_t>(timeout_ms);
  for (;;) {
    if (!ManagerRunning()) return true;
    if (os::MonotonicMs() >= deadline) return false;
    // The lock gives no wake-up of its own; it goes moments after the
    // manager's answer.
    pollfd none{};
    // poll with no descriptors only sleeps, here for 20 ms between lock checks. A timeout_ms of 0
    // still checks once.
    os::Sys().poll(&none, 0, 20);
  }
}

std::string FormatStatusTable(const std::vector<StatusRow>& rows) {
  // The minimum of 4 is the width of "NAME". With a longest name such as "ovtrapd" (7), the name
  // column is 9 wide.
  std::size_t width = 4;
  for (const StatusRow& r : rows) width = std::max(width, r.name.size());
  auto pad = [](std::string text, std::size_t size) {
    // pad only widens, never cuts. A state over 16 characters or a pid over 9 digits shifts the
    // rest of that row.
    if (text.size() < size) text.resize(size, ' ');
    return text;
  };
  std::string text = pad("NAME", width + 2) + pad("STATE", 16) + pad("PID", 9) + "LAST MESSAGE\n";
  for (const StatusRow& r : rows) {
    std::string line = pad(r.name, width + 2) + pad(r.state, 16) + pad(r.pid > 0 ? std::to_string(r.pid) : "-", 9) +
                       (r.message.empty() ? "-" : r.message);
    text += line + "\n";
  }
  return text;
}

}  // namespace spm
