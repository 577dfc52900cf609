/*
 * Runs the event daemon as one poll loop over a stop eventfd, the listening socket, a subscription
 * to the trap service, a control descriptor and the client sessions. Datagrams from the service
 * and events that clients send are decoded as SNMPv1 traps. They are then gathered into a batch
 * together with the ids of the sessions whose filters match. Batches are written to the event
 * store in groups and only then handed to those sessions, and senders are acknowledged after that
 * write. Output to a session goes through its own bounded queue, with counted and reported drops.
 */
#include "platform/console/events/daemon.h"

#include <arpa/inet.h>
#include <sys/eventfd.h>
#include <sys/un.h>

#include <algorithm>
#include <cstring>

#include "platform/console/console_paths.h"
#include "platform/console/events/pdu.h"
#include "platform/console/ovsnmp.h"
#include "platform/trapsvc/protocol.h"

namespace console::events {
namespace {

// Messages read from one socket per pass, so that a busy client or a burst
// of traps does not keep the others waiting.
constexpr int kReadsPerPass = 64;
// Least gap between two log lines about undecodable datagrams, and between drop reports for one
// open session.
constexpr std::uint64_t kDropLogIntervalMs = 10000;

// Wall-clock milliseconds stamped on each stored event; pacing and timeouts use the monotonic
// clock instead.
std::int64_t WallMs() {
  timespec now = os::WallTime();
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Dotted IPv4 text of four bytes in network order; stays empty if inet_ntop fails.
std::string AddressText(const void* four_bytes) {
  char text[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, four_bytes, text, sizeof text);
  return text;
}

// Copies the path with its NUL when it fits; a longer path is cut at sun_path's size, which is why
// callers reject paths whose size reaches it.
sockaddr_un SocketAddress(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), std::min(path.size() + 1, sizeof address.sun_path));
  return address;
}

std::span<const std::uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

// One receive buffer shared by the service and session readers, sized for the larger of the
// service's biggest message and one byte more than the biggest session message.
EventDaemon::EventDaemon(DaemonOptions options, sentravo::LogFile* log)
    : options_(options), log_(log), buffer_(std::max(trapsvc::kMaxMessage, kMaxWireMessage + 1)) {}

// The socket file is removed only if Start got as far as binding it, so a failed start leaves
// another daemon's socket in place.
EventDaemon::~EventDaemon() {
  if (listen_fd_) os::Sys().unlink(socket_path_.c_str());
}

bool EventDaemon::Start(std::string* error) {
  // Stop writes to this eventfd, and Run checks it first after each poll.
  stop_fd_.reset(os::Sys().eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!stop_fd_) {
    *error = std::string("eventfd: ") + std::strerror(errno);
    return false;
  }
  std::string db_error;
  // The store is opened before the socket is touched, so a database failure leaves any existing
  // socket file alone.
  if (!store_.Open(EventDatabaseFile(), false, &db_error)) {
    *error = "the event database: " + db_error;
    return false;
  }
  socket_path_ = EventSocket();
  sockaddr_un address = SocketAddress(socket_path_);
  // Checked after SocketAddress because a path this long was copied without its NUL.
  if (socket_path_.size() >= sizeof address.sun_path) {
    *error = "the event socket's path is too long: " + socket_path_;
    return false;
  }
  // A socket that answers belongs to a running ovtrapd; one that does not is
  // left over from one that ended, and goes.
  {
    // If the probe socket cannot even be made, the file is still unlinked as stale.
    os::UniqueFd probe(os::Sys().socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (probe && os::Sys().connect(probe.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      *error = "another ovtrapd serves " + socket_path_;
      return false;
    }
    os::Sys().unlink(socket_path_.c_str());
  }
  os::UniqueFd fd(os::Sys().socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  // Non-blocking so that Accept can drain pending connections until accept4 fails.
  if (!fd || os::Sys().bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      os::Sys().listen(fd.get(), 64) != 0) {
    *error = "cannot serve " + socket_path_ + ": " + std::strerror(errno);
    return false;
  }
  listen_fd_ = std::move(fd);
  return true;
}

void EventDaemon::Stop() {
  // Only wakes Run, which leaves its loop on the next poll; a failed write is ignored.
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = os::Sys().write(stop_fd_.get(), &one, sizeof one);
}

// The poll set is rebuilt each pass because sessions come and go. Slots 0 to 3 hold stop, listen,
// service and control, and session i sits at index 4+i. The polled vector keeps this pass's
// session pointers so that results can be matched back to sessions.
int EventDaemon::Run(int control_fd, const std::function<bool()>& on_control) {
  ConnectService();
  std::vector<pollfd> fds;
  std::vector<Session*> polled;
  for (;;) {
    fds.clear();
    polled.clear();
    fds.push_back({stop_fd_.get(), POLLIN, 0});
    fds.push_back({listen_fd_.get(), POLLIN, 0});
    fds.push_back({service_fd_.get(), POLLIN, 0});  // -1 while unlinked: ignored by poll
    fds.push_back({control_fd, POLLIN, 0});
    for (auto& s : sessions_) {
      // POLLOUT is asked for only while output is queued; otherwise poll would return at once for
      // any writable socket.
      fds.push_back({s->fd.get(), static_cast<short>(POLLIN | (s->queue.empty() ? 0 : POLLOUT)), 0});
      polled.push_back(s.get());
    }
    // Without a service link the wait ends at the next reconnect time, or at once when that time
    // has passed.
    int timeout = -1;
    if (!service_fd_) {
      std::uint64_t now = os::MonotonicMs();
      timeout = next_service_attempt_ms_ > now ? static_cast<int>(next_service_attempt_ms_ - now) : 0;
    }
    // A pending batch shortens the wait to when it falls due: 30 ms left on the batch against 200
    // ms to the reconnect gives a timeout of 30.
    if (int wait_ms = 0; !batch_.empty() && !StoreDue(&wait_ms) && (timeout < 0 || wait_ms < timeout)) {
      timeout = wait_ms;
    }
    int ready = os::Sys().poll(fds.data(), fds.size(), timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      log_->WriteLine("ovtrapd : poll failed: %s", std::strerror(errno));
      return 1;
    }
    // A stop request ends the loop before anything else that became ready is handled; the batch is
    // still written after the loop.
    if (fds[0].revents != 0) break;
    // The control callback returning false also ends the loop.
    if (fds[3].revents != 0 && on_control && !on_control()) break;
    if (fds[2].revents != 0) ReadService();
    // Retried here so that a poll that timed out also reconnects.
    if (!service_fd_ && os::MonotonicMs() >= next_service_attempt_ms_) ConnectService();
    for (std::size_t i = 0; i < polled.size(); ++i) {
      Session* s = polled[i];
      short events = fds[4 + i].revents;
      if ((events & POLLOUT) != 0) Flush(s);
      // Flush runs first, and a session it marks failed is not read.
      if ((events & (POLLIN | POLLHUP | POLLERR)) != 0 && !s->failed) ReadSession(s);
    }
    // New sessions join the poll set on the next pass.
    if (fds[1].revents != 0) Accept();
    // Also fires when only acknowledgements are pending and no event is batched.
    if (int wait_ms = 0; StoreDue(&wait_ms)) StoreBatch();
    // Failed sessions are removed only here, after all handling, so the raw pointers in polled
    // stay valid for the whole pass. Batched targets are ids, so a removed session is simply not
    // found later.
    for (auto it = sessions_.begin(); it != sessions_.end();) {
      if ((*it)->failed) {
        ReportDrops(it->get(), true);
        // Send-only sessions were not logged when opened, so their close is not logged either.
        if ((*it)->opened && !(*it)->send_only) log_->WriteLine("ovtrapd : session %s closed", (*it)->entity.c_str());
        it = sessions_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Stores what is batched and answers waiting senders before returning.
  StoreBatch();
  return 0;
}

void EventDaemon::ConnectService() {
  // The next attempt time is set before trying, so any failure below just returns and Run retries
  // after retry_ms.
  next_service_attempt_ms_ = os::MonotonicMs() + options_.retry_ms;
  std::string path = trapsvc::SubscriptionSocketPath();
  sockaddr_un address = SocketAddress(path);
  os::UniqueFd fd(os::Sys().socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  // A path too long for sun_path gives up like a failed connect.
  if (!fd || path.size() >= sizeof address.sun_path ||
      os::Sys().connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return;
  }
  // Subscribed once the service's first message (its status) has come: from
  // then on it hands every datagram to ovtrapd.
  service_fd_ = std::move(fd);
}

void EventDaemon::ReadService() {
  std::vector<std::uint8_t>& buffer = buffer_;
  for (int i = 0; i < kReadsPerPass; ++i) {
    // MSG_TRUNC makes recv report the full length of an oversized message, which the check below
    // treats like a lost link.
    ssize_t n = os::Sys().recv(service_fd_.get(), buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (n <= 0 || static_cast<std::size_t>(n) > buffer.size()) {
      // The service went away (or sent what is not its protocol): link again.
      service_fd_.reset();
      stats_.subscribed = false;
      // The header's drop counter is taken as counting from the current subscription, so the total
      // so far becomes the base that later counts add to.
      earlier_service_drops_ = stats_.service_drops;
      next_service_attempt_ms_ = os::MonotonicMs() + options_.retry_ms;
      log_->WriteLine("ovtrapd : lost the trap service; linking again");
      return;
    }
    trapsvc::Header header;
    std::span<const std::uint8_t> datagram;
    // A message that does not parse is skipped; it does not count as a lost link.
    if (!trapsvc::ParseMessage({buffer.data(), static_cast<std::size_t>(n)}, &header, &datagram)) continue;
    // The first parsed message marks the subscription live.
    if (!stats_.subscribed) {
      stats_.subscribed = true;
      ++stats_.subscriptions;
      log_->WriteLine("ovtrapd : subscribed to the trap service");
    }
    stats_.service_drops = earlier_service_drops_ + header.counters.subscriber_drops;
    stats_.port_drops = header.counters.port_drops;
    // Logs the increase since the last report: with 7 logged and 12 now, it logs 5.
    if (stats_.service_drops > service_drops_logged_) {
      log_->WriteLine("ovtrapd : the trap service dropped %llu datagrams for ovtrapd",
                      static_cast<unsigned long long>(stats_.service_drops - service_drops_logged_));
      service_drops_logged_ = stats_.service_drops;
    }
    // Messages of other kinds have still updated the counters above.
    if (header.kind != trapsvc::MessageKind::kDatagram) continue;
    ++stats_.datagrams;
    snmpber::TrapMessage trap;
    snmpber::BerStatus decoded = snmpber::DecodeTrapMessage(datagram, &trap);
    if (!decoded.ok()) {
      ++stats_.undecodable;
      std::uint64_t now = os::MonotonicMs();
      // At most one such line per kDropLogIntervalMs; 0 means none has been logged yet.
      if (last_undecodable_log_ms_ == 0 || now - last_undecodable_log_ms_ >= kDropLogIntervalMs) {
        last_undecodable_log_ms_ = now;
        log_->WriteLine("ovtrapd : skipped a datagram from %s that is no SNMPv1 trap: %s",
                        AddressText(&header.sender).c_str(), decoded.Text().c_str());
      }
      continue;
    }
    // The raw datagram is kept with the event, so sessions receive the original bytes.
    Enter(trap, datagram, OVSNMP_TRAP, "trap " + AddressText(&header.sender));
  }
}

void EventDaemon::Accept() {
  for (;;) {
    // Drains pending connections; any accept4 failure, including none left, ends the loop.
    os::UniqueFd fd(os::Sys().accept4(listen_fd_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!fd) return;
    // Over the limit the connection gets a refusal as its open reply, sent without waiting, and is
    // closed when fd leaves scope.
    if (sessions_.size() >= options_.max_sessions) {
      Header header;
      header.kind = Kind::kOpened;
      header.value = OVSNMP_ERR_REFUSED;
      std::vector<std::uint8_t> refusal = BuildMessage(header, Bytes("ovtrapd serves no more sessions"));
      [[maybe_unused]] ssize_t n =
          os::Sys().send(fd.get(), refusal.data(), refusal.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      log_->WriteLine("ovtrapd : refused a session: %zu sessions are open", sessions_.size());
      continue;
    }
    auto session = std::make_unique<Session>();
    // Ids only grow, so a batched target id never names a later session.
    session->id = next_session_id_++;
    session->fd = std::move(fd);
    sessions_.push_back(std::move(session));
  }
}

void EventDaemon::ReadSession(Session* session) {
  std::vector<std::uint8_t>& buffer = buffer_;
  // Capped so that a busy client cannot hold the loop; the socket stays readable, so the rest is
  // read on the next pass.
  for (int i = 0; i < kReadsPerPass && !session->failed; ++i) {
    ssize_t n = os::Sys().recv(session->fd.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    Header header;
    std::span<const std::uint8_t> payload;
    // n == 0 means the peer closed; like a read error or a malformed message, it fails the
    // session.
    if (n <= 0 || !ParseMessage({buffer.data(), static_cast<std::size_t>(n)}, &header, &payload)) {
      session->failed = true;  // closed, failed, or not our protocol
      return;
    }
    HandleSessionMessage(session, header, payload);
  }
}

void EventDaemon::HandleSessionMessage(Session* session, const Header& header, std::span<const std::uint8_t> payload) {
  Header answer;
  // The open payload is the entity name, a NUL, then the filter: "mon\0F" gives entity "mon" and
  // filter "F". Without a NUL the whole payload is the name and the filter is empty.
  if (header.kind == Kind::kOpen && !session->opened) {
    std::string text(payload.begin(), payload.end());
    std::size_t nul = text.find('\0');
    std::string entity = text.substr(0, nul);
    std::string filter = nul == std::string::npos ? "" : text.substr(nul + 1);
    answer.kind = Kind::kOpened;
    std::string why;
    // The reason is sent back and the session stays unopened, so the client may send another open.
    if (!ParseEventFilter(filter, &session->filter, &why)) {
      answer.value = OVSNMP_ERR_BAD_FILTER;
      Post(session, BuildMessage(answer, Bytes(why)), false);
      return;
    }
    session->opened = true;
    session->send_only = (header.value & kOpenSendOnly) != 0;
    // An unnamed session is known by its id, as in "session 3".
    session->entity = entity.empty() ? "session " + std::to_string(session->id) : entity;
    if (!session->send_only) {
      log_->WriteLine("ovtrapd : session %s opened, filter \"%s\"", session->entity.c_str(), filter.c_str());
    }
    Post(session, BuildMessage(answer, {}), false);
    return;
  }
  // Any message before a successful open, including a second open, ends the session.
  if (!session->opened) {
    session->failed = true;
    return;
  }
  switch (header.kind) {
    case Kind::kSend: {
      ++stats_.sent;
      snmpber::TrapMessage trap;
      snmpber::BerStatus decoded = snmpber::DecodeTrapMessage(payload, &trap);
      if (!decoded.ok()) {
        // A refusal is answered at once, to a sender that waits or not.
        acks_.push_back({session->id, static_cast<std::uint32_t>(OVSNMP_ERR_BAD_PDU),
                         "the event is no SNMPv1 trap: " + decoded.Text()});
        // Forces the store to be due at once, so the refusal is not held back by the grouping
        // delay.
        sender_waits_ = true;
        return;
      }
      // The event takes the command the client sent and the session's entity as its source.
      Enter(trap, payload, header.command, session->entity);
      // Without kSendNoWait the sender is acknowledged only after the batch holding its event has
      // been stored.
      if ((header.value & kSendNoWait) == 0) {
        acks_.push_back({session->id, 0, {}});
        sender_waits_ = true;
      }
      return;
    }
    case Kind::kStatus:
      answer.kind = Kind::kStatusReply;
      Post(session, BuildMessage(answer, Bytes(StatusText())), false);
      return;
    default:
      session->failed = true;
      return;
  }
}

void EventDaemon::Enter(const snmpber::TrapMessage& trap, std::span<const std::uint8_t> message, int command,
                        const std::string& source) {
  StoredEvent event;
  event.time_ms = WallMs();
  event.source = source;
  event.command = command;
  event.enterprise = OidText(trap.enterprise.ids, trap.enterprise.idLength);
  event.generic = trap.generic;
  event.specific = trap.specific;
  // The agent address is kept only when it is exactly four bytes.
  event.agent = trap.agent_address.length == 4 ? AddressText(trap.agent_address.stream) : "";
  event.message.assign(message.begin(), message.end());
  // Targets are chosen at entry, so a session that opens between entry and the store does not get
  // this event.
  std::vector<std::uint64_t> targets;
  for (auto& s : sessions_) {
    if (!s->opened || s->send_only || s->failed || !s->filter.Matches(trap.enterprise, trap.specific)) continue;
    targets.push_back(s->id);
  }
  // Marks when the batch began, for StoreDue's quiet-spell test.
  if (batch_.empty()) group_started_ms_ = os::MonotonicMs();
  batch_.push_back(std::move(event));
  batch_sessions_.push_back(std::move(targets));
}

// Decides whether to store now and, if not, sets *wait_ms to the time until it will. With group_ms
// 100 and the last store at 1000, a batch begun at 1150 is stored at once (1150 ≥ 1100). A batch
// begun at 1050 instead waits, with wait_ms 50.
bool EventDaemon::StoreDue(int* wait_ms) const {
  *wait_ms = 0;
  if (batch_.empty()) return !acks_.empty();
  // A waiting sender or a full batch forces the write without delay.
  if (sender_waits_ || batch_.size() >= options_.group_max) return true;
  // The first events after a quiet spell go at once; while they keep coming,
  // a write at most every group_ms.
  std::uint64_t due = last_store_ms_ + options_.group_ms;
  if (group_started_ms_ >= due) return true;
  std::uint64_t now = os::MonotonicMs();
  if (now >= due) return true;
  *wait_ms = static_cast<int>(due - now);
  return false;
}

void EventDaemon::Post(Session* session, std::vector<std::uint8_t> message, bool droppable) {
  if (session->failed) return;
  // A direct send is tried only with nothing queued, so a new message never overtakes queued ones.
  if (session->queue.empty()) {
    ssize_t n = os::Sys().send(session->fd.get(), message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n == static_cast<ssize_t>(message.size())) return;
    // A short send or a hard error fails the session; only a full socket buffer falls through to
    // queueing.
    if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
      session->failed = true;
      return;
    }
  }
  // Events are dropped once session_queue messages wait; answers may still queue up to twice that.
  if (droppable && session->queue.size() >= options_.session_queue) {
    ++session->dropped;
    ++stats_.session_drops;
    ReportDrops(session, false);
    return;
  }
  // Answers are never dropped; a client that asks without reading its answers
  // is let go before it can fill the daemon.
  if (session->queue.size() >= 2 * options_.session_queue) {
    log_->WriteLine("ovtrapd : closed session %s: it reads none of its answers", session->entity.c_str());
    session->failed = true;
    return;
  }
  session->queue.push_back(std::move(message));
}

void EventDaemon::Flush(Session* session) {
  // Sends in queue order until the socket is full or the queue is empty.
  while (!session->queue.empty() && !session->failed) {
    std::vector<std::uint8_t>& message = session->queue.front();
    ssize_t n = os::Sys().send(session->fd.get(), message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n != static_cast<ssize_t>(message.size())) {
      session->failed = true;
      return;
    }
    session->queue.pop_front();
  }
  // Drop reports and the drop notice wait until everything queued has gone out.
  if (!session->queue.empty()) return;
  ReportDrops(session, false);
  // Tell the client of drops that no event it got has told it of.
  if (session->dropped > session->dropped_told && !session->failed) {
    Header header;
    header.kind = Kind::kDropped;
    header.dropped = session->dropped;
    // Advanced before Post, so the same notice is not sent again on the next flush.
    session->dropped_told = session->dropped;
    Post(session, BuildMessage(header, {}), false);
  }
}

void EventDaemon::ReportDrops(Session* session, bool closing) {
  // Nothing new to log.
  if (session->dropped == session->dropped_logged) return;
  std::uint64_t now = os::MonotonicMs();
  // While the session is open, reports are spaced by kDropLogIntervalMs; at close the remainder is
  // always logged.
  if (!closing && session->last_drop_log_ms != 0 && now - session->last_drop_log_ms < kDropLogIntervalMs) return;
  log_->WriteLine("ovtrapd : dropped %llu events for session %s, which did not read them in time (%llu in all)",
                  static_cast<unsigned long long>(session->dropped - session->dropped_logged), session->entity.c_str(),
                  static_cast<unsigned long long>(session->dropped));
  session->dropped_logged = session->dropped;
  session->last_drop_log_ms = now;
}

void EventDaemon::StoreBatch() {
  if (!batch_.empty()) {
    std::string error;
    // After a failed write the events carry id 0 but are still handed out, so sessions see them
    // without a store number.
    if (store_.Add(&batch_, options_.keep, &error)) {
      stats_.stored += batch_.size();
    } else {
      stats_.store_failures += batch_.size();
      log_->WriteLine("ovtrapd : could not store %zu events: %s", batch_.size(), error.c_str());
      for (StoredEvent& e : batch_) e.id = 0;
    }
    // Restarted after a failed write too, so the next group waits its turn under StoreDue's
    // timing.
    last_store_ms_ = os::MonotonicMs();
    // Handed out once stored (or not storable): the sessions' events carry
    // their numbers in the store.
    Header header;
    header.kind = Kind::kEvent;
    for (std::size_t i = 0; i < batch_.size(); ++i) {
      const StoredEvent& e = batch_[i];
      header.command = static_cast<std::uint16_t>(e.command);
      header.time_ms = e.time_ms;
      SetEventNumber(&header, e.id);
      // Targets are looked up by id: a session removed since entry is not found, and one that has
      // failed meanwhile is passed over.
      for (std::uint64_t target : batch_sessions_[i]) {
        for (auto& s : sessions_) {
          if (s->id != target) continue;
          if (s->failed) break;
          // Each event carries the session's total drops so far, so the client can tell that it
          // missed events.
          header.dropped = s->dropped;
          std::size_t waiting = s->queue.size();
          Post(s.get(), BuildMessage(header, e.message), true);
          // If the event went out or was queued, the client has now heard of drops up to this
          // count. If the event was itself dropped, dropped_told stays behind, and Flush later
          // sends a kDropped notice.
          if (s->queue.size() > waiting || s->queue.empty()) s->dropped_told = header.dropped;
          break;
        }
      }
    }
    batch_.clear();
    batch_sessions_.clear();
  }
  // Cleared even when nothing was batched, since a refusal sets it without adding an event. The
  // acknowledgements below go out only after the batch's events were handed to their sessions.
  sender_waits_ = false;
  // Senders hear back once their events are stored and handed on.
  for (Ack& ack : acks_) {
    for (auto& s : sessions_) {
      if (s->id != ack.session) continue;
      Header header;
      header.kind = Kind::kSent;
      header.value = ack.code;
      Post(s.get(), BuildMessage(header, Bytes(ack.text)), false);
    }
  }
  acks_.clear();
}

// One "name value" line per counter, then one line per opened session with its drops and queue
// length.
std::string EventDaemon::StatusText() const {
  auto line = [](const char* name, std::uint64_t value) {
    return std::string(name) + " " + std::to_string(value) + "\n";
  };
  std::string text = line("subscribed", stats_.subscribed ? 1 : 0) + line("subscriptions", stats_.subscriptions) +
                     line("datagrams", stats_.datagrams) + line("undecodable", stats_.undecodable) +
                     line("service_drops", stats_.service_drops) + line("port_drops", stats_.port_drops) +
                     line("sent", stats_.sent) + line("stored", stats_.stored) +
                     line("store_failures", stats_.store_failures) + line("session_drops", stats_.session_drops) +
                     line("sessions", sessions_.size());
  for (const auto& s : sessions_) {
    if (!s->opened) continue;
    text += "session " + s->entity + " dropped " + std::to_string(s->dropped) + " waiting " +
            std::to_string(s->queue.size()) + (s->send_only ? " sends only" : "") + "\n";
  }
  return text;
}

}  // namespace console::events
