#include "common/dmiaccess/ping.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

#include "common/dmiaccess/dmiaccess.h"

namespace dmiaccess {

WORD IcmpChecksum(std::span<const BYTE> data) {
  std::uint32_t sum = 0;
  std::size_t i = 0;
  for (; i + 1 < data.size(); i += 2) {
    WORD word;
    std::memcpy(&word, data.data() + i, 2);
    sum += word;
  }
  if (i < data.size()) sum += data[i];
  sum = (sum >> 16) + (sum & 0xFFFF);
  sum += sum >> 16;
  return static_cast<WORD>(~sum);
}

void BuildEchoRequest(WORD identifier, DWORD tick_count, BYTE* request) {
  std::memset(request, 0, kEchoRequestSize);
  request[0] = 8;  // echo request
  request[1] = 0;
  std::memcpy(request + 4, &identifier, 2);
  // Sequence number 0 at offset 6; the tick count at 8, as it lies in memory.
  std::memcpy(request + 8, &tick_count, 4);
  std::memset(request + 12, 'E', kEchoRequestSize - 12);
  WORD checksum = IcmpChecksum(std::span<const BYTE>(request, kEchoRequestSize));
  std::memcpy(request + 2, &checksum, 2);
}

bool IsEchoReplyFor(std::span<const BYTE> datagram, WORD identifier) {
  if (datagram.empty()) return false;
  std::size_t header = static_cast<std::size_t>(datagram[0] & 0x0F) * 4;
  if (datagram.size() < header + 8) return false;
  if (datagram[header] != 0) return false;  // not an echo reply
  WORD id;
  std::memcpy(&id, datagram.data() + header + 4, 2);
  return id == identifier;
}

bool PingNodeWith(PingSystem& system, const char* address) {
  if (system.Startup(kSocketsVersion) != 0) return false;
  if (address == nullptr || *address == '\0') return false;

  int socket = system.OpenIcmpSocket();
  if (socket < 0) return false;
  if (system.FilterEchoReplies(socket) != 0 || system.SetTimeouts(socket, kPingTimeoutMs) != 0) {
    system.Close(socket);
    return false;
  }
  // Only dotted addresses are probed: a host name gives INADDR_NONE here.
  in_addr_t destination = ::inet_addr(address);
  if (destination == INADDR_NONE) {
    system.Close(socket);
    return false;
  }

  auto* send_buffer = static_cast<BYTE*>(system.AllocZeroed(kPingBufferSize));
  auto* receive_buffer = static_cast<BYTE*>(system.AllocZeroed(kPingBufferSize));
  auto finish = [&](bool answer) {
    if (send_buffer != nullptr) system.Free(send_buffer);
    if (receive_buffer != nullptr) system.Free(receive_buffer);
    system.Close(socket);
    return answer;
  };
  if (send_buffer == nullptr || receive_buffer == nullptr) return finish(false);

  const WORD identifier = static_cast<WORD>(system.ProcessId() & 0xFFFF);
  BuildEchoRequest(identifier, system.TickCount(), send_buffer);
  if (system.SendTo(socket, send_buffer, kEchoRequestSize, destination) < 0) return finish(false);
  if (system.WaitReadable(socket, kPingTimeoutMs) <= 0) return finish(false);

  // One datagram decides: another program's reply arriving first is a "no".
  ssize_t received = system.ReceiveFrom(socket, receive_buffer, kPingBufferSize);
  if (received < 0) return finish(false);
  return finish(IsEchoReplyFor(std::span<const BYTE>(receive_buffer, static_cast<std::size_t>(received)), identifier));
}

}  // namespace dmiaccess

bool fPingNode(const char* address) { return dmiaccess::PingNodeWith(dmiaccess::DefaultPingSystem(), address); }
