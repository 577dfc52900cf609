#include "common/dmiaccess/ping.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <atomic>
#include <cstring>

#include "common/dmiaccess/dmiaccess.h"
#include "platform/base/os.h"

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

void BuildEchoRequest(WORD identifier, WORD sequence, DWORD tick_count, BYTE* request) {
  std::memset(request, 0, kEchoRequestSize);
  request[0] = 8;  // echo request
  request[1] = 0;
  std::memcpy(request + 4, &identifier, 2);
  std::memcpy(request + 6, &sequence, 2);
  std::memcpy(request + 8, &tick_count, 4);
  std::memset(request + 12, 'E', kEchoRequestSize - 12);
  WORD checksum = IcmpChecksum(std::span<const BYTE>(request, kEchoRequestSize));
  std::memcpy(request + 2, &checksum, 2);
}

bool IsEchoReplyFor(std::span<const BYTE> datagram, WORD identifier, WORD sequence) {
  if (datagram.empty()) return false;
  std::size_t header = static_cast<std::size_t>(datagram[0] & 0x0F) * 4;
  if (datagram.size() < header + 8) return false;
  if (datagram[header] != 0) return false;  // not an echo reply
  WORD id;
  WORD seq;
  std::memcpy(&id, datagram.data() + header + 4, 2);
  std::memcpy(&seq, datagram.data() + header + 6, 2);
  return id == identifier && seq == sequence;
}

namespace {

// The probe's clock: the platform's monotonic milliseconds, wrapping at 32
// bits as the tick count does.
DWORD TickCount() { return static_cast<DWORD>(os::MonotonicMs()); }

// The next probe's sequence number, shared by every thread of the process:
// probes running at the same time never send the same one (until 65536
// probes later, long after the first has ended).
std::atomic<WORD> next_sequence{0};

}  // namespace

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
  const WORD sequence = next_sequence.fetch_add(1, std::memory_order_relaxed);
  const DWORD sent_at = TickCount();
  BuildEchoRequest(identifier, sequence, sent_at, send_buffer);
  if (system.SendTo(socket, send_buffer, kEchoRequestSize, destination) < 0) return finish(false);

  // Every echo reply reaching this host comes here, those to other probes
  // too; the probe skips them until its own arrives. The second it waits
  // runs from the send, however many others come first.
  for (;;) {
    const DWORD elapsed = TickCount() - sent_at;  // unsigned: right across the count's wrap
    if (elapsed >= static_cast<DWORD>(kPingTimeoutMs)) return finish(false);
    if (system.WaitReadable(socket, kPingTimeoutMs - static_cast<int>(elapsed)) <= 0) return finish(false);
    std::uint32_t from = 0;
    ssize_t received = system.ReceiveFrom(socket, receive_buffer, kPingBufferSize, &from);
    if (received < 0) return finish(false);
    std::span<const BYTE> datagram(receive_buffer, static_cast<std::size_t>(received));
    if (from == destination && IsEchoReplyFor(datagram, identifier, sequence)) return finish(true);
  }
}

}  // namespace dmiaccess

bool fPingNode(const char* address) { return dmiaccess::PingNodeWith(dmiaccess::DefaultPingSystem(), address); }
