// The reachability probe behind fPingNode, with the system calls it makes
// gathered in one interface so that tests can fail any one of them.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/base/windef.h"

namespace dmiaccess {

// Sizes of the probe's datagrams.
inline constexpr std::size_t kEchoRequestSize = 44;
inline constexpr std::size_t kPingBufferSize = 1024;
inline constexpr int kPingTimeoutMs = 1000;
// The Windows Sockets version the probe asks for.
inline constexpr WORD kSocketsVersion = 0x0102;

// The calls the probe makes, one method each. Every method returns what the
// system call it stands for returns (-1 and errno on failure), retrying
// EINTR itself.
class PingSystem {
 public:
  virtual ~PingSystem() = default;

  // Starts the sockets library with the requested version; 0 on success.
  // Sockets need no start-up on this platform: the default succeeds.
  virtual int Startup(WORD version) = 0;
  virtual int OpenIcmpSocket() = 0;  // socket(AF_INET, SOCK_RAW, IPPROTO_ICMP)
  // Lets only echo replies reach the socket. Here every raw ICMP socket also
  // receives this host's own echo requests to a local address, ahead of the
  // reply; the probe would skip them, but need not wake for them.
  virtual int FilterEchoReplies(int socket) = 0;
  virtual int SetTimeouts(int socket, int milliseconds) = 0;  // SO_RCVTIMEO and SO_SNDTIMEO
  virtual void* AllocZeroed(std::size_t size) = 0;            // nullptr when exhausted
  virtual void Free(void* block) = 0;
  virtual ssize_t SendTo(int socket, const void* data, std::size_t size, std::uint32_t address) = 0;
  // 1 readable, 0 time-out, -1 error.
  virtual int WaitReadable(int socket, int milliseconds) = 0;
  // Reads one datagram; *from gets its sender's IPv4 address as it lies in
  // the IP header (network byte order).
  virtual ssize_t ReceiveFrom(int socket, void* buffer, std::size_t size, std::uint32_t* from) = 0;
  virtual int Close(int socket) = 0;
  virtual std::uint32_t ProcessId() = 0;
};

// The real calls.
PingSystem& DefaultPingSystem();

// fPingNode through the given calls. Every raw ICMP socket of a machine sees
// every echo reply, those to the other threads' and programs' probes too, and
// all threads of a process share the identifier; so each probe sends its own
// sequence number and accepts only the echo reply with its identifier and
// sequence number from the address it pinged. Other datagrams are skipped
// until that reply arrives or a second has passed since the request was sent.
bool PingNodeWith(PingSystem& system, const char* address);

// The Internet checksum of data: its 16-bit words summed as they lie in
// memory, an odd last byte added alone, the carries folded back twice, the
// sum complemented. Stored as is, it makes the data's sum 0xFFFF.
WORD IcmpChecksum(std::span<const BYTE> data);

// Writes the 44-byte echo request: type 8, code 0, checksum, identifier,
// sequence number, the tick count, 32 bytes of 'E'. Identifier, sequence
// number and tick count are stored as they lie in memory.
void BuildEchoRequest(WORD identifier, WORD sequence, DWORD tick_count, BYTE* request);

// Whether a received datagram (IP header first) is an echo reply carrying the
// identifier and sequence number of our request. Its code is not examined.
bool IsEchoReplyFor(std::span<const BYTE> datagram, WORD identifier, WORD sequence);

}  // namespace dmiaccess
