// The event session calls of the client library.
//
// Sessions of a process are kept in one list so that OVsnmpGetRetryInfo,
// OVsnmpRead and OVsnmpDoRetry reach them all. A session is used from one
// thread at a time; callbacks run without the list's lock, so they may send,
// close or open sessions.
//
// A session sends over a second link of its own, which takes no events:
// waiting there for ovtrapd's answer never reads the session's events off its
// socket, so they stay where the caller's select sees them. (Events read
// while waiting would be held in the process, where a program that reads
// only when select says so would leave them until some later event came.)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/console/events/filter.h"
#include "platform/console/events/link.h"
#include "platform/console/events/pdu.h"
#include "platform/console/ovsnmp.h"

// The state kept behind each OVsnmpSession: link takes the events that match filter, while
// send_link is opened send-only with no filter, and both are closed together when the session's
// link fails.
struct OVsnmpSessionState {
  std::string entity;
  std::string filter;
  OVsnmpCallback callback = nullptr;
  void* callback_data = nullptr;
  console::events::Link link;
  console::events::Link send_link;  // opened at the first send
  // Monotonic milliseconds at which a down link may be opened again.
  std::uint64_t next_retry_ms = 0;
  std::uint64_t earlier_dropped = 0;  // of links before this one
};

namespace {

// Links that went down are tried again this often.
constexpr std::uint64_t kRetryMs = 1000;

// Error code and message are per thread, so OVsnmpErrorMessage reports the calling thread's last
// failure even when other threads use other sessions.
thread_local int t_errno = OVSNMP_ERR_NONE;
thread_local std::string t_message;

// Function-local statics are built on first use, so the list exists before any session is opened
// from whatever thread calls first.
std::mutex& ListMutex() {
  static std::mutex mutex;
  return mutex;
}
std::vector<OVsnmpSession*>& List() {
  static std::vector<OVsnmpSession*> sessions;
  return sessions;
}

// Only the pointer value is compared, never dereferenced, so this can be asked about a session
// that a callback has already closed and deleted.
bool IsOpen(OVsnmpSession* session) {
  std::lock_guard lock(ListMutex());
  return std::find(List().begin(), List().end(), session) != List().end();
}

// Callers walk a copy without holding the lock, so callbacks can open and close sessions; an entry
// in the copy may be closed by the time it is reached, which is why the loops ask IsOpen.
std::vector<OVsnmpSession*> Snapshot() {
  std::lock_guard lock(ListMutex());
  return List();
}

void Fail(int code, std::string text) {
  t_errno = code;
  t_message = std::move(text);
}

// With sock_fd at -1 the session is treated as down by GetRetryInfo, Read, DoRetry and Send, and
// its retry is due at once. The dropped count so far is kept so that the next link's counts add to
// it: 5 dropped before the failure and 2 reported by the new link make 7.
void LinkDown(OVsnmpSession* session) {
  session->state->link.Close();
  session->state->send_link.Close();
  session->sock_fd = -1;
  session->state->earlier_dropped = session->dropped;
  session->state->next_retry_ms = os::MonotonicMs();
}

// Hands one event message to the session's callback. Returns whether it was
// an event.
bool Deliver(OVsnmpSession* session, const console::events::Header& header, const std::vector<std::uint8_t>& payload) {
  // Both dropped notices and events carry the link's dropped count, so either kind updates it.
  if (header.kind == console::events::Kind::kDropped || header.kind == console::events::Kind::kEvent) {
    session->dropped = session->state->earlier_dropped + header.dropped;
  }
  if (header.kind != console::events::Kind::kEvent) return false;
  snmpber::TrapMessage trap;
  // A message that does not decode is skipped and is not counted as delivered.
  if (!snmpber::DecodeTrapMessage(payload, &trap).ok()) return false;
  OVsnmpPdu* pdu = console::events::PduFromTrap(trap);
  if (pdu == nullptr) return false;
  // The command from the header replaces the OVSNMP_TRAP that PduFromTrap gave the PDU.
  pdu->command = header.command;
  OVsnmpCallback callback = session->state->callback;
  void* data = session->state->callback_data;
  callback(pdu->command, session, pdu, data);
  // The callback may have closed the session; then the flags are gone with
  // it and the PDU is the callback's.
  if (IsOpen(session) && (session->flags & OVSNMP_FREE_PDU_AFTER_CALLBACK) != 0) OVsnmpFreePdu(pdu);
  return true;
}

// Opens the receiving link with the session's entity and filter. On failure the next attempt waits
// kRetryMs, so a failure at 5000 ms allows the next try at 6000 ms.
bool Relink(OVsnmpSession* session) {
  OVsnmpSessionState* state = session->state;
  console::events::LinkError error;
  if (!state->link.Open(state->entity, state->filter, 0, &error)) {
    state->next_retry_ms = os::MonotonicMs() + kRetryMs;
    Fail(error.code, error.text);
    return false;
  }
  session->sock_fd = state->link.fd();
  return true;
}

}  // namespace

