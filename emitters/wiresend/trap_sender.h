// Sending the formatted trap of one record to the station's own trap port.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/keys/registry_keys.h"
#include "common/trapinfo/trapinfo.h"
#include "platform/base/thread_annotations.h"
#include "platform/base/windef.h"
#include "platform/net/net.h"

namespace sentravo::wiresend {

// Sends a message as one UDP datagram to address:port: creates a socket,
// connects it, sends, and sends the rest again while fewer bytes are taken,
// stopping on an error or a send of nothing; closes the socket. Returns true
// when every byte was taken. A failure leaves no trace but the result: the
// trap is simply lost. The socket calls go through the platform's table.
bool SendDatagram(std::span<const BYTE> message, in_addr address, int port);

// What SendTrap does with a given community:
// 0 when there is no record, the community cannot be encoded (longer than 255
// bytes) or the station's host name does not resolve; nothing is sent then.
// Otherwise the datagram goes to the host's first address at the station's
// "snmp-trap" port (162 unless the station's services file says otherwise)
// and the result is 1, whether the send worked or not.
std::int32_t SendFormattedTrap(const TrapInfo* info, std::string_view community);

// SendTrap for a receiver that sends many traps: the same datagrams to the
// same place, without paying per trap for what seldom changes. The station's
// address and trap port and the trap community are kept between calls, and
// taken afresh soon after anything they come from may have changed: the
// registry, the station's hosts or services file (each checked by its
// version, net::VersionOf, and never trusted while not settled), or the
// machine's host name. These are looked at again once kCheckMs has passed
// since the last look, so a change is seen within a tenth of a second while
// a storm of traps pays nothing per trap for it; everything is taken afresh
// at least once a second, for names the system resolver answers. One UDP socket, not connected, carries
// every trap, so a refusal of one trap by the receiving port cannot fail a
// later one. Safe from any thread.
class CachedTrapSender {
 public:
  // Ages are measured on the platform's monotonic clock (os::MonotonicMs).
  CachedTrapSender() = default;
  ~CachedTrapSender();
  CachedTrapSender(const CachedTrapSender&) = delete;
  CachedTrapSender& operator=(const CachedTrapSender&) = delete;

  // What became of one trap.
  enum class Outcome {
    kNotSent,  // no record, a community a trap cannot carry, or a station name that does not resolve
    kSent,     // the datagram was taken whole
    kLost,     // the station's address was found, but there was no socket or the send failed
  };

  // Encodes and sends one trap, and says what became of it.
  Outcome Deliver(const TrapInfo* info);

  // As SendFormattedTrap with the registry's trap community: 0 for kNotSent,
  // 1 otherwise.
  std::int32_t Send(const TrapInfo* info);

  // How often the station's address, port and community were taken afresh.
  std::uint64_t refreshes() const;

  // Longest time a destination is kept without looking it up again.
  static constexpr std::uint64_t kMaxAgeMs = 1000;
  // Longest time the sources are trusted without looking at their versions.
  static constexpr std::uint64_t kCheckMs = 100;

 private:
  struct Sources {
    net::FileVersion registry, hosts, services;
    std::string machine;  // the machine's host name
    bool operator==(const Sources& other) const = default;
  };
  Sources Current() REQUIRES(mutex_);
  static bool SettledNow(const Sources& sources);

  mutable sentravo::Mutex mutex_;
  bool valid_ GUARDED_BY(mutex_) = false;
  Sources sources_ GUARDED_BY(mutex_);
  std::uint64_t taken_ms_ GUARDED_BY(mutex_) = 0;
  std::uint64_t checked_ms_ GUARDED_BY(mutex_) = 0;  // when sources_ were last compared
  std::string community_ GUARDED_BY(mutex_);
  std::optional<in_addr> address_ GUARDED_BY(mutex_);  // none: the station's name does not resolve
  int port_ GUARDED_BY(mutex_) = 0;
  int fd_ GUARDED_BY(mutex_) = -1;
  std::uint64_t refreshes_ GUARDED_BY(mutex_) = 0;
  // The files' paths, for the station root they were made for.
  std::string root_ GUARDED_BY(mutex_);
  std::string registry_file_ GUARDED_BY(mutex_);
  std::string hosts_file_ GUARDED_BY(mutex_);
  std::string services_file_ GUARDED_BY(mutex_);
};

}  // namespace sentravo::wiresend
