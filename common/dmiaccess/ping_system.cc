// The probe's calls on this platform.
#include <linux/icmp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "common/dmiaccess/ping.h"
#include "platform/base/os.h"

namespace dmiaccess {
namespace {

// Each method wraps one system call reached through os::Sys(). Send, poll and receive are repeated
// on EINTR by os::RetryOnEintr.
class LinuxPingSystem : public PingSystem {
 public:
  int Startup(WORD) override { return 0; }

  int OpenIcmpSocket() override { return os::Sys().socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP); }

  int FilterEchoReplies(int socket) override {
    icmp_filter filter{};
    // Each set bit names an ICMP type to drop. Setting every bit except the echo reply's means
    // only type 0 is delivered to the socket.
    filter.data = ~(1u << ICMP_ECHOREPLY);  // a set bit drops that type
    return os::Sys().setsockopt(socket, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
  }

  int SetTimeouts(int socket, int milliseconds) override {
    timeval timeout{};
    // Example: 1500 ms gives 1 s and 500000 µs; 1000 ms gives 1 s and 0 µs.
    timeout.tv_sec = milliseconds / 1000;
    timeout.tv_usec = (milliseconds % 1000) * 1000;
    // The receive time-out is set first; if that fails, -1 comes back and the send time-out is
    // never set.
    if (os::Sys().setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) return -1;
    return os::Sys().setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  }

  void* AllocZeroed(std::size_t size) override { return std::calloc(1, size); }
  void Free(void* block) override { std::free(block); }

  ssize_t SendTo(int socket, const void* data, std::size_t size, std::uint32_t address) override {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = address;
    return os::RetryOnEintr(
        [&] { return os::Sys().sendto(socket, data, size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to); });
  }

  int WaitReadable(int socket, int milliseconds) override {
    // poll rather than select: a descriptor above FD_SETSIZE must not break the probe.
    pollfd entry{socket, POLLIN, 0};
    int ready = os::RetryOnEintr([&] { return os::Sys().poll(&entry, 1, milliseconds); });
    if (ready < 0) return -1;
    // With a single entry, poll's count of ready descriptors is already 0 or 1; negative results
    // collapse to -1.
    return ready == 0 ? 0 : 1;
  }

  ssize_t ReceiveFrom(int socket, void* buffer, std::size_t size, std::uint32_t* from) override {
    sockaddr_in sender{};
    socklen_t sender_size = sizeof sender;
    // After the read, *from holds the sender's address only for a successful read from an IPv4
    // sender; otherwise it is 0.
    ssize_t received = os::RetryOnEintr([&] {
      // Each attempt starts from the full address size, whatever an interrupted attempt left in
      // it.
      sender_size = sizeof sender;
      return os::Sys().recvfrom(socket, buffer, size, 0, reinterpret_cast<sockaddr*>(&sender), &sender_size);
    });
    *from = received >= 0 && sender.sin_family == AF_INET ? sender.sin_addr.s_addr : 0;
    return received;
  }

  int Close(int socket) override { return os::Sys().close(socket); }

  std::uint32_t ProcessId() override { return static_cast<std::uint32_t>(os::Sys().getpid()); }
};

}  // namespace

PingSystem& DefaultPingSystem() {
  // A function-local static: built on the first call, and the same instance is returned to every
  // caller.
  static LinuxPingSystem system;
  return system;
}

}  // namespace dmiaccess