int* OVsnmpErrnoLocation() { return &t_errno; }
const char* OVsnmpErrorMessage() { return t_message.c_str(); }

// Only the local stream can be opened, and a callback is required. The filter is parsed before any
// link is opened, so bad text fails without touching the socket; a null filter is read as empty
// text. New sessions free each PDU after its callback unless the caller clears the flag.
OVsnmpSession* OVsnmpEventOpen(const char* peer, const char* entity, OVsnmpCallback callback, void* callback_data,
                               const char* filter) {
  if (peer != nullptr) {
    Fail(OVSNMP_ERR_BAD_ARGUMENT, "only the local event stream (peer NULL) can be opened");
    return nullptr;
  }
  if (callback == nullptr) {
    Fail(OVSNMP_ERR_BAD_ARGUMENT, "an event session needs a callback");
    return nullptr;
  }
  std::string filter_text = filter != nullptr ? filter : "";
  console::events::EventFilter parsed;
  std::string why;
  if (!console::events::ParseEventFilter(filter_text, &parsed, &why)) {
    Fail(OVSNMP_ERR_BAD_FILTER, why);
    return nullptr;
  }
  auto* state = new (std::nothrow) OVsnmpSessionState;
  auto* session = new (std::nothrow) OVsnmpSession{-1, OVSNMP_FREE_PDU_AFTER_CALLBACK, 0, state};
  if (state == nullptr || session == nullptr) {
    delete state;
    delete session;
    Fail(OVSNMP_ERR_NO_MEMORY, "out of memory");
    return nullptr;
  }
  state->entity = entity != nullptr ? entity : "";
  state->filter = filter_text;
  state->callback = callback;
  state->callback_data = callback_data;
  if (!Relink(session)) {
    delete state;
    delete session;
    return nullptr;
  }
  // A descriptor at FD_SETSIZE or above cannot be put in the fd_set that GetRetryInfo and Read
  // use, so such a session is refused.
  if (session->sock_fd >= FD_SETSIZE) {
    delete state;
    delete session;
    Fail(OVSNMP_ERR_IO, "the session's descriptor does not fit a select set");
    return nullptr;
  }
  std::lock_guard lock(ListMutex());
  List().push_back(session);
  // Success clears the thread's last error.
  t_errno = OVSNMP_ERR_NONE;
  t_message.clear();
  return session;
}

