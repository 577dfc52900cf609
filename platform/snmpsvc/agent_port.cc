/*
 * Receives SNMP requests on a UDP socket and runs each one through a fixed series of checks before
 * a RequestHandler builds the answer. Open binds the socket. Start makes a stop eventfd and
 * launches a thread running Serve, which polls the socket and the stop event and hands each
 * datagram to Handle; Stop writes the eventfd and joins the thread. Handle decodes the request,
 * checks the sender, the community and its right, then counts and sends the handler's encoded
 * answer. Each refusal also calls the authentication-failure callback.
 */
#include "platform/snmpsvc/agent_port.h"

#include <arpa/inet.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/base/os.h"
#include "platform/log/log_file.h"
#include "platform/net/net.h"
#include "platform/snmpber/pdu.h"

namespace snmpsvc {
namespace {

// Minimum gap between two log lines about undecodable datagrams; any that arrive sooner are only
// counted.
constexpr std::uint64_t kUndecodableLogIntervalMs = 60000;

// With no manager restriction every sender passes; otherwise only an exact IPv4 address match
// does, and the sender's port plays no part.
bool Permitted(const AgentAccess& access, in_addr sender) {
  if (!access.managers_restricted) return true;
  return std::any_of(access.managers.begin(), access.managers.end(),
                     [sender](in_addr manager) { return manager.s_addr == sender.s_addr; });
}

}  // namespace

AgentPort::~AgentPort() {
  // Stop comes first so the thread is no longer polling fd_ and stop_fd_ when they are closed.
  Stop();
  if (fd_ >= 0) os::Sys().close(fd_);
  if (stop_fd_ >= 0) os::Sys().close(stop_fd_);
}

bool AgentPort::Open(int port, std::string* error) {
  fd_ = os::Sys().socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    *error = std::string("cannot open a UDP socket for the agent port: ") + std::strerror(errno);
    return false;
  }
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  local.sin_port = htons(static_cast<std::uint16_t>(port));
  if (os::Sys().bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    // errno is saved at once because the calls that build the message may overwrite it; EADDRINUSE
    // alone gets the "taken" wording.
    int err = errno;
    *error = "the agent port " + std::to_string(port) + "/udp " +
             (err == EADDRINUSE ? std::string("is taken by another program") : std::string("cannot be had")) + " (" +
             std::strerror(err) + "); the \"snmp\" line of the station's services file names another";
    // Resetting fd_ leaves a failed Open looking unopened, so the destructor does not close the
    // descriptor a second time.
    os::Sys().close(fd_);
    fd_ = -1;
    return false;
  }
  port_ = port;
  return true;
}

bool AgentPort::Start(RequestHandler* handler, AgentAccess access, AuthenticationFailure on_failure,
                      std::string* error) {
  // Any write to this counter makes it readable, which is how Stop wakes the thread out of poll.
  stop_fd_ = os::Sys().eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stop_fd_ < 0) {
    *error = std::string("cannot make the agent port's stop event: ") + std::strerror(errno);
    return false;
  }
  handler_ = handler;
  access_ = std::move(access);
  on_failure_ = std::move(on_failure);
  // All members are set before the thread starts, so Serve and Handle read them without a lock.
  thread_ = std::thread([this] { Serve(); });
  return true;
}

void AgentPort::Stop() {
  // Without a joinable thread (never started, or already joined) there is nothing to end, so
  // repeated calls do nothing.
  if (!thread_.joinable()) return;
  std::uint64_t one = 1;
  os::Sys().write(stop_fd_, &one, sizeof one);
  thread_.join();
}

void AgentPort::Serve() {
  // The buffer is at least as large as any UDP datagram, so recvfrom never cuts one short.
  std::vector<BYTE> buffer(65535);
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    int ready = os::Sys().poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      sentravo::PlatformLog("snmpsvc : waiting on the agent port failed: %s; no more queries are answered",
                            std::strerror(errno));
      return;
    }
    // The stop event is checked first, so Stop ends the loop even while datagrams are still
    // queued.
    if (fds[1].revents != 0) return;
    if (fds[0].revents == 0) continue;
    sockaddr_in sender{};
    socklen_t length = sizeof sender;
    // MSG_DONTWAIT keeps a stale readiness report from blocking the thread here, where it could no
    // longer see a stop request.
    ssize_t n = os::Sys().recvfrom(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&sender), &length);
    if (n < 0) continue;  // nothing after all, or an error report of an earlier send
    Handle(std::span<const BYTE>(buffer.data(), static_cast<std::size_t>(n)), sender);
  }
}

