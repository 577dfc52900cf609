/*
 * Isolates a test's network with Linux namespaces: EnterPrivateNetwork gives the calling thread a
 * network namespace of its own with loopback up, and the other helpers change settings, routes and
 * resolver files that only make sense inside it, so they run after it.
 */
#include "tests/support/private_network.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace sentravo::testing {

bool EnterPrivateNetwork(std::string* why) {
  // A new network namespace has only a loopback interface, and it starts down.
  if (::unshare(CLONE_NEWNET) != 0) {
    *why = std::string("cannot make a network namespace: ") + std::strerror(errno);
    return false;
  }
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  // SIOCSIFFLAGS replaces every flag, so the current flags are read first and IFF_UP is added to
  // them; when the socket failed, the short-circuit skips both ioctls.
  bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  // Kept before close, which may change errno, so the message names the socket's or ioctl's error.
  const int error = errno;
  if (fd >= 0) ::close(fd);
  if (!up) {
    *why = std::string("cannot bring up loopback in the namespace: ") + std::strerror(error);
    return false;
  }
  return true;
}

bool IgnoreEchoRequests() {
  // The setting is per network namespace; writing 1 makes its kernel answer no echo request.
  int fd = ::open("/proc/sys/net/ipv4/icmp_echo_ignore_all", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // Success only when both bytes are written.
  bool ok = ::write(fd, "1\n", 2) == 2;
  ::close(fd);
  return ok;
}

bool RouteIntoLoopback(const std::string& network, int prefix_length) {
  // Lengths outside 0..32 fail with EINVAL, as an address inet_pton cannot parse does.
  if (prefix_length < 0 || prefix_length > 32) {
    errno = EINVAL;
    return false;
  }
  rtentry route{};
  auto* destination = reinterpret_cast<sockaddr_in*>(&route.rt_dst);
  auto* mask = reinterpret_cast<sockaddr_in*>(&route.rt_genmask);
  destination->sin_family = AF_INET;
  mask->sin_family = AF_INET;
  if (::inet_pton(AF_INET, network.c_str(), &destination->sin_addr) != 1) {
    errno = EINVAL;
    return false;
  }
  mask->sin_addr.s_addr = htonl(prefix_length == 0 ? 0 : ~0u << (32 - prefix_length));
  // rt_dev is a non-const char*, so the name sits in a local array that lives through the ioctl.
  char device[] = "lo";
  route.rt_dev = device;
  // RTF_UP without RTF_GATEWAY: a direct route through lo, where no address of the network is
  // local.
  route.rt_flags = RTF_UP;
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool added = ::ioctl(fd, SIOCADDRT, &route) == 0;
  const int error = errno;
  ::close(fd);
  // Restored after close so a caller's strerror(errno) reports the ioctl's failure.
  errno = error;
  return added;
}

bool UseSilentNameServer(const std::string& dir, std::string* why) {
  constexpr const char* kSilentNetwork = "10.53.53.0";
  if (!RouteIntoLoopback(kSilentNetwork, 24)) {
    *why = std::string("cannot route the name server's network into loopback: ") + std::strerror(errno);
    return false;
  }
  const std::string resolv = dir + "/resolv.conf";
  const std::string nsswitch = dir + "/nsswitch.conf";
  // Each temporary stream is flushed and closed at the end of its statement, so both files are
  // complete before they are bind-mounted.
  std::ofstream(resolv) << "nameserver 10.53.53.53\noptions timeout:30 attempts:5\n";
  std::ofstream(nsswitch) << "hosts: files dns\n";
  // The bind mounts below then replace /etc files only for this thread's new mount namespace.
  if (::unshare(CLONE_NEWNS) != 0) {
    *why = std::string("cannot make a mount namespace: ") + std::strerror(errno);
    return false;
  }
  // / is made recursively private first, so the binds over /etc do not propagate back through
  // shared mounts; errno is that of whichever mount failed.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount(resolv.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0 ||
      ::mount(nsswitch.c_str(), "/etc/nsswitch.conf", nullptr, MS_BIND, nullptr) != 0) {
    *why = std::string("cannot put the resolver's files in place: ") + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace sentravo::testing