// Adds each up session's descriptor to readset, keeping the caller's bits, and shortens timeout to
// the earliest work due: a link holding kept messages is due at once, a down link at its retry
// time. The timeout is only ever shortened: 1 s with a retry due in 250 ms becomes 0 s and 250000
// µs. The result is one past the highest bit set in the whole set, 1 when none is set, and 0 only
// when no session is open.
int OVsnmpGetRetryInfo(fd_set* readset, struct timeval* timeout) {
  std::vector<OVsnmpSession*> sessions = Snapshot();
  if (sessions.empty()) return 0;
  std::uint64_t now = os::MonotonicMs();
  std::int64_t wait_ms = -1;  // none proposed
  for (OVsnmpSession* s : sessions) {
    if (s->sock_fd >= 0 && s->sock_fd < FD_SETSIZE && readset != nullptr) FD_SET(s->sock_fd, readset);
    std::int64_t due = -1;
    if (s->state->link.has_kept()) due = 0;
    // A down session's retry time overrides any kept messages.
    if (s->sock_fd < 0) {
      due = s->state->next_retry_ms > now ? static_cast<std::int64_t>(s->state->next_retry_ms - now) : 0;
    }
    if (due >= 0 && (wait_ms < 0 || due < wait_ms)) wait_ms = due;
  }
  if (timeout != nullptr && wait_ms >= 0) {
    std::int64_t current = timeout->tv_sec * 1000 + timeout->tv_usec / 1000;
    if (wait_ms < current || current < 0) {
      timeout->tv_sec = wait_ms / 1000;
      timeout->tv_usec = (wait_ms % 1000) * 1000;
    }
  }
  int width = 1;
  if (readset != nullptr) {
    for (int fd = FD_SETSIZE - 1; fd >= 0; --fd) {
      if (FD_ISSET(fd, readset)) {
        width = fd + 1;
        break;
      }
    }
  }
  return width;
}

// Reads each session whose descriptor is marked ready or whose link holds kept messages, and
// returns how many events reached callbacks; with no session open it fails.
int OVsnmpRead(fd_set* readset) {
  std::vector<OVsnmpSession*> sessions = Snapshot();
  if (sessions.empty()) {
    Fail(OVSNMP_ERR_CLOSED, "no event session is open");
    return -1;
  }
  int delivered = 0;
  for (OVsnmpSession* s : sessions) {
    if (!IsOpen(s)) continue;  // closed by an earlier callback
    bool ready = s->sock_fd >= 0 && s->sock_fd < FD_SETSIZE && readset != nullptr && FD_ISSET(s->sock_fd, readset);
    if (!ready && !s->state->link.has_kept()) continue;
    // What is there now, not what keeps coming: one pass stays bounded.
    for (int i = 0; i < 1024 && IsOpen(s); ++i) {
      console::events::Header header;
      std::vector<std::uint8_t> payload;
      // 0 ends this session's pass; below 0 the link failed and the session goes down until
      // DoRetry reopens it.
      int got = s->state->link.Next(&header, &payload);
      if (got == 0) break;
      if (got < 0) {
        LinkDown(s);
        break;
      }
      if (Deliver(s, header, payload)) ++delivered;
    }
  }
  return delivered;
}

// Reopens down sessions whose retry time has come; a failed attempt is put off again by Relink. It
// always returns 0.
int OVsnmpDoRetry() {
  std::uint64_t now = os::MonotonicMs();
  for (OVsnmpSession* s : Snapshot()) {
    if (IsOpen(s) && s->sock_fd < 0 && s->state->next_retry_ms <= now) Relink(s);
  }
  return 0;
}

// The PDU is checked and encoded before any link is touched, so a bad PDU fails without opening
// one. A down receiving link is reopened first and its failure is returned. The send link is
// opened on the first send; after any failed send it is closed so the next send opens it again.
// OVSNMP_SEND_NO_WAIT picks SendNoWait.
int OVsnmpSend(OVsnmpSession* session, const OVsnmpPdu* pdu) {
  if (session == nullptr || pdu == nullptr || !IsOpen(session)) {
    Fail(OVSNMP_ERR_BAD_ARGUMENT, "no open session or no PDU");
    return -1;
  }
  snmpber::TrapMessage trap;
  std::string why;
  if (!console::events::TrapFromPdu(*pdu, &trap, &why)) {
    Fail(OVSNMP_ERR_BAD_PDU, why);
    return -1;
  }
  std::vector<std::uint8_t> message;
  snmpber::BerStatus encoded = snmpber::EncodeTrapMessage(trap, &message);
  if (!encoded.ok()) {
    Fail(OVSNMP_ERR_BAD_PDU, "the PDU cannot be carried as an SNMPv1 trap: " + encoded.Text());
    return -1;
  }
  if (session->sock_fd < 0 && !Relink(session)) return -1;
  console::events::Link& link = session->state->send_link;
  console::events::LinkError error;
  if ((link.fd() < 0 && !link.Open(session->state->entity, "", console::events::kOpenSendOnly, &error)) ||
      !((session->flags & OVSNMP_SEND_NO_WAIT) != 0 ? link.SendNoWait(pdu->command, message, &error)
                                                    : link.Send(pdu->command, message, &error))) {
    link.Close();
    Fail(error.code, error.text);
    return -1;
  }
  return 0;
}

