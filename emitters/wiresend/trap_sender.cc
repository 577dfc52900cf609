/*
 * Sends formatted traps in two ways. SendFormattedTrap looks up the community's destination and
 * opens a connected socket for each trap. CachedTrapSender keeps the community, address, port and
 * one unconnected socket under mutex_. Deliver takes these afresh when nothing valid is kept or
 * kMaxAgeMs has passed. Otherwise it compares a Sources snapshot from Current with the kept one,
 * at most once every kCheckMs. Current rebuilds the file paths only when station::Root changes.
 * Send and refreshes read the same locked state.
 */
#include "emitters/wiresend/trap_sender.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "common/keys/trap_community.h"
#include "emitters/wiresend/trap_encoder.h"
#include "platform/base/os.h"
#include "platform/net/net.h"
#include "platform/registry/registry.h"
#include "platform/station/station.h"

namespace sentravo::wiresend {

bool SendDatagram(std::span<const BYTE> message, in_addr address, int port) {
  os::UniqueFd fd(os::Sys().socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr = address;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  std::size_t sent = 0;
  // If connect fails, sent stays 0, and any non-empty message is reported as not sent.
  if (os::Sys().connect(fd.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
    while (sent < message.size()) {
      ssize_t n = os::RetryOnEintr(
          [&] { return os::Sys().send(fd.get(), message.data() + sent, message.size() - sent, MSG_NOSIGNAL); });
      // An error or a zero-byte send ends the loop, and a partial send then returns false.
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
  }
  return sent == message.size();
}

std::int32_t SendFormattedTrap(const TrapInfo* info, std::string_view community) {
  if (info == nullptr) return 0;
  BYTE message[kMessageBufferSize];
  std::size_t size = EncodeFormattedTrap(*info, community, message);
  if (size == 0) return 0;

  std::string host = net::StationHostName();
  if (host.empty()) return 0;
  std::vector<in_addr> addresses = net::ResolveHost(host);
  if (addresses.empty()) return 0;
  int port = net::ServicePort("snmp-trap", "udp", 162);

  // This library keeps no log, and SendTrap's callers rely on its 1: the
  // result says only that the trap was handed over. The receiver learns of a
  // failed send from CachedTrapSender::Deliver.
  SendDatagram({message, size}, addresses.front(), port);
  return 1;
}

CachedTrapSender::~CachedTrapSender() {
  if (fd_ >= 0) os::Sys().close(fd_);
}

CachedTrapSender::Sources CachedTrapSender::Current() {
  std::string root = station::Root();
  // The three paths depend only on the station root, so they are rebuilt only when it changes.
  if (root != root_) {
    registry_file_ = station::RegistryFile();
    hosts_file_ = net::HostsFile();
    services_file_ = net::ServicesFile();
    root_ = std::move(root);
  }
  Sources sources;
  sources.registry = net::VersionOf(registry_file_);
  sources.hosts = net::VersionOf(hosts_file_);
  sources.services = net::VersionOf(services_file_);
  char host[1024] = {};
  // Passing one byte less than the buffer keeps the final zero from the initializer, so the name
  // is terminated even if truncated; on failure machine stays empty.
  if (os::Sys().gethostname(host, sizeof host - 1) == 0) sources.machine = host;
  return sources;
}

bool CachedTrapSender::SettledNow(const Sources& sources) {
  // The file system's time, never a test's clock: it is compared with the
  // files' times.
  timespec now{};
  os::Sys().clock_gettime(CLOCK_REALTIME, &now);
  // A change to any one of the three files that is not yet settled makes the whole snapshot
  // untrustworthy.
  return net::Settled(sources.registry, now) && net::Settled(sources.hosts, now) && net::Settled(sources.services, now);
}

std::uint64_t CachedTrapSender::refreshes() const {
  MutexLock lock(mutex_);
  return refreshes_;
}

std::int32_t CachedTrapSender::Send(const TrapInfo* info) { return Deliver(info) == Outcome::kNotSent ? 0 : 1; }

CachedTrapSender::Outcome CachedTrapSender::Deliver(const TrapInfo* info) {
  if (info == nullptr) return Outcome::kNotSent;
  MutexLock lock(mutex_);
  const std::uint64_t now = os::MonotonicMs();
  // Unsigned ages. For example, if the destination was taken at 10000, a call at 10050 looks at
  // nothing, a call at 10100 compares the sources, and a call at 11000 takes everything afresh.
  bool take = !valid_ || now - taken_ms_ >= kMaxAgeMs;
  Sources sources;
  if (take || now - checked_ms_ >= kCheckMs) {
    sources = Current();
    checked_ms_ = now;
    // When no look happens, take stays false, so the default sources are never stored.
    take = take || !(sources == sources_);
  }
  if (take) {
    // Taken in the order SendTrap always has: community, name, address, port.
    community_ = TrapCommunity();
    address_.reset();
    std::string host = net::StationHostName();
    std::vector<in_addr> addresses = host.empty() ? std::vector<in_addr>{} : net::ResolveHost(host);
    if (!addresses.empty()) address_ = addresses.front();
    port_ = net::ServicePort("snmp-trap", "udp", 162);
    // A version read while its file may still change within the same clock
    // tick is not kept: the next call looks again.
    valid_ = SettledNow(sources);
    sources_ = sources;
    taken_ms_ = now;
    ++refreshes_;
  }

  BYTE message[kMessageBufferSize];
  std::size_t size = EncodeFormattedTrap(*info, community_, message);
  // A too-long community or an unresolved name returns before any socket is made.
  if (size == 0 || !address_) return Outcome::kNotSent;

  // The socket is created on first use and kept for every later trap; a failed creation is tried
  // again on the next call.
  if (fd_ < 0) fd_ = os::Sys().socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return Outcome::kLost;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr = *address_;
  to.sin_port = htons(static_cast<std::uint16_t>(port_));
  std::size_t sent = 0;
  while (sent < size) {
    const int fd = fd_;
    ssize_t n = os::RetryOnEintr([&] {
      return os::Sys().sendto(fd, message + sent, size - sent, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to),
                              sizeof to);
    });
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  // A partial send counts as kLost, which SendTrap adds to the unsent datagrams.
  return sent == size ? Outcome::kSent : Outcome::kLost;
}

}  // namespace sentravo::wiresend
