/*
 * Sends each trap the agents raise as one UDP datagram per trap destination, all from a single
 * socket that Open binds to an ephemeral port on every local address. Open must succeed before
 * Send, because Send relies on the socket, the agent address bytes and the destination list that
 * Open stores. Send walks that list in order. It encodes again only when a destination's community
 * differs from the one before it, and it resolves each host anew.
 */
#include "platform/snmpsvc/trap_sender.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/base/os.h"
#include "platform/log/log_file.h"
#include "platform/net/net.h"
#include "platform/snmpber/ber.h"

namespace snmpsvc {

TrapSender::~TrapSender() {
  if (fd_ >= 0) os::Sys().close(fd_);
}

bool TrapSender::Open(in_addr agent_address, int port, std::vector<TrapDestination> destinations) {
  fd_ = os::Sys().socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return false;
  // Bound now, so that a station without a usable socket says so at start.
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  if (os::Sys().bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    // errno is saved across close, which may overwrite it, so the caller of Open still sees why
    // bind failed.
    int err = errno;
    os::Sys().close(fd_);
    fd_ = -1;
    errno = err;
    return false;
  }
  // The four bytes are kept in network order, as s_addr holds them, so the encoded agent address
  // needs no conversion.
  std::memcpy(agent_address_, &agent_address.s_addr, sizeof agent_address_);
  port_ = port;
  destinations_ = std::move(destinations);
  return true;
}

int TrapSender::Send(const AsnObjectIdentifier& enterprise, AsnInteger32 generic, AsnInteger32 specific,
                     AsnTimeticks time_stamp, SnmpVarBindList* variables) {
  // The message frees the variables (and its copy of the enterprise) when it
  // goes; the community and the agent address point at our own bytes.
  snmpber::TrapMessage message;
  // Moved in before anything can fail, so on every return path below the message frees the
  // variables and *variables is left empty.
  message.variables = std::exchange(*variables, SnmpVarBindList{});
  if (!SnmpUtilOidCpy(&message.enterprise, &enterprise)) {
    sentravo::PlatformLog("snmpsvc : out of memory for a trap: not sent");
    return 0;
  }
  message.agent_address = {agent_address_, sizeof agent_address_, FALSE};
  message.generic = generic;
  message.specific = specific;
  message.time_stamp = time_stamp;

  int sent = 0;
  std::vector<BYTE> datagram;
  const std::string* encoded_for = nullptr;  // the community `datagram` holds
  for (const auto& destination : destinations_) {
    // Only the last encoding is kept. Destinations with communities "public", "public", "private",
    // "public" are encoded three times.
    if (encoded_for == nullptr || *encoded_for != destination.community) {
      message.community = {reinterpret_cast<BYTE*>(const_cast<char*>(destination.community.data())),
                           static_cast<UINT>(destination.community.size()), FALSE};
      snmpber::BerStatus status = snmpber::EncodeTrapMessage(message, &datagram);
      if (!status.ok()) {
        sentravo::PlatformLog("snmpsvc : trap %s generic %d specific %d cannot be encoded: %s",
                              snmp::OidToText(enterprise).c_str(), generic, specific, status.Text().c_str());
        // An encoding failure ends the whole send: later destinations get nothing, and the count
        // reached so far is returned.
        return sent;
      }
      encoded_for = &destination.community;
    }
    std::vector<in_addr> addresses = net::ResolveHost(destination.host);
    if (addresses.empty()) {
      sentravo::PlatformLog("snmpsvc : trap destination %s does not resolve: trap not sent there",
                            destination.host.c_str());
      continue;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    // Only the first address a host resolves to gets the datagram.
    to.sin_addr = addresses.front();
    to.sin_port = htons(static_cast<std::uint16_t>(port_));
    ssize_t n =
        os::Sys().sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    // A partial send counts as a failure and is logged like one.
    if (n == static_cast<ssize_t>(datagram.size())) {
      ++sent;
    } else {
      sentravo::PlatformLog("snmpsvc : sending a trap to %s failed: %s", destination.host.c_str(),
                            std::strerror(errno));
    }
  }
  return sent;
}

}  // namespace snmpsvc
