// The SNMP service's agent port: SNMPv1 and SNMPv2c requests on UDP (the
// station's "snmp" port, 161 by default), answered from the views by a
// RequestHandler on a thread of the port's own.
//
// Only a request from a permitted manager with a known community whose right
// allows the operation is answered. Any other gets no answer, is counted,
// and calls the authentication-failure callback (the service sends the
// trap when EnableAuthenticationTraps says so). A datagram that does not
// decode as a request is dropped and counted, never answered; one log line
// a minute at most tells of such datagrams.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <thread>

#include "platform/snmpsvc/request_handler.h"
#include "platform/snmpsvc/trap_config.h"

namespace snmpsvc {

// The snmp group's counters (RFC 1213 names), and the managers refused.
// Each counts from the service's start; safe from any thread.
struct SnmpCounters {
  std::atomic<std::uint32_t> in_pkts{0};
  std::atomic<std::uint32_t> out_pkts{0};
  std::atomic<std::uint32_t> in_bad_versions{0};
  std::atomic<std::uint32_t> in_bad_community_names{0};
  std::atomic<std::uint32_t> in_bad_community_uses{0};
  std::atomic<std::uint32_t> in_asn_parse_errs{0};
  std::atomic<std::uint32_t> in_total_req_vars{0};
  std::atomic<std::uint32_t> in_get_requests{0};
  std::atomic<std::uint32_t> in_get_nexts{0};
  std::atomic<std::uint32_t> in_set_requests{0};
  std::atomic<std::uint32_t> in_get_responses{0};
  std::atomic<std::uint32_t> out_too_bigs{0};
  std::atomic<std::uint32_t> out_no_such_names{0};
  std::atomic<std::uint32_t> out_gen_errs{0};
  std::atomic<std::uint32_t> out_get_responses{0};
  std::atomic<std::uint32_t> out_traps{0};
  std::atomic<std::uint32_t> silent_drops{0};
  std::atomic<std::uint32_t> refused_managers{0};
};

class AgentPort {
 public:
  using AuthenticationFailure = std::function<void()>;

  // counters: counted into; outlives the port.
  explicit AgentPort(SnmpCounters* counters) : counters_(counters) {}
  // Stops the thread and closes the socket.
  ~AgentPort();
  AgentPort(const AgentPort&) = delete;
  AgentPort& operator=(const AgentPort&) = delete;

  // Binds the port on all addresses. False, with the reason in *error
  // (naming the port, and that it is taken when it is), when it cannot be had.
  bool Open(int port, std::string* error);

  // Serves until Stop from a thread of its own. handler outlives the port.
  // REQUIRES: Open succeeded.
  bool Start(RequestHandler* handler, AgentAccess access, AuthenticationFailure on_failure, std::string* error);

  // Ends the thread; safe to call more than once.
  void Stop();

  int port() const { return port_; }

  // Handles one datagram from sender: decides, answers through the socket
  // (when there is one), counts. For the thread and for tests.
  void Handle(std::span<const BYTE> datagram, const sockaddr_in& sender);

 private:
  void Serve();
  void TellUndecodable(const sockaddr_in& sender, const std::string& reason);
  void Refuse(std::atomic<std::uint32_t>* counter);

  SnmpCounters* const counters_;
  RequestHandler* handler_ = nullptr;
  AgentAccess access_;
  AuthenticationFailure on_failure_;
  int fd_ = -1;
  int stop_fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  // The log line about undecodable requests: when it was last written, and
  // how many came since (the port's thread only).
  std::uint64_t undecodable_told_ms_ = 0;
  std::uint64_t undecodable_untold_ = 0;
  bool undecodable_told_ = false;
};

}  // namespace snmpsvc
