/*
 * Names and reaches the station's window sockets: a class's directory name, a window handle
 * packing a process id with a serial, that handle's "pid.serial" file name and its parse, and
 * sequenced-packet Unix sockets that listen at or connect to dir/name. Listening binds a temporary
 * ".new" name and renames it into place only once it listens, so a connecting side never finds a
 * name that refuses connections. On failure errno is left set and -1 or false returned; WindowsDir
 * sets the last error and returns empty.
 */
#include "platform/winmsg/window_socket.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/base/ascii.h"
#include "platform/base/os.h"
#include "platform/station/station.h"

namespace winmsg::internal {

namespace {

// A socket address for dir/name. A path too long for sun_path is reached
// through the directory's descriptor (/proc/self/fd/N/name), which *dir_fd
// then holds for as long as the address is used.
bool AddressOf(const std::string& dir, const std::string& name, sockaddr_un* address, os::UniqueFd* dir_fd) {
  *address = {};
  address->sun_family = AF_UNIX;
  std::string path = station::JoinPath(dir, name);
  // The >= leaves room for the terminating NUL that the memcpy below copies with the path.
  if (path.size() >= sizeof address->sun_path) {
    dir_fd->reset(os::Sys().open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
    if (!*dir_fd) return false;
    // This path stays valid only while *dir_fd is open, so the caller keeps dir_fd alive through
    // bind or connect.
    path = "/proc/self/fd/" + std::to_string(dir_fd->get()) + "/" + name;
    if (path.size() >= sizeof address->sun_path) {
      errno = ENAMETOOLONG;
      return false;
    }
  }
  std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return true;
}

}  // namespace

std::string WindowsDir() {
  os::Status status;
  std::string run = station::RunDir(&status);
  if (!status.ok()) {
    status.SetLastErrorFromIt();
    return {};
  }
  std::string dir = run + "windows/";
  if (!station::MakeDirs(dir, 0700)) {
    SetLastError(ErrorFromErrno(errno));
    return {};
  }
  return dir;
}

std::string ClassDirName(std::string_view class_name) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (char c : class_name) {
    // Each lowercased byte becomes two hex digits, e.g. "Ab" gives "6162", so names differing only
    // in case share a directory.
    auto byte = static_cast<unsigned char>(ascii::Lower(c));
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
  }
  return out;
}

HWND MakeHwnd(std::uint32_t pid, std::uint32_t serial) {
  // The pid fills the high 32 bits and the serial the low ones: pid 5, serial 3 gives
  // 0x0000000500000003.
  return reinterpret_cast<HWND>(static_cast<std::uintptr_t>((static_cast<std::uint64_t>(pid) << 32) | serial));
}

std::string WindowFileName(HWND hwnd) {
  auto value = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(hwnd));
  // The same handle gives "5.3", which ParseWindowFileName turns back into it.
  return std::to_string(value >> 32) + "." + std::to_string(value & 0xFFFFFFFFu);
}

bool ParseWindowFileName(const std::string& name, HWND* hwnd) {
  auto dot = name.find('.');
  // Rejects a missing dot or an empty half; a second dot fails the digit check on the second half.
  if (dot == 0 || dot == std::string::npos || dot + 1 == name.size()) return false;
  std::uint64_t parts[2] = {0, 0};
  std::string texts[2] = {name.substr(0, dot), name.substr(dot + 1)};
  for (int i = 0; i < 2; ++i) {
    // Over ten digits cannot fit 32 bits; ten digits stay below 10^10, so parts never overflows
    // before the bound check.
    if (texts[i].size() > 10) return false;
    for (char c : texts[i]) {
      if (c < '0' || c > '9') return false;
      parts[i] = parts[i] * 10 + static_cast<unsigned>(c - '0');
    }
    if (parts[i] > 0xFFFFFFFFu) return false;
  }
  // A zero pid or serial is never a window.
  if (parts[0] == 0 || parts[1] == 0) return false;
  *hwnd = MakeHwnd(static_cast<std::uint32_t>(parts[0]), static_cast<std::uint32_t>(parts[1]));
  return true;
}

int ListenAt(const std::string& dir, const std::string& name) {
  os::UniqueFd fd(os::Sys().socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) return -1;
  const std::string temporary = name + ".new";
  sockaddr_un address;
  os::UniqueFd dir_fd;
  if (!AddressOf(dir, temporary, &address, &dir_fd)) return -1;
  const std::string temporary_path = station::JoinPath(dir, temporary);
  // A leftover temporary from a failed earlier attempt would make bind fail.
  os::Sys().unlink(temporary_path.c_str());
  if (os::Sys().bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return -1;
  if (os::Sys().listen(fd.get(), 64) != 0 ||
      os::Sys().rename(temporary_path.c_str(), station::JoinPath(dir, name).c_str()) != 0) {
    // Keeps the listen or rename error across the cleanup unlink.
    int err = errno;
    os::Sys().unlink(temporary_path.c_str());
    errno = err;
    return -1;
  }
  return fd.release();
}

int ConnectTo(const std::string& dir, const std::string& name, int wait_ms) {
  // wait_ms 0 connects without blocking; a positive wait blocks, bounded by the send timeout; a
  // negative one blocks unbounded.
  int flags = SOCK_SEQPACKET | SOCK_CLOEXEC | (wait_ms == 0 ? SOCK_NONBLOCK : 0);
  os::UniqueFd fd(os::Sys().socket(AF_UNIX, flags, 0));
  if (!fd) return -1;
  if (wait_ms > 0) {
    timeval bound{};
    bound.tv_sec = wait_ms / 1000;
    bound.tv_usec = (wait_ms % 1000) * 1000;
    if (os::Sys().setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound) != 0) return -1;
  }
  sockaddr_un address;
  os::UniqueFd dir_fd;
  if (!AddressOf(dir, name, &address, &dir_fd)) return -1;
  // A local connection is made at once or not at all, so one a signal
  // interrupted is simply asked for again.
  if (os::RetryOnEintr([&] {
        return os::Sys().connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
      }) != 0) {
    return -1;
  }
  return fd.release();
}

}  // namespace winmsg::internal
