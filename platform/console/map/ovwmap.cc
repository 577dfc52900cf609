// The map session's calls (ovw.h) on the client's side: one connection per
// process to the running session (wire.h), whose events the thread that
// called _OVwInit receives in its window message loop.
//
// Two descriptors are watched in that loop: the session's socket, and an
// eventfd that is raised whenever an event is waiting in the queue. A call
// that waits for its answer reads the socket itself and queues the events
// that come first; the socket may then be quiet while events wait, and the
// eventfd is what wakes the loop for them.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/ascii.h"
#include "platform/base/os.h"
#include "platform/base/thread_annotations.h"
#include "platform/console/console_paths.h"
#include "platform/console/map/applications.h"
#include "platform/console/map/invoke.h"
#include "platform/console/map/wire.h"
#include "platform/console/objdb/last_error.h"
#include "platform/console/ovw.h"
#include "platform/winmsg/winuser.h"

namespace {

using console::map::Decoder;
using console::map::Encoder;
using console::map::Kind;

// How long a call waits for the session's answer.
constexpr int kAnswerTimeoutMs = 10000;

// One event read from the socket, kept until the loop's thread dispatches it. Only the fields of
// its kind are filled: normal_end for the end of the session, and the rest for an action.
struct Event {
  Kind kind = Kind::kEndSession;
  bool normal_end = false;
  std::string action;
  std::string menu_item;
  std::vector<OVwObjectId> selections;
  std::vector<std::string> argv;
};

// A registered action callback. OVwAddActionCallback keeps at most one per name, comparing names
// without case, and treats one with an empty name as the catch-all.
struct ActionCallback {
  std::string name;  // empty: every action
  OVwActionCallbackProc proc = nullptr;
  void* user_data = nullptr;
};

struct EndCallback {
  OVwCallbackProc proc = nullptr;
  void* user_data = nullptr;
};

// The process's single connection state. Most fields are guarded by mutex, while io serialises
// every read and write of the socket, so a waiting call and the loop never take each other's
// messages.
struct Session {
  // Taken by whoever reads or writes the socket (a call, the loop); before mutex.
  sentravo::Mutex io;
  sentravo::Mutex mutex;
  // -1 while not connected. Disconnect closes and resets the socket and the eventfd together.
  int fd GUARDED_BY(mutex) = -1;
  int wake GUARDED_BY(mutex) = -1;
  // The thread that called _OVwInit, whose message loop watches the descriptors; only that thread
  // unwatches them directly.
  std::thread::id loop_thread GUARDED_BY(mutex);
  // The connection is gone (end of session or lost): calls fail, only the
  // events queued are still delivered.
  bool over GUARDED_BY(mutex) = false;
  // Set once an end-of-session event is in pending, whether the session sent it or Lost made it,
  // so callbacks hear of the end once per connection.
  bool end_queued GUARDED_BY(mutex) = false;
  // Each call takes the next number, so its reply can be told apart from a late reply to an
  // earlier call that timed out.
  std::uint32_t next_request GUARDED_BY(mutex) = 1;
  std::deque<Event> pending GUARDED_BY(mutex);
  std::vector<ActionCallback> actions GUARDED_BY(mutex);
  std::vector<EndCallback> ends GUARDED_BY(mutex);
  // Makes a Deliver reached while another is running, for example from a callback, return at once.
  bool delivering = false;  // touched by the loop's thread only
};

// The session is allocated and never freed, so it stays usable by any call made while the process
// exits.
Session& TheSession() {
  static Session* session = new Session;  // lives as long as the process
  return *session;
}

// Both record the error that OVwError and OVwErrorMsg later report; Call returns their results as
// its own.
bool Fail(int code, std::string message) { return console::NoteError(code, std::move(message)); }
bool Succeed() { return console::NoteError(kOVwErrorNone, {}); }

bool NoSession() {
  return Fail(kOVwErrorNoSession,
              "this process is not connected to a map session (_OVwInit has not succeeded, or "
              "the session has ended)");
}

// The name sent in the hello is the environment variable the session sets when it starts an
// application, and otherwise this executable's base name, e.g. "MapLauncher" for
// "/usr/bin/MapLauncher". readlink does not terminate the text, so its length n is used.
std::string ApplicationName() {
  const char* named = std::getenv(console::map::kApplicationEnv);
  if (named != nullptr && *named != '\0') return named;
  char path[4096];
  ssize_t n = os::Sys().readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "unknown";
  std::string own(path, static_cast<std::size_t>(n));
  // With no '/', rfind gives npos, and npos + 1 wraps to 0, which keeps the whole path.
  return own.substr(own.rfind('/') + 1);
}

// Adds 1 to the eventfd's counter so the loop wakes. Several raises before a read add up, and one
// read in Deliver clears them all; a failed write is ignored.
void RaiseWake(int wake) {
  std::uint64_t one = 1;
  (void)!os::Sys().write(wake, &one, sizeof one);
}

// Queues an event the socket brought; false for a message that is none.
// REQUIRES: s.mutex held.
bool QueueEvent(Session& s, const console::map::Header& header, std::span<const std::uint8_t> payload)
    REQUIRES(s.mutex) {
  Event event;
  event.kind = header.kind;
  Decoder in(payload);
  // The end of the session marks the connection over at once, so calls fail from here on while the
  // event still waits to be delivered.
  if (header.kind == Kind::kEndSession) {
    event.normal_end = in.U32() != 0;
    s.end_queued = true;
    s.over = true;
  } else if (header.kind == Kind::kAction) {
    event.action = in.Str();
    event.menu_item = in.Str();
    std::uint32_t count = in.U32();
    // The counts come from the peer, so the loops also stop as soon as the decoder fails rather
    // than trusting count.
    for (std::uint32_t i = 0; in.ok() && i < count; ++i) event.selections.push_back(in.U32());
    std::uint32_t argc = in.U32();
    for (std::uint32_t i = 0; in.ok() && i < argc; ++i) event.argv.push_back(in.Str());
  } else {
    return false;
  }
  // A payload with bytes left over or too few bytes is unreadable, and callers treat that as the
  // connection being lost.
  if (!in.done()) return false;
  s.pending.push_back(std::move(event));
  RaiseWake(s.wake);
  return true;
}

// The connection went away without the end of the session.
void Lost(Session& s) REQUIRES(s.mutex) {
  s.over = true;
  // A connection lost after the session's own end adds no second end event.
  if (s.end_queued) return;
  s.end_queued = true;
  Event event;
  event.kind = Kind::kEndSession;
  event.normal_end = false;
  s.pending.push_back(std::move(event));
  RaiseWake(s.wake);
}

// Reads one message within timeout_ms: 1 with it, 0 when none came, -1 when
// the connection is gone.
int ReadMessage(int fd, int timeout_ms, std::vector<std::uint8_t>* message) {
  pollfd p{fd, POLLIN, 0};
  int ready = os::RetryOnEintr([&] { return os::Sys().poll(&p, 1, timeout_ms); });
  if (ready < 0) return -1;
  if (ready == 0) return 0;
  // The socket is SOCK_SEQPACKET, so one recv takes one whole message. The buffer is sized for the
  // largest message the protocol allows and then trimmed to what came.
  message->resize(console::map::kMaxSessionMessage);
  ssize_t n = os::RetryOnEintr([&] { return os::Sys().recv(fd, message->data(), message->size(), MSG_DONTWAIT); });
  // Readiness that turns out empty counts as no message, while a recv of 0 bytes means the peer
  // closed the connection.
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
  if (n <= 0) return -1;
  message->resize(static_cast<std::size_t>(n));
  return 1;
}

// Sends a request and waits for its answer, queueing the events that come
// first. True with the answer's body in *body when the session answered 0;
// otherwise false with the last error set.
bool Call(Kind kind, const Encoder& request, std::vector<std::uint8_t>* body) {
  Session& s = TheSession();
  // io is held for the whole call so that the loop's OnSocket cannot read this call's reply
  // meanwhile. It is taken before mutex, the order every function here keeps.
  sentravo::MutexLock io(s.io);
  int fd = -1;
  std::uint32_t number = 0;
  {
    sentravo::MutexLock lock(s.mutex);
    if (s.fd < 0 || s.over) return NoSession();
    fd = s.fd;
    number = s.next_request++;
  }
  std::vector<std::uint8_t> message = console::map::BuildMessage(kind, number, 0, request.bytes());
  ssize_t sent = os::RetryOnEintr([&] { return os::Sys().send(fd, message.data(), message.size(), MSG_NOSIGNAL); });
  // A short or failed send, including one cut off by the send timeout set in _OVwInit, counts as a
  // lost connection.
  if (sent != static_cast<ssize_t>(message.size())) {
    sentravo::MutexLock lock(s.mutex);
    Lost(s);
    return Fail(kOVwErrorNoSession, std::string("the map session went away: ") + std::strerror(errno));
  }
  // One deadline covers the whole wait, and each pass polls only for the time left. For example,
  // 4000 ms after sending, it waits at most 6000 ms more.
  std::uint64_t deadline = os::MonotonicMs() + kAnswerTimeoutMs;
  for (;;) {
    std::uint64_t now = os::MonotonicMs();
    if (now >= deadline) return Fail(kOVwErrorNoSession, "the map session did not answer");
    int got = ReadMessage(fd, static_cast<int>(deadline - now), &message);
    if (got == 0) continue;
    console::map::Header header;
    std::span<const std::uint8_t> payload;
    // mutex is taken only after the read, so other threads can register callbacks while a call
    // waits.
    sentravo::MutexLock lock(s.mutex);
    if (got < 0 || !console::map::ParseMessage(message, &header, &payload)) {
      Lost(s);
      return Fail(kOVwErrorNoSession, "the map session went away");
    }
    if (header.kind == Kind::kReply) {
      if (header.request != number) continue;  // the answer to a call that gave up waiting
      // A refusal carries its reason as a string, and its code becomes the error code the caller
      // sees.
      if (header.code != 0) {
        Decoder why(payload);
        std::string text = why.Str();
        return Fail(header.code, why.ok() ? text : "the map session refused the call");
      }
      body->assign(payload.begin(), payload.end());
      return Succeed();
    }
    // An event that arrives before the reply is queued and the eventfd raised, but not dispatched:
    // callbacks run only from the loop, never inside a call.
    if (!QueueEvent(s, header, payload)) {
      Lost(s);
      return Fail(kOVwErrorNoSession, "the map session sent what this process does not understand");
    }
    // The end of the session fails the pending call; the end event stays queued for the loop.
    if (header.kind == Kind::kEndSession) return Fail(kOVwErrorNoSession, "the map session has ended");
  }
}

// Tells the session which actions this process serves now.
bool SendCallbacks() {
  Encoder request;
  {
    Session& s = TheSession();
    sentravo::MutexLock lock(s.mutex);
    // Not being connected counts as success, because there is no session to update, as after its
    // end.
    if (s.fd < 0 || s.over) return true;  // nobody to tell
    // The whole set is sent each time: a flag for whether there is a catch-all callback, then the
    // names of the named ones.
    bool all = false;
    std::vector<std::string> names;
    for (const ActionCallback& callback : s.actions) {
      if (callback.name.empty()) {
        all = true;
      } else {
        names.push_back(callback.name);
      }
    }
    request.U32(all ? 1 : 0).U32(static_cast<std::uint32_t>(names.size()));
    for (const std::string& name : names) request.Str(name);
  }
  // mutex is released before Call because Call takes io before mutex; calling it with mutex held
  // would reverse that order.
  std::vector<std::uint8_t> body;
  return Call(Kind::kCallbacks, request, &body);
}

// Leaves the session: no callback runs after it. On the loop's thread the
// descriptors are unwatched; from another thread the loop drops them when it
// next finds them.
void Disconnect(bool say_bye) {
  Session& s = TheSession();
  // Both locks are held so that no call or socket read is in progress while the descriptors close.
  sentravo::MutexLock io(s.io);
  sentravo::MutexLock lock(s.mutex);
  // A bye is sent only on a live connection, and without waiting, so leaving never blocks.
  if (s.fd >= 0 && say_bye && !s.over) {
    std::vector<std::uint8_t> bye = console::map::BuildMessage(Kind::kBye, 0, 0, {});
    (void)!os::Sys().send(s.fd, bye.data(), bye.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  }
  for (int fd : {s.fd, s.wake}) {
    if (fd < 0) continue;
    if (std::this_thread::get_id() == s.loop_thread) winmsg::UnwatchDescriptor(fd);
    os::Sys().close(fd);
  }
  s.fd = -1;
  s.wake = -1;
  s.over = true;
  s.pending.clear();
  // Dropping the queue and all callbacks is what keeps any callback from running after this.
  s.actions.clear();
  s.ends.clear();
}

// Runs one event's callback on the loop's thread without holding mutex, so the callback may call
// back into these functions. The callbacks are copied first so that a change made meanwhile does
// not affect this dispatch.
void Dispatch(const Event& event) {
  Session& s = TheSession();
  if (event.kind == Kind::kEndSession) {
    std::vector<EndCallback> ends;
    {
      sentravo::MutexLock lock(s.mutex);
      ends = s.ends;
    }
    for (const EndCallback& callback : ends) callback.proc(callback.user_data, kOVwEndSession, event.normal_end);
    return;
  }
  ActionCallback chosen;
  {
    sentravo::MutexLock lock(s.mutex);
    // A callback registered for this action's name, compared without case, is chosen before the
    // catch-all.
    for (const ActionCallback& callback : s.actions) {
      if (!callback.name.empty() && ascii::EqualNoCase(callback.name, event.action)) chosen = callback;
    }
    if (chosen.proc == nullptr) {
      for (const ActionCallback& callback : s.actions) {
        if (callback.name.empty()) chosen = callback;
      }
    }
  }
  // An action that no callback serves is dropped.
  if (chosen.proc == nullptr) return;
  std::vector<OVwObjectId> ids = event.selections;
  OVwObjectIdList selections{static_cast<int>(ids.size()), ids.data()};
  // The callback takes char* arguments, so argv points into a local copy of the strings, ended by
  // a null pointer that argc does not count.
  std::vector<std::string> args = event.argv;
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  chosen.proc(chosen.user_data, event.action.c_str(), event.menu_item.c_str(), &selections,
              static_cast<int>(args.size()), argv.data());
}

// Runs the queued events' callbacks, one at a time; on the loop's thread,
// never inside another delivery.
void Deliver() {
  Session& s = TheSession();
  if (s.delivering) return;
  s.delivering = true;
  for (;;) {
    Event event;
    bool ended = false;
    {
      sentravo::MutexLock lock(s.mutex);
      // The counter is cleared before the queue is checked, under the same lock QueueEvent raises
      // it under, so an event queued after this read raises it again and is not missed.
      if (s.wake >= 0) {
        std::uint64_t count = 0;
        (void)!os::Sys().read(s.wake, &count, sizeof count);
      }
      if (s.pending.empty()) break;
      event = std::move(s.pending.front());
      s.pending.pop_front();
      ended = event.kind == Kind::kEndSession;
    }
    // The socket is closed before the end callbacks run, so any call they make fails with no
    // session.
    if (ended) {
      // The connection is of no more use; the callbacks may still ask for
      // things (and are told that the session has ended).
      sentravo::MutexLock io(s.io);
      sentravo::MutexLock lock(s.mutex);
      if (s.fd >= 0) {
        winmsg::UnwatchDescriptor(s.fd);
        os::Sys().close(s.fd);
        s.fd = -1;
      }
    }
    Dispatch(event);
    if (ended) {
      // After the end callbacks have run, Disconnect drops the wake descriptor, the rest of the
      // queue and every callback, so nothing more is delivered for this connection.
      Disconnect(false);
      break;
    }
  }
  s.delivering = false;
}

// The socket is readable: take what is there.
void OnSocket(int fd, unsigned /*events*/) {
  Session& s = TheSession();
  {
    sentravo::MutexLock io(s.io);
    // Every waiting message is read without blocking (timeout 0) while io is held.
    for (;;) {
      std::vector<std::uint8_t> message;
      int got = ReadMessage(fd, 0, &message);
      if (got == 0) break;
      sentravo::MutexLock lock(s.mutex);
      // The socket has been closed or replaced since this watch fired, so what was read is
      // dropped.
      if (s.fd != fd) break;
      console::map::Header header;
      std::span<const std::uint8_t> payload;
      // A reply that reaches the loop answers a call that gave up waiting, and is dropped.
      if (got < 0 || !console::map::ParseMessage(message, &header, &payload) ||
          (header.kind != Kind::kReply && !QueueEvent(s, header, payload))) {
        // Watching stops on a lost connection and at the session's end, so the loop does not keep
        // waking for a dead socket.
        Lost(s);
        winmsg::UnwatchDescriptor(fd);
        break;
      }
      if (header.kind == Kind::kEndSession) {
        winmsg::UnwatchDescriptor(fd);
        break;
      }
    }
  }
  // Delivery runs after io is released, because callbacks may make calls that need it.
  Deliver();
}

}  // namespace

int _OVwInit(int version) {
  Session& s = TheSession();
  {
    sentravo::MutexLock lock(s.mutex);
    // A live connection is kept as it is, and _OVwInit succeeds without sending a second hello.
    if (s.fd >= 0 && !s.over) {
      Succeed();
      return 0;
    }
  }
  Disconnect(false);  // what is left of an earlier session
  std::string path = console::MapSessionSocket();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path must also hold the terminating NUL, so a path exactly its size is refused.
  if (path.size() >= sizeof address.sun_path) {
    Fail(kOVwErrorNoSession, "the map session's socket path is too long: " + path);
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  // SOCK_SEQPACKET keeps message boundaries, which ReadMessage depends on. The eventfd is
  // non-blocking, so Deliver's read returns at once when nothing was raised.
  os::UniqueFd fd(os::Sys().socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  os::UniqueFd wake(os::Sys().eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!fd || !wake) {
    Fail(kOVwErrorNoSession, std::string("cannot make the session's descriptors: ") + std::strerror(errno));
    return -1;
  }
  if (os::RetryOnEintr(
          [&] { return os::Sys().connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address); }) != 0) {
    Fail(kOVwErrorNoSession, "no map session is running (" + path + ": " + std::strerror(errno) + ")");
    return -1;
  }
  // Sends are bounded by the same 10 seconds as answers (kAnswerTimeoutMs / 1000).
  timeval limit{kAnswerTimeoutMs / 1000, 0};
  os::Sys().setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  {
    // The descriptors are stored before the hello because Call reads them from the session. This
    // thread becomes the loop's thread.
    sentravo::MutexLock lock(s.mutex);
    s.fd = fd.release();
    s.wake = wake.release();
    s.over = false;
    s.end_queued = false;
    s.loop_thread = std::this_thread::get_id();
  }
  // The hello carries the interface version, this process's id and the application's name.
  Encoder hello;
  hello.U32(static_cast<std::uint32_t>(version))
      .U32(static_cast<std::uint32_t>(os::Sys().getpid()))
      .Str(ApplicationName());
  std::vector<std::uint8_t> body;
  if (!Call(Kind::kHello, hello, &body)) {
    // The hello's error is read before Disconnect and noted again after it, so the caller sees why
    // the hello failed.
    int code = OVwError();
    std::string why = OVwErrorMsg(code);
    Disconnect(false);
    Fail(code, why);
    return -1;
  }
  int socket_fd = -1, wake_fd = -1;
  {
    sentravo::MutexLock lock(s.mutex);
    socket_fd = s.fd;
    wake_fd = s.wake;
  }
  // Both descriptors must be watched by this thread's message loop. If either cannot be, the
  // session is told goodbye, since it has already accepted the hello.
  if (!winmsg::WatchDescriptor(socket_fd, POLLIN, OnSocket) ||
      !winmsg::WatchDescriptor(wake_fd, POLLIN, [](int, unsigned) { Deliver(); })) {
    Disconnect(true);
    Fail(kOVwErrorNoSession, "the session cannot be watched from this thread's message loop");
    return -1;
  }
  Succeed();
  return 0;
}

void OVwDone() {
  Disconnect(true);
  Succeed();
}

OVwMapInfo* OVwGetMapInfo() {
  std::vector<std::uint8_t> body;
  if (!Call(Kind::kGetMapInfo, Encoder(), &body)) return nullptr;
  Decoder in(body);
  std::string name = in.Str();
  int permission = static_cast<int>(in.U32());
  OVwSubmapId root = in.U32();
  if (!in.done()) {
    Fail(kOVwErrorNoSession, "the map session's answer does not read");
    return nullptr;
  }
  // The result is allocated with the C allocator, for callers to release through OVwFreeMapInfo;
  // calloc zeroes any fields not set here.
  auto* info = static_cast<OVwMapInfo*>(std::calloc(1, sizeof(OVwMapInfo)));
  char* text = static_cast<char*>(std::malloc(name.size() + 1));
  if (info == nullptr || text == nullptr) {
    std::free(info);
    std::free(text);
    Fail(kOVwErrorNoMemory, "not enough memory");
    return nullptr;
  }
  std::memcpy(text, name.c_str(), name.size() + 1);
  info->map_name = text;
  info->permission = permission;
  info->root_submap = root;
  return info;
}

void OVwFreeMapInfo(OVwMapInfo* map) {
  if (map == nullptr) return;
  std::free(map->map_name);
  std::free(map);
}

OVwSymbolList* OVwGetSymbolsByObject(OVwMapInfo* map, OVwObjectId object) {
  // map must be non-null, but only the object id is sent to the session.
  if (map == nullptr) {
    Fail(kOVwErrorBadArgument, "no map (OVwGetMapInfo gives it)");
    return nullptr;
  }
  std::vector<std::uint8_t> body;
  if (!Call(Kind::kGetSymbols, Encoder().U32(object), &body)) return nullptr;
  Decoder in(body);
  std::uint32_t count = in.U32();
  std::vector<OVwSymbolInfo> symbols;
  for (std::uint32_t i = 0; in.ok() && i < count; ++i) {
    OVwSymbolInfo symbol{};
    symbol.symbol_id = in.U32();
    symbol.object_id = in.U32();
    symbol.submap_id = in.U32();
    symbol.status = in.I32();
    symbols.push_back(symbol);
  }
  if (!in.done()) {
    Fail(kOVwErrorNoSession, "the map session's answer does not read");
    return nullptr;
  }
  // No symbols gives a null list with no error noted, so callers tell it apart from a failure by
  // OVwError.
  if (symbols.empty()) {
    Succeed();
    return nullptr;
  }
  auto* list = static_cast<OVwSymbolList*>(std::calloc(1, sizeof(OVwSymbolList)));
  auto* items = static_cast<OVwSymbolInfo*>(std::calloc(symbols.size(), sizeof(OVwSymbolInfo)));
  if (list == nullptr || items == nullptr) {
    std::free(list);
    std::free(items);
    Fail(kOVwErrorNoMemory, "not enough memory");
    return nullptr;
  }
  std::copy(symbols.begin(), symbols.end(), items);
  list->count = static_cast<int>(symbols.size());
  list->symbols = items;
  return list;
}

void OVwFreeSymbolList(OVwSymbolList* list) {
  if (list == nullptr) return;
  std::free(list->symbols);
  std::free(list);
}

int OVwSetStatusOnSymbol(OVwMapInfo* map, OVwSymbolId symbol, int status) {
  if (map == nullptr) {
    Fail(kOVwErrorBadArgument, "no map (OVwGetMapInfo gives it)");
    return -1;
  }
  std::vector<std::uint8_t> body;
  return Call(Kind::kSetStatus, Encoder().U32(symbol).I32(status), &body) ? 0 : -1;
}

int OVwAddCallback(int event, const void* /*selector*/, OVwCallbackProc proc, void* user_data) {
  // Only kOVwEndSession is accepted, and selector is ignored. The callback is kept on this side
  // only and not sent to the session.
  if (event != kOVwEndSession) {
    Fail(kOVwErrorBadArgument, "the map session has no event " + std::to_string(event));
    return -1;
  }
  if (proc == nullptr) {
    Fail(kOVwErrorBadArgument, "no callback");
    return -1;
  }
  Session& s = TheSession();
  sentravo::MutexLock lock(s.mutex);
  if (s.fd < 0 || s.over) {
    NoSession();
    return -1;
  }
  s.ends.push_back({proc, user_data});
  Succeed();
  return 0;
}

int OVwAddActionCallback(const char* action_name, OVwActionCallbackProc proc, void* user_data) {
  if (proc == nullptr) {
    Fail(kOVwErrorBadArgument, "no callback");
    return -1;
  }
  // A null name registers the catch-all, stored as the empty name; an empty string is refused so
  // it cannot be taken for the catch-all.
  std::string name = action_name != nullptr ? action_name : "";
  if (action_name != nullptr && name.empty()) {
    Fail(kOVwErrorBadArgument, "an empty action name (NULL registers for every action)");
    return -1;
  }
  {
    Session& s = TheSession();
    sentravo::MutexLock lock(s.mutex);
    if (s.fd < 0 || s.over) {
      NoSession();
      return -1;
    }
    bool replaced = false;
    for (ActionCallback& callback : s.actions) {
      // A second registration for the same name, compared without case, replaces the first rather
      // than adding one, which keeps one callback per name.
      if (callback.name.size() == name.size() && ascii::EqualNoCase(callback.name, name)) {
        callback = {name, proc, user_data};
        replaced = true;
      }
    }
    if (!replaced) s.actions.push_back({name, proc, user_data});
  }
  // The session is then told the new set. If that fails, -1 is returned although the callback
  // stays registered here.
  return SendCallbacks() ? 0 : -1;
}

int OVwRemoveActionCallback(const char* action_name) {
  {
    Session& s = TheSession();
    sentravo::MutexLock lock(s.mutex);
    // A null name removes every callback, the catch-all included; a given name removes only
    // callbacks with that name, never the catch-all.
    if (action_name == nullptr) {
      s.actions.clear();
    } else {
      std::size_t before = s.actions.size();
      std::erase_if(s.actions, [&](const ActionCallback& callback) {
        return !callback.name.empty() && ascii::EqualNoCase(callback.name, action_name);
      });
      if (s.actions.size() == before) {
        Fail(kOVwErrorBadArgument, std::string("no callback is registered for the action ") + action_name);
        return -1;
      }
    }
  }
  // After the end of the session there is nobody left to tell.
  return SendCallbacks() ? 0 : -1;
}

// The session's refusal code, such as an unknown application or action, becomes the error noted,
// as Call does for any call.
int console::map::InvokeAction(const std::string& application, const std::string& action, const std::string& menu_item,
                               const std::vector<OVwObjectId>& selections) {
  Encoder request;
  // The request holds the application, the action and the menu item, then the count and the ids of
  // the selections.
  request.Str(application).Str(action).Str(menu_item).U32(static_cast<std::uint32_t>(selections.size()));
  for (OVwObjectId id : selections) request.U32(id);
  std::vector<std::uint8_t> body;
  return Call(Kind::kInvokeAction, request, &body) ? 0 : -1;
}