void AgentPort::TellUndecodable(const sockaddr_in& sender, const std::string& reason) {
  const std::uint64_t now = os::MonotonicMs();
  // Example: the first undecodable datagram is logged; three more within 60000 ms only raise
  // undecodable_untold_ to 3; the next one after the interval is logged with "3 more" and the
  // count goes back to 0.
  if (undecodable_told_ && now - undecodable_told_ms_ < kUndecodableLogIntervalMs) {
    ++undecodable_untold_;
    return;
  }
  sentravo::PlatformLog(
      "snmpsvc : a request from %s:%u was dropped: %s (%llu more dropped undecoded since the last "
      "such line)",
      net::AddressText(sender.sin_addr).c_str(), ntohs(sender.sin_port), reason.c_str(),
      static_cast<unsigned long long>(undecodable_untold_));
  undecodable_told_ = true;
  undecodable_told_ms_ = now;
  undecodable_untold_ = 0;
}

void AgentPort::Refuse(std::atomic<std::uint32_t>* counter) {
  // The refusal is counted whether or not a callback was given; an empty callback is skipped.
  ++*counter;
  if (on_failure_) on_failure_();
}

void AgentPort::Handle(std::span<const BYTE> datagram, const sockaddr_in& sender) {
  // Every datagram is counted here, whether or not it decodes or is answered.
  ++counters_->in_pkts;
  snmpber::PduMessage request;
  snmpber::BerStatus status = snmpber::DecodePduMessage(datagram, &request);
  if (!status.ok()) {
    // A wrong version is counted apart from other decode failures; both share the rate-limited log
    // line.
    ++(status.error == snmpber::BerError::kBadVersion ? counters_->in_bad_versions : counters_->in_asn_parse_errs);
    TellUndecodable(sender, status.Text());
    return;
  }
  if (request.type == SNMP_PDU_RESPONSE) {
    ++counters_->in_get_responses;  // this port asks nothing: an answer to no question
    return;
  }
  // Checks run in this order: manager address, community name, then the community's right, each
  // with its own refusal counter.
  if (!Permitted(access_, sender.sin_addr)) {
    Refuse(&counters_->refused_managers);
    return;
  }
  // The community is built from the raw bytes and their length, so no terminator is needed and
  // embedded zero bytes are kept.
  std::string community(reinterpret_cast<const char*>(request.community.stream), request.community.length);
  auto found = access_.communities.find(community);
  if (found == access_.communities.end()) {
    Refuse(&counters_->in_bad_community_names);
    return;
  }
  const DWORD right = found->second;
  // Only READ_WRITE and READ_CREATE allow SET; every other request type, GetBulk included, needs
  // MayRead to accept the right.
  const bool may_write = right == SNMP_ACCESS_READ_WRITE || right == SNMP_ACCESS_READ_CREATE;
  if (request.type == SNMP_PDU_SET ? !may_write : !MayRead(right)) {
    Refuse(&counters_->in_bad_community_uses);
    return;
  }
  // GetBulk and other types pass uncounted here because the snmp group has no counter for them.
  switch (request.type) {
    case SNMP_PDU_GET:
      ++counters_->in_get_requests;
      break;
    case SNMP_PDU_GETNEXT:
      ++counters_->in_get_nexts;
      break;
    case SNMP_PDU_SET:
      ++counters_->in_set_requests;
      break;
    default:
      break;
  }

  snmpber::PduMessage response;
  std::vector<BYTE> answer;
  AnswerCounts counts;
  // No handler, or one that could not build an answer, means no reply; this is counted as a silent
  // drop.
  if (handler_ == nullptr || !handler_->Answer(request, &response, &answer, &counts)) {
    ++counters_->silent_drops;
    return;
  }
  counters_->in_total_req_vars += counts.variables_read;
  switch (response.error_status) {
    case SNMP_ERRORSTATUS_TOOBIG:
      ++counters_->out_too_bigs;
      break;
    case SNMP_ERRORSTATUS_NOSUCHNAME:
      ++counters_->out_no_such_names;
      break;
    case SNMP_ERRORSTATUS_GENERR:
      ++counters_->out_gen_errs;
      break;
    default:
      break;
  }
  // Handle can run without an open socket; the request is still counted, but nothing is sent.
  if (fd_ < 0) return;
  ssize_t sent =
      os::Sys().sendto(fd_, answer.data(), answer.size(), 0, reinterpret_cast<const sockaddr*>(&sender), sizeof sender);
  // A failed or partial send counts as a silent drop rather than as an outgoing packet.
  if (sent == static_cast<ssize_t>(answer.size())) {
    ++counters_->out_pkts;
    ++counters_->out_get_responses;
  } else {
    ++counters_->silent_drops;
  }
}

}  // namespace snmpsvc
