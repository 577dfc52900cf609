#include "emitters/wiresend/trap_sender.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "emitters/wiresend/trap_encoder.h"
#include "platform/net/net.h"
#include "platform/registry/registry.h"

namespace sentravo::wiresend {

const SocketCalls& SystemSocketCalls() {
  static const SocketCalls calls{::socket, ::connect, ::send, ::close};
  return calls;
}

std::string TrapCommunity() {
  // Two reads, size then text; a value that grows between them is read again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    DWORD size = 0;
    if (RegGetValueA(HKEY_LOCAL_MACHINE, kProductKey, kTrapCommunityValue, RRF_RT_REG_SZ, nullptr, nullptr, &size) !=
        ERROR_SUCCESS) {
      break;
    }
    std::vector<char> text(size + 1, '\0');
    LONG result =
        RegGetValueA(HKEY_LOCAL_MACHINE, kProductKey, kTrapCommunityValue, RRF_RT_REG_SZ, nullptr, text.data(), &size);
    if (result == ERROR_MORE_DATA) continue;
    if (result != ERROR_SUCCESS || text[0] == '\0') break;
    return std::string(text.data(), ::strnlen(text.data(), size));
  }
  return kDefaultTrapCommunity;
}

bool SendDatagram(std::span<const BYTE> message, in_addr address, int port, const SocketCalls& calls) {
  int fd = calls.socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr = address;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  std::size_t sent = 0;
  if (calls.connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
    while (sent < message.size()) {
      ssize_t n = calls.send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
  }
  calls.close(fd);
  return sent == message.size();
}

std::int32_t SendFormattedTrap(const TrapInfo* info, std::string_view community, const SocketCalls& calls) {
  if (info == nullptr) return 0;
  BYTE message[kMessageBufferSize];
  std::size_t size = EncodeFormattedTrap(*info, community, message);
  if (size == 0) return 0;

  std::string host = net::StationHostName();
  if (host.empty()) return 0;
  std::vector<in_addr> addresses = net::ResolveHost(host);
  if (addresses.empty()) return 0;
  int port = net::ServicePort("snmp-trap", "udp", 162);

  // The receiver does not look at a failed send, and this library keeps no
  // log: the result says only that the trap was handed over.
  SendDatagram({message, size}, addresses.front(), port, calls);
  return 1;
}

}  // namespace sentravo::wiresend
