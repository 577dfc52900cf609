// Sending the formatted trap of one record to the station's own trap port.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/trapinfo/trapinfo.h"
#include "platform/base/windef.h"

namespace sentravo::wiresend {

// The socket calls of one send. Tests replace them to make a step fail or
// accept fewer bytes than offered.
struct SocketCalls {
  int (*socket)(int domain, int type, int protocol);
  int (*connect)(int fd, const sockaddr* address, socklen_t length);
  ssize_t (*send)(int fd, const void* data, std::size_t size, int flags);
  int (*close)(int fd);
};

// The system's calls.
const SocketCalls& SystemSocketCalls();

// Registry value that names the trap community, and its default. The
// receiver's trap destination is registered under the same community.
inline constexpr const char* kProductKey = "SOFTWARE\\Zorv\\Sentravo";
inline constexpr const char* kTrapCommunityValue = "TrapCommunity";
inline constexpr const char* kDefaultTrapCommunity = "public";

// The trap community: HKEY_LOCAL_MACHINE\SOFTWARE\Zorv\Sentravo
// "TrapCommunity" when it is there as a text, else "public". The text is
// returned whole, however long; the encoder refuses what a trap cannot carry.
std::string TrapCommunity();

// Sends a message as one UDP datagram to address:port: creates a socket,
// connects it, sends, and sends the rest again while fewer bytes are taken,
// stopping on an error or a send of nothing; closes the socket. Returns true
// when every byte was taken. A failure leaves no trace but the result: the
// trap is simply lost.
bool SendDatagram(std::span<const BYTE> message, in_addr address, int port, const SocketCalls& calls);

// What SendTrap does with a given community and socket calls:
// 0 when there is no record, the community cannot be encoded (longer than 255
// bytes) or the station's host name does not resolve; nothing is sent then.
// Otherwise the datagram goes to the host's first address at the station's
// "snmp-trap" port (162 unless the station's services file says otherwise)
// and the result is 1, whether the send worked or not.
std::int32_t SendFormattedTrap(const TrapInfo* info, std::string_view community, const SocketCalls& calls);

}  // namespace sentravo::wiresend