// A session not in the list is refused rather than deleted, so a second close of the same pointer
// fails instead of freeing twice.
int OVsnmpClose(OVsnmpSession* session) {
  {
    std::lock_guard lock(ListMutex());
    auto it = std::find(List().begin(), List().end(), session);
    if (it == List().end()) {
      Fail(OVSNMP_ERR_BAD_ARGUMENT, "the session is not open");
      return -1;
    }
    List().erase(it);
  }
  delete session->state;
  delete session;
  return 0;
}

namespace console {

// Builds one enterprise-specific trap (generic 6) under kConsoleEnterprise and sends it over a
// send-only link of its own, opened under the source name, with no event session. The three
// octet-string bindings are named kConsoleEnterprise followed by 1, 2 and 3 and hold the source,
// the host and the object id in decimal (42 gives "42").
int AnnounceNode(NodeEvent kind, const std::string& host, unsigned int object_id, const char* source) {
  OVsnmpPdu* pdu = OVsnmpCreatePdu(OVSNMP_TRAP);
  if (pdu == nullptr) {
    Fail(OVSNMP_ERR_NO_MEMORY, "out of memory");
    return -1;
  }
  // The PDU is freed on every return path from here on.
  std::unique_ptr<OVsnmpPdu, void (*)(OVsnmpPdu*)> owned(pdu, OVsnmpFreePdu);
  constexpr unsigned int kLength = sizeof kConsoleEnterprise / sizeof kConsoleEnterprise[0];
  pdu->enterprise = static_cast<unsigned int*>(std::malloc(sizeof kConsoleEnterprise));
  if (pdu->enterprise == nullptr) {
    Fail(OVSNMP_ERR_NO_MEMORY, "out of memory");
    return -1;
  }
  std::memcpy(pdu->enterprise, kConsoleEnterprise, sizeof kConsoleEnterprise);
  pdu->enterprise_length = kLength;
  pdu->agent_addr = htonl(INADDR_LOOPBACK);
  pdu->generic_type = 6;
  pdu->specific_type = kind == NodeEvent::kAdded ? kNodeAddedSpecific : kNodeChangedSpecific;
  pdu->time_stamp = 0;
  std::string name = source != nullptr ? source : "";
  std::string id = std::to_string(object_id);
  const std::string* values[] = {&name, &host, &id};
  for (unsigned int i = 0; i < 3; ++i) {
    unsigned int oid[kLength + 1];
    std::memcpy(oid, kConsoleEnterprise, sizeof kConsoleEnterprise);
    oid[kLength] = i + 1;
    if (OVsnmpAddVarBind(pdu, oid, kLength + 1, OVSNMP_OCTETSTRING, values[i]->data(),
                         static_cast<unsigned int>(values[i]->size())) < 0) {
      Fail(OVSNMP_ERR_NO_MEMORY, "out of memory");
      return -1;
    }
  }
  snmpber::TrapMessage trap;
  std::string why;
  std::vector<std::uint8_t> message;
  if (!events::TrapFromPdu(*pdu, &trap, &why) || !snmpber::EncodeTrapMessage(trap, &message).ok()) {
    // An empty reason means conversion succeeded and encoding failed.
    Fail(OVSNMP_ERR_BAD_PDU, why.empty() ? "the node event cannot be encoded" : why);
    return -1;
  }
  events::Link link;
  events::LinkError error;
  if (!link.Open(name, "", events::kOpenSendOnly, &error) || !link.Send(OVSNMP_TRAP, message, &error)) {
    Fail(error.code, error.text);
    return -1;
  }
  t_errno = OVSNMP_ERR_NONE;
  t_message.clear();
  return 0;
}

}  // namespace console
