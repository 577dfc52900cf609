// Windows, their classes, and each thread's message loop.
//
// Every thread that owns windows or runs a loop has a ThreadLoop: its queue of
// posted messages (other threads post into it) and two epoll sets. The inner
// set holds what sends messages to the thread's windows (their listening
// sockets and the connections accepted from them); the outer set holds the
// inner one, the thread's wake-up counter and the descriptors it watches.
// GetMessageA waits on the outer set; a thread waiting in SendMessageA waits
// on the inner one only, so that while it waits it answers what is sent to
// its own windows and nothing else runs.
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/base/ascii.h"
#include "platform/base/files.h"
#include "platform/base/os.h"
#include "platform/base/thread_annotations.h"
#include "platform/kobj/kobj.h"
#include "platform/station/station.h"
#include "platform/winmsg/window_socket.h"
#include "platform/winmsg/winuser.h"

namespace {

using winmsg::DescriptorCallback;
using namespace winmsg::internal;

// Tokens of the outer set's fixed members; the others count up from here.
constexpr std::uint64_t kWakeToken = 0;
// The inner set is itself a member of the outer set under this token. GetMessageA's wait on the
// outer set therefore wakes when any window socket or accepted connection is readable, and
// HandleAll then drains the inner set without waiting.
constexpr std::uint64_t kInnerToken = 1;
// Every other entry of a loop takes its token from next_token. The counter only grows, so a token
// is not handed out twice in one loop, and an event whose entry was erased meanwhile finds nothing
// in entries and is skipped.
constexpr std::uint64_t kFirstToken = 2;

// Held through a shared_ptr by the thread's LoopHolder and by every Window the thread creates. A
// thread that already holds such a Window can still queue into this loop after the owning thread
// has ended.
struct ThreadLoop {
  std::thread::id thread;
  os::UniqueFd outer;  // wake, inner, watched descriptors
  os::UniqueFd inner;  // listening sockets, accepted connections
  os::UniqueFd wake;   // eventfd: a message was posted

  // Touched by the loop's own thread only.
  enum class EntryKind { kListener, kConnection, kWatch };
  // Listener and connection entries own their descriptor through owned, so erasing the entry also
  // releases the socket. A watch entry keeps only the caller's descriptor number in fd, together
  // with the callback.
  struct Entry {
    EntryKind kind;
    HWND hwnd = nullptr;  // listener, connection: the window
    os::UniqueFd owned;   // listener (the window's), connection
    int fd = -1;          // watch: the caller's descriptor
    DescriptorCallback callback;
  };
  // Keyed by the token stored in each epoll event's data.u64. Both sets draw from the same
  // counter, so one map serves inner and outer events alike.
  std::map<std::uint64_t, Entry> entries;
  // Lets WatchDescriptor find a descriptor it already watches and switch to EPOLL_CTL_MOD; adding
  // the same descriptor to epoll a second time would fail.
  std::map<int, std::uint64_t> watches;  // watched descriptor -> token
  std::uint64_t next_token = kFirstToken;

  // Posted by any thread.
  sentravo::Mutex mutex;
  // First in, first out. TakePosted takes the first message that matches the filter, so the
  // messages it skips keep their order.
  std::deque<MSG> posted GUARDED_BY(mutex);
  // Not a queue entry: TakePosted reports the quit only when no posted message matches. Messages
  // queued before and after PostQuitMessage are therefore both taken first.
  bool quit GUARDED_BY(mutex) = false;
  int quit_code GUARDED_BY(mutex) = 0;

  // Any nonzero count keeps the eventfd readable, so several posts before the loop runs cost one
  // wake-up. HandleAll's 8-byte read then resets the count to zero.
  void Wake() {
    std::uint64_t one = 1;
    (void)!os::Sys().write(wake.get(), &one, sizeof one);
  }
};

// Stored under the folded name, while name keeps the case given at registration. CreateWindowExA
// copies name into the window, and ClassDirName folds it again for the directory.
struct ClassRecord {
  std::string name;
  WNDPROC proc = nullptr;
  // RegisterClassA sets the two string pointers to null, because the caller's strings need not
  // outlive that call.
  WNDCLASSA fields{};  // as registered; the texts point into nothing
};

// Shared by the registry and by any caller that copied it out of FindLocal. proc is called only on
// the thread of loop: every call site checks this, or runs during creation on that thread.
struct Window {
  HWND hwnd = nullptr;
  std::string class_name;
  std::string title;
  WNDPROC proc = nullptr;
  std::shared_ptr<ThreadLoop> loop;
  std::string dir;  // the socket's directory and file
  std::string file;
  std::uint64_t listener_token = 0;
  // Makes a DestroyWindow reached again from inside the WM_DESTROY procedure return TRUE at once,
  // with no second WM_DESTROY.
  bool destroying = false;  // touched by the owning thread only
};

// dir ends in "/", and file is "<pid>.<serial>"; the pair is what ConnectTo takes.
struct Place {
  std::string dir;
  std::string file;
};

// One mutex guards all three maps. Callers copy what they need out of the maps and release the
// lock before they call a procedure or touch a socket or the file system.
struct Registry {
  sentravo::Mutex mutex;
  // Keyed by ascii::Lower, so registering "Foo" and then "FOO" fails with
  // ERROR_CLASS_ALREADY_EXISTS.
  std::map<std::string, ClassRecord> classes GUARDED_BY(mutex);  // by folded name
  std::map<HWND, std::shared_ptr<Window>> windows GUARDED_BY(mutex);
  // Filled by PlaceOf and FindWindowExA. A cached place is used without looking at the file again,
  // so a window that has since gone shows up only when the connect in Ask fails.
  std::map<HWND, Place> remote GUARDED_BY(mutex);  // other processes' windows met so far
  // Each successful RegisterClassA returns the current value and advances it. Failed registrations
  // take no atom.
  ATOM next_atom GUARDED_BY(mutex) = 0xC000;
};

// Lives as long as the process: threads end after static destruction began.
Registry& Reg() {
  static Registry* registry = new Registry;
  return *registry;
}

// Pre-incremented in CreateWindowExA, so the first window gets serial 1. It is atomic because any
// thread may create windows.
std::atomic<std::uint32_t> g_serial{0};

// Declared ahead because LoopHolder's destructor calls it.
void DropWindowsOf(const std::shared_ptr<ThreadLoop>& loop);

// The calling thread's loop, made on first use; its windows go with it.
struct LoopHolder {
  std::shared_ptr<ThreadLoop> loop;
  // Runs when the thread exits. The windows the thread left are unregistered and their sockets
  // unlinked without WM_DESTROY. The loop itself is freed once the last Window sharing it is
  // released.
  ~LoopHolder() {
    if (loop) DropWindowsOf(loop);
  }
};
thread_local LoopHolder t_loop;

// Registers fd in the given set with the token in data.u64. It returns false with errno as set by
// epoll_ctl.
bool AddTo(int set, int fd, std::uint64_t token, unsigned events) {
  epoll_event event{};
  event.events = events;
  event.data.u64 = token;
  return os::Sys().epoll_ctl(set, EPOLL_CTL_ADD, fd, &event) == 0;
}

// With create false a loop is never made, so a thread without one gets nullptr. On failure the
// half-built loop is dropped and t_loop stays empty, so the next call tries again from scratch.
ThreadLoop* CurrentLoop(bool create) {
  if (t_loop.loop || !create) return t_loop.loop.get();
  auto loop = std::make_shared<ThreadLoop>();
  loop->thread = std::this_thread::get_id();
  loop->outer.reset(os::Sys().epoll_create1(EPOLL_CLOEXEC));
  loop->inner.reset(os::Sys().epoll_create1(EPOLL_CLOEXEC));
  // Non-blocking, so HandleAll's read of a counter another event already drained returns at once
  // instead of stalling the loop.
  loop->wake.reset(os::Sys().eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!loop->outer || !loop->inner || !loop->wake || !AddTo(loop->outer.get(), loop->wake.get(), kWakeToken, EPOLLIN) ||
      !AddTo(loop->outer.get(), loop->inner.get(), kInnerToken, EPOLLIN)) {
    // errno comes from whichever step failed first.
    SetLastError(ErrorFromErrno(errno));
    return nullptr;
  }
  t_loop.loop = std::move(loop);
  return t_loop.loop.get();
}

// Returns a copy of the shared_ptr, so the Window stays valid after the lock is released, even if
// another thread erases it from the map meanwhile.
std::shared_ptr<Window> FindLocal(HWND hwnd) {
  Registry& reg = Reg();
  sentravo::MutexLock lock(reg.mutex);
  auto it = reg.windows.find(hwnd);
  return it == reg.windows.end() ? nullptr : it->second;
}

// Removing the name makes later connects fail with ENOENT. The unlink result is not checked.
void Unpublish(const Window& window) { os::Sys().unlink(station::JoinPath(window.dir, window.file).c_str()); }

// Closes what the window had in its thread's loop: its listening socket and
// the connections still waiting for it (their senders then learn that the
// window is gone).
void CloseEntriesOf(ThreadLoop* loop, HWND hwnd) {
  for (auto it = loop->entries.begin(); it != loop->entries.end();) {
    if (it->second.kind != ThreadLoop::EntryKind::kWatch && it->second.hwnd == hwnd) {
      // The descriptor leaves the inner set before the erase releases it. Watch entries are never
      // matched, because the first condition excludes them.
      os::Sys().epoll_ctl(loop->inner.get(), EPOLL_CTL_DEL, it->second.owned.get(), nullptr);
      it = loop->entries.erase(it);
    } else {
      ++it;
    }
  }
}

// Windows are collected under the lock, and their files are unlinked only after it is released, so
// no file system call runs under the registry mutex. Their entries go when the loop itself is
// released.
void DropWindowsOf(const std::shared_ptr<ThreadLoop>& loop) {
  std::vector<std::shared_ptr<Window>> gone;
  {
    Registry& reg = Reg();
    sentravo::MutexLock lock(reg.mutex);
    for (auto it = reg.windows.begin(); it != reg.windows.end();) {
      // Compares loop identity, not contents.
      if (it->second->loop == loop) {
        gone.push_back(it->second);
        it = reg.windows.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const auto& window : gone) Unpublish(*window);
}

// Where another process's window listens: known from FindWindowExA, else
// looked for in every class's directory.
bool PlaceOf(HWND hwnd, Place* place) {
  Registry& reg = Reg();
  {
    sentravo::MutexLock lock(reg.mutex);
    auto it = reg.remote.find(hwnd);
    if (it != reg.remote.end()) {
      *place = it->second;
      return true;
    }
  }
  // The scan looks for "<pid>.<serial>" in each class directory, and the first socket found is
  // cached. lstat ensures a symlink with that name does not count.
  std::string root = WindowsDir();
  if (root.empty()) return false;
  const std::string file = WindowFileName(hwnd);
  for (const std::string& class_dir : os::ListDirectory(root)) {
    // WindowsDir's result ends in "/", so plain concatenation gives "<root><class>/".
    std::string dir = root + class_dir + "/";
    struct stat st;
    if (os::Sys().lstat(station::JoinPath(dir, file).c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
      *place = Place{dir, file};
      // The lock is taken only after the scan. Two threads may scan at once, but both then store
      // the same place.
      sentravo::MutexLock lock(reg.mutex);
      reg.remote[hwnd] = *place;
      return true;
    }
  }
  return false;
}

// A SOCK_SEQPACKET send is all or nothing, so comparing with size is enough. MSG_NOSIGNAL turns a
// peer that has gone into EPIPE instead of a SIGPIPE for the whole process.
bool SendPacket(int fd, const void* data, std::size_t size) {
  return os::RetryOnEintr([&] { return os::Sys().send(fd, data, size, MSG_NOSIGNAL); }) == static_cast<ssize_t>(size);
}

void Answer(int fd, Outcome outcome, LRESULT result, const std::string& title = {}) {
  std::string packet(sizeof(Reply), '\0');
  Reply reply{kMagic, static_cast<std::uint32_t>(outcome), result};
  std::memcpy(packet.data(), &reply, sizeof reply);
  // A 5000-byte title sends its first 4096 bytes, so the packet is sizeof(Reply) + 4096 bytes,
  // exactly AwaitAnswer's buffer.
  packet += title.substr(0, kMaxTitle);
  // A sender that stopped waiting has closed its end: nothing to tell it.
  SendPacket(fd, packet.data(), packet.size());
}

// May be called from any thread. The push happens under the loop's mutex, and the wake-up is
// written after the lock is released.
void Queue(ThreadLoop* loop, const MSG& msg) {
  {
    sentravo::MutexLock lock(loop->mutex);
    loop->posted.push_back(msg);
  }
  loop->Wake();
}

// One request that arrived on a connection of the loop's thread.
void Serve(ThreadLoop* loop, std::uint64_t token) {
  auto it = loop->entries.find(token);
  if (it == loop->entries.end()) return;
  Request request{};
  ssize_t n =
      os::RetryOnEintr([&] { return os::Sys().recv(it->second.owned.get(), &request, sizeof request, MSG_DONTWAIT); });
  // Readiness with nothing to read leaves the entry in place. A recv of 0 (the sender closed)
  // falls through, so the connection is dropped.
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
  // The request is read: the connection leaves the loop before the window
  // procedure runs, which may itself wait for messages.
  HWND hwnd = it->second.hwnd;
  os::UniqueFd connection = std::move(it->second.owned);
  os::Sys().epoll_ctl(loop->inner.get(), EPOLL_CTL_DEL, connection.get(), nullptr);
  loop->entries.erase(it);
  // A short or foreign request closes the connection without a reply, so the sender's AwaitAnswer
  // sees zero bytes and fails with ERROR_INVALID_WINDOW_HANDLE.
  if (n != static_cast<ssize_t>(sizeof request) || request.magic != kMagic) return;

  std::shared_ptr<Window> window = FindLocal(hwnd);
  // Covers a window destroyed after its connection was accepted. The sender then gets kNoWindow
  // rather than a bare close.
  if (!window || window->loop.get() != loop) {
    Answer(connection.get(), Outcome::kNoWindow, 0);
    return;
  }
  // A kind outside the three gets no reply; the connection closes on return, and the sender fails.
  switch (static_cast<Kind>(request.kind)) {
    case Kind::kSend: {
      // The connection is already out of the loop, so a procedure that waits for messages here
      // cannot have this request served a second time.
      LRESULT result = window->proc(hwnd, request.message, request.wparam, request.lparam);
      Answer(connection.get(), Outcome::kHandled, result);
      break;
    }
    case Kind::kPost:
      // The message is stamped with this thread's tick count. For a post the connection closes
      // with no reply, which Ask never waits for.
      Queue(loop, MSG{hwnd, request.message, request.wparam, request.lparam, GetTickCount()});
      break;
    case Kind::kQuery:
      Answer(connection.get(), Outcome::kHandled, 0, window->title);
      break;
  }
}

// The listener is level-triggered, so this drains every pending connection until accept4 fails,
// normally with EAGAIN on the non-blocking socket. If one cannot join the inner set it is released
// at once, and its sender sees the close.
void Accept(ThreadLoop* loop, std::uint64_t token) {
  auto it = loop->entries.find(token);
  if (it == loop->entries.end()) return;
  const HWND hwnd = it->second.hwnd;
  const int listener = it->second.owned.get();
  for (;;) {
    os::UniqueFd connection(
        os::RetryOnEintr([&] { return os::Sys().accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC); }));
    if (!connection) return;
    std::uint64_t connection_token = loop->next_token++;
    if (!AddTo(loop->inner.get(), connection.get(), connection_token, EPOLLIN)) continue;
    ThreadLoop::Entry entry{ThreadLoop::EntryKind::kConnection, hwnd, std::move(connection), -1, {}};
    loop->entries.emplace(connection_token, std::move(entry));
  }
}

// Handles what was sent to the thread's windows, waiting at most timeout_ms
// (-1: until something comes). -1 with errno when the wait failed.
int HandleSent(ThreadLoop* loop, int timeout_ms) {
  // Takes at most 16 events per call. The rest stay ready and come back on the next wait. EINTR
  // counts as zero events.
  epoll_event events[16];
  int n = os::Sys().epoll_wait(loop->inner.get(), events, 16, timeout_ms);
  if (n < 0) return errno == EINTR ? 0 : -1;
  for (int i = 0; i < n; ++i) {
    // Tokens are looked up afresh for each event, because a procedure run by Serve can re-enter
    // HandleSent and erase entries reported in this same batch.
    auto it = loop->entries.find(events[i].data.u64);
    if (it == loop->entries.end()) continue;
    if (it->second.kind == ThreadLoop::EntryKind::kListener) {
      Accept(loop, events[i].data.u64);
    } else {
      Serve(loop, events[i].data.u64);
    }
  }
  return n;
}

// Handles everything of the thread's loop, waiting at most timeout_ms.
int HandleAll(ThreadLoop* loop, int timeout_ms) {
  epoll_event events[16];
  int n = os::Sys().epoll_wait(loop->outer.get(), events, 16, timeout_ms);
  if (n < 0) return errno == EINTR ? 0 : -1;
  for (int i = 0; i < n; ++i) {
    const std::uint64_t token = events[i].data.u64;
    if (token == kWakeToken) {
      // Only resets the counter; the posted messages themselves are taken afterwards by
      // TakePosted.
      std::uint64_t count = 0;
      (void)!os::Sys().read(loop->wake.get(), &count, sizeof count);
    } else if (token == kInnerToken) {
      // The inner set is ready, so a wait of 0 is enough to serve it.
      if (HandleSent(loop, 0) < 0) return -1;
    } else {
      auto it = loop->entries.find(token);
      if (it == loop->entries.end()) continue;
      // The callback may unwatch (or rewatch) its own descriptor.
      DescriptorCallback callback = it->second.callback;
      int fd = it->second.fd;
      callback(fd, events[i].events);
    }
  }
  return n;
}

// A null hwnd matches every message, thread messages included. A range of 0 and 0 takes any
// number; WM_USER and WM_USER + 10 take those eleven.
bool Matches(const MSG& msg, HWND hwnd, UINT min, UINT max) {
  if (hwnd != nullptr && msg.hwnd != hwnd) return false;
  if (min == 0 && max == 0) return true;
  return msg.message >= min && msg.message <= max;
}

// With remove false, both the message and the quit flag stay where they are.
bool TakePosted(ThreadLoop* loop, MSG* msg, HWND hwnd, UINT min, UINT max, bool remove) {
  sentravo::MutexLock lock(loop->mutex);
  for (auto it = loop->posted.begin(); it != loop->posted.end(); ++it) {
    if (!Matches(*it, hwnd, min, max)) continue;
    *msg = *it;
    if (remove) loop->posted.erase(it);
    return true;
  }
  if (!loop->quit) return false;
  *msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(loop->quit_code), 0, GetTickCount()};
  if (remove) loop->quit = false;
  return true;
}

// Waits for the answer on a connection to another thread's window, answering
// what is sent to this thread's own windows meanwhile. True with the reply
// (and the title of a question) when one came in time.
bool AwaitAnswer(int connection, std::uint64_t deadline, Reply* reply, std::string* title) {
  // A thread that never made a loop polls only the connection. Its second pollfd is left out of
  // the count.
  ThreadLoop* loop = CurrentLoop(false);
  for (;;) {
    std::uint64_t now = os::MonotonicMs();
    if (now >= deadline) {
      SetLastError(ERROR_TIMEOUT);
      return false;
    }
    pollfd fds[2] = {{connection, POLLIN, 0}, {loop ? loop->inner.get() : -1, POLLIN, 0}};
    // Each poll waits at most 60000 ms, and the deadline is checked again on every pass: with
    // 10000 ms left the poll waits 10000.
    int n = os::Sys().poll(fds, loop ? 2 : 1, static_cast<int>(std::min<std::uint64_t>(deadline - now, 60000)));
    if (n < 0) {
      if (errno == EINTR) continue;
      SetLastError(ErrorFromErrno(errno));
      return false;
    }
    // Sends to this thread's windows are served before the answer is read, so their procedures can
    // run here, nested inside this wait.
    if (loop && fds[1].revents != 0 && HandleSent(loop, 0) < 0) {
      SetLastError(ErrorFromErrno(errno));
      return false;
    }
    if (fds[0].revents == 0) continue;
    // Sized for the largest packet Answer sends; on SOCK_SEQPACKET any excess would be cut off.
    char packet[sizeof(Reply) + kMaxTitle];
    ssize_t got = os::RetryOnEintr([&] { return os::Sys().recv(connection, packet, sizeof packet, MSG_DONTWAIT); });
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    // Copies at most the bytes received. With got 0 or -1 nothing is copied and the check below
    // fails.
    std::memcpy(reply, packet, std::min(sizeof *reply, static_cast<std::size_t>(std::max<ssize_t>(got, 0))));
    if (got < static_cast<ssize_t>(sizeof *reply) || reply->magic != kMagic ||
        reply->outcome != static_cast<std::uint32_t>(Outcome::kHandled)) {
      // No answer before the connection closed: the window went away.
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return false;
    }
    // For example, got = sizeof(Reply) + 5 gives a 5-byte title.
    if (title) title->assign(packet + sizeof *reply, static_cast<std::size_t>(got) - sizeof *reply);
    return true;
  }
}

// One request to a window of another thread or process, and its answer.
bool Ask(const Place& place, Kind kind, UINT message, WPARAM wparam, LPARAM lparam, UINT timeout_ms, Reply* reply,
         std::string* title) {
  // The deadline is taken before connecting, so time spent connecting counts against timeout_ms.
  const std::uint64_t deadline = os::MonotonicMs() + timeout_ms;
  // At least 1, because a wait of 0 tells ConnectTo not to wait at all; a timeout_ms of 0 gets a 1
  // ms wait.
  os::UniqueFd connection(ConnectTo(place.dir, place.file, static_cast<int>(std::max<UINT>(timeout_ms, 1))));
  if (!connection) {
    // A full queue of connections maps to ERROR_TIMEOUT. ENOENT and ECONNREFUSED mean the window
    // is gone.
    SetLastError(errno == EAGAIN || errno == EINPROGRESS ? ERROR_TIMEOUT : ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  Request request{kMagic, static_cast<std::uint32_t>(kind), message, 0, wparam, static_cast<std::int64_t>(lparam)};
  if (!SendPacket(connection.get(), &request, sizeof request)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  // A post succeeds once its request is sent; nothing reports whether it was handled.
  if (kind == Kind::kPost) return true;
  return AwaitAnswer(connection.get(), deadline, reply, title);
}

// Where a window of this process (of another thread) or of another process
// listens.
bool Locate(HWND hwnd, Place* place) {
  // Windows of this process, on any thread, are found in memory, without scanning directories.
  if (std::shared_ptr<Window> window = FindLocal(hwnd)) {
    *place = Place{window->dir, window->file};
    return true;
  }
  return PlaceOf(hwnd, place);
}

// Whether a living process holds the window's socket; a socket whose process
// died is removed.
bool Answers(const std::string& dir, const std::string& file) {
  // The probe closes at once. The window's loop then accepts it and Serve reads zero bytes and
  // drops it.
  os::UniqueFd probe(ConnectTo(dir, file, 0));
  if (probe) return true;
  if (errno == EAGAIN) return true;  // held, only its queue is full
  // The file exists but nobody listens, so it is removed. ENOENT just gives false.
  if (errno == ECONNREFUSED) os::Sys().unlink(station::JoinPath(dir, file).c_str());
  return false;
}

// created holds the socket file's modification time.
struct Candidate {
  timespec created;
  std::string dir;
  std::string file;
  HWND hwnd;
};

// The windows of a class (every class when class_name is NULL), oldest first.
std::vector<Candidate> WindowsOfClass(LPCSTR class_name) {
  std::vector<Candidate> found;
  std::string root = WindowsDir();
  if (root.empty()) return found;
  std::vector<std::string> dirs;
  if (class_name != nullptr) {
    // ClassDirName folds case, so any spelling of the class finds the same directory.
    dirs.push_back(ClassDirName(class_name));
  } else {
    // Every entry under the root is tried. Files that do not parse as window names, or are not
    // sockets, are skipped below.
    dirs = os::ListDirectory(root);
  }
  for (const std::string& class_dir : dirs) {
    std::string dir = root + class_dir + "/";
    for (const std::string& file : os::ListDirectory(dir)) {
      HWND hwnd = nullptr;
      struct stat st;
      if (!ParseWindowFileName(file, &hwnd)) continue;
      if (os::Sys().lstat(station::JoinPath(dir, file).c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
      found.push_back(Candidate{st.st_mtim, dir, file, hwnd});
    }
  }
  // Ties in time fall back to the file name as a string, so "1234.10" comes before "1234.2".
  std::sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
    return std::tie(a.created.tv_sec, a.created.tv_nsec, a.file) <
           std::tie(b.created.tv_sec, b.created.tv_nsec, b.file);
  });
  return found;
}

}  // namespace

ATOM RegisterClassA(const WNDCLASSA* window_class) {
  if (window_class == nullptr || window_class->lpfnWndProc == nullptr || window_class->lpszClassName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string name = window_class->lpszClassName;
  if (name.empty() || name.size() > kMaxClassName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  Registry& reg = Reg();
  sentravo::MutexLock lock(reg.mutex);
  // try_emplace leaves an existing record untouched; added is false for a duplicate.
  auto [it, added] = reg.classes.try_emplace(ascii::Lower(name));
  if (!added) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  it->second.name = name;
  it->second.proc = window_class->lpfnWndProc;
  it->second.fields = *window_class;
  it->second.fields.lpszClassName = nullptr;
  it->second.fields.lpszMenuName = nullptr;
  SetLastError(ERROR_SUCCESS);
  return reg.next_atom++;
}

HWND CreateWindowExA(DWORD ex_style, LPCSTR class_name, LPCSTR window_name, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, void* param) {
  if (parent != nullptr) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  if (class_name == nullptr) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return nullptr;
  }
  auto window = std::make_shared<Window>();
  {
    Registry& reg = Reg();
    sentravo::MutexLock lock(reg.mutex);
    auto it = reg.classes.find(ascii::Lower(class_name));
    if (it == reg.classes.end()) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    window->class_name = it->second.name;
    window->proc = it->second.proc;
  }
  // The loop is made only after the class is found, so an unknown class leaves the thread without
  // one.
  ThreadLoop* loop = CurrentLoop(true);
  if (loop == nullptr) return nullptr;
  std::string root = WindowsDir();
  if (root.empty()) return nullptr;
  window->dir = root + ClassDirName(window->class_name) + "/";
  if (!station::MakeDirs(window->dir, 0700)) {
    SetLastError(ErrorFromErrno(errno));
    return nullptr;
  }
  // The serial is used up even if a later step fails.
  window->hwnd = MakeHwnd(static_cast<std::uint32_t>(os::Sys().getpid()), ++g_serial);
  window->file = WindowFileName(window->hwnd);
  window->title = window_name != nullptr ? window_name : "";
  window->loop = t_loop.loop;

  // ListenAt publishes the socket before the window is in the registry. A connection arriving now
  // waits in the backlog, because only this thread serves it, and the window is registered before
  // WM_CREATE runs.
  os::UniqueFd listener(ListenAt(window->dir, window->file));
  window->listener_token = loop->next_token++;
  if (!listener || !AddTo(loop->inner.get(), listener.get(), window->listener_token, EPOLLIN)) {
    SetLastError(ErrorFromErrno(errno));
    // Only a listener that was made has a file to unlink.
    if (listener) Unpublish(*window);
    return nullptr;
  }
  loop->entries.emplace(window->listener_token,
                        ThreadLoop::Entry{ThreadLoop::EntryKind::kListener, window->hwnd, std::move(listener), -1, {}});
  {
    Registry& reg = Reg();
    sentravo::MutexLock lock(reg.mutex);
    // Registered before WM_CREATE, so the procedure can already send to or destroy its own window.
    reg.windows[window->hwnd] = window;
  }
  // cy is the height and cx the width. lpszName and lpszClass are the caller's strings, valid only
  // during this call.
  CREATESTRUCTA create{param,       instance,   menu,    parent, height, width, y, x, static_cast<LONG>(style),
                       window_name, class_name, ex_style};
  if (window->proc(window->hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
    // DestroyWindow sends WM_DESTROY and unlinks the socket. The ERROR_CANCELLED set next replaces
    // the success it sets.
    DestroyWindow(window->hwnd);
    SetLastError(ERROR_CANCELLED);
    return nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  return window->hwnd;
}

HWND CreateWindowA(LPCSTR class_name, LPCSTR window_name, DWORD style, int x, int y, int width, int height, HWND parent,
                   HMENU menu, HINSTANCE instance, void* param) {
  return CreateWindowExA(0, class_name, window_name, style, x, y, width, height, parent, menu, instance, param);
}

BOOL DestroyWindow(HWND hwnd) {
  std::shared_ptr<Window> window = FindLocal(hwnd);
  if (!window) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Only the owning thread may destroy. A thread without a loop gets nullptr here, which no
  // window's loop equals.
  if (window->loop.get() != CurrentLoop(false)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (window->destroying) return TRUE;
  window->destroying = true;
  // Sent before the socket is unlinked, so the window can still be found and sent to during
  // WM_DESTROY. Connections closed afterwards make waiting senders fail.
  window->proc(hwnd, WM_DESTROY, 0, 0);
  Unpublish(*window);
  {
    Registry& reg = Reg();
    sentravo::MutexLock lock(reg.mutex);
    reg.windows.erase(hwnd);
  }
  CloseEntriesOf(window->loop.get(), hwnd);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL IsWindow(HWND hwnd) {
  if (hwnd == nullptr) return FALSE;
  if (FindLocal(hwnd)) return TRUE;
  Place place;
  // For another process the place must be found and a probe must connect; the probe also removes a
  // dead process's socket.
  return PlaceOf(hwnd, &place) && Answers(place.dir, place.file) ? TRUE : FALSE;
}

HWND FindWindowExA(HWND parent, HWND after, LPCSTR class_name, LPCSTR window_name) {
  if (parent != nullptr) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  // Candidates are skipped up to and including after. If after is never met, nothing is returned.
  bool passed = after == nullptr;
  for (const Candidate& candidate : WindowsOfClass(class_name)) {
    if (!passed) {
      passed = candidate.hwnd == after;
      continue;
    }
    std::string title;
    if (std::shared_ptr<Window> window = FindLocal(candidate.hwnd)) {
      title = window->title;
    } else {
      // Skips sockets whose process has died; Answers has already removed them.
      if (!Answers(candidate.dir, candidate.file)) continue;
      if (window_name != nullptr) {
        Reply reply{};
        // The title is asked only when a name is to be matched. Each candidate may wait up to
        // kSendMessageTimeoutMs.
        if (!Ask(Place{candidate.dir, candidate.file}, Kind::kQuery, 0, 0, 0, kSendMessageTimeoutMs, &reply, &title)) {
          continue;
        }
      }
      Registry& reg = Reg();
      sentravo::MutexLock lock(reg.mutex);
      // Caches the place, so a later SendMessageA to this handle needs no directory scan.
      reg.remote[candidate.hwnd] = Place{candidate.dir, candidate.file};
    }
    // Titles compare without regard to ASCII case.
    if (window_name != nullptr && !ascii::EqualNoCase(title, window_name)) continue;
    SetLastError(ERROR_SUCCESS);
    return candidate.hwnd;
  }
  SetLastError(ERROR_SUCCESS);
  return nullptr;
}

HWND FindWindowA(LPCSTR class_name, LPCSTR window_name) {
  return FindWindowExA(nullptr, nullptr, class_name, window_name);
}

LRESULT SendMessageTimeoutA(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, UINT /*flags*/, UINT timeout_ms,
                            PDWORD_PTR result) {
  // Windows of other threads in this process also go through their socket, so their procedure runs
  // on its own thread.
  if (std::shared_ptr<Window> window = FindLocal(hwnd); window && window->loop.get() == CurrentLoop(false)) {
    LRESULT value = window->proc(hwnd, message, wparam, lparam);
    if (result) *result = static_cast<DWORD_PTR>(value);
    return TRUE;
  }
  Place place;
  if (hwnd == nullptr || !Locate(hwnd, &place)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  Reply reply{};
  // Ask has already set the last error when it fails.
  if (!Ask(place, Kind::kSend, message, wparam, lparam, timeout_ms, &reply, nullptr)) return FALSE;
  if (result) *result = static_cast<DWORD_PTR>(reply.result);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

LRESULT SendMessageA(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  DWORD_PTR result = 0;
  // A failure and a procedure result of 0 both give 0; only the last error tells them apart.
  if (!SendMessageTimeoutA(hwnd, message, wparam, lparam, SMTO_NORMAL, kSendMessageTimeoutMs, &result)) return 0;
  return static_cast<LRESULT>(result);
}

BOOL PostMessageA(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (hwnd == nullptr) {
    // A thread message goes to the calling thread's own queue, making its loop if needed.
    ThreadLoop* loop = CurrentLoop(true);
    if (loop == nullptr) return FALSE;
    Queue(loop, MSG{nullptr, message, wparam, lparam, GetTickCount()});
    return TRUE;
  }
  if (std::shared_ptr<Window> window = FindLocal(hwnd)) {
    // A window of this process, on any thread, is queued directly into its loop, with no socket.
    Queue(window->loop.get(), MSG{hwnd, message, wparam, lparam, GetTickCount()});
    return TRUE;
  }
  Place place;
  if (!PlaceOf(hwnd, &place)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // kSendMessageTimeoutMs bounds only the connect; the post does not wait for any handling.
  return Ask(place, Kind::kPost, message, wparam, lparam, kSendMessageTimeoutMs, nullptr, nullptr) ? TRUE : FALSE;
}

BOOL GetMessageA(MSG* msg, HWND hwnd, UINT min, UINT max) {
  ThreadLoop* loop = CurrentLoop(true);
  if (loop == nullptr || msg == nullptr) {
    // When the loop cannot be made, CurrentLoop's last error stays.
    if (msg == nullptr) SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  for (;;) {
    // Posted messages are checked before each wait, so messages this thread posted to itself are
    // taken without blocking.
    if (TakePosted(loop, msg, hwnd, min, max, true)) return msg->message == WM_QUIT ? 0 : 1;
    if (HandleAll(loop, -1) < 0) {
      SetLastError(ErrorFromErrno(errno));
      return -1;
    }
  }
}

BOOL PeekMessageA(MSG* msg, HWND hwnd, UINT min, UINT max, UINT remove) {
  ThreadLoop* loop = CurrentLoop(true);
  if (loop == nullptr || msg == nullptr) return FALSE;
  // One pass without waiting, so sends and watched descriptors are served even when nothing is
  // posted.
  if (HandleAll(loop, 0) < 0) {
    SetLastError(ErrorFromErrno(errno));
    return FALSE;
  }
  return TakePosted(loop, msg, hwnd, min, max, (remove & PM_REMOVE) != 0) ? TRUE : FALSE;
}

BOOL TranslateMessage(const MSG* /*msg*/) { return FALSE; }

LRESULT DispatchMessageA(const MSG* msg) {
  // A thread message has no procedure to run and gives 0.
  if (msg == nullptr || msg->hwnd == nullptr) return 0;
  std::shared_ptr<Window> window = FindLocal(msg->hwnd);
  if (!window || window->loop.get() != CurrentLoop(false)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return window->proc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

void PostQuitMessage(int exit_code) {
  ThreadLoop* loop = CurrentLoop(true);
  if (loop == nullptr) return;
  {
    sentravo::MutexLock lock(loop->mutex);
    // A flag, not a queued message: several calls give one WM_QUIT, carrying the last exit_code.
    loop->quit = true;
    loop->quit_code = exit_code;
  }
  loop->Wake();
}

LRESULT DefWindowProcA(HWND hwnd, UINT message, WPARAM /*wparam*/, LPARAM /*lparam*/) {
  // Procedures run on the owning thread, so this DestroyWindow passes its thread check.
  if (message == WM_CLOSE) DestroyWindow(hwnd);
  return 0;
}

namespace {

HICON StockHandle(HINSTANCE instance, LPCSTR name) {
  auto id = reinterpret_cast<std::uintptr_t>(name);
  // 0, or a value above 0xFFFF, is a real string pointer, not a stock number, and is refused.
  if (instance != nullptr || id == 0 || id > 0xFFFF) {
    // No resources of our own: only the stock ones, named by number.
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  // The number itself becomes the handle, so IDI_APPLICATION and IDC_ARROW give the same value.
  return reinterpret_cast<HICON>(id);
}

}  // namespace

HICON LoadIconA(HINSTANCE instance, LPCSTR name) { return StockHandle(instance, name); }
HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name) { return StockHandle(instance, name); }

namespace winmsg {

// Watches join the outer set, so their callbacks run only in HandleAll (GetMessageA,
// PeekMessageA), never while SendMessageA waits. events reach epoll unchanged.
bool WatchDescriptor(int fd, unsigned events, DescriptorCallback callback) {
  ThreadLoop* loop = CurrentLoop(true);
  if (loop == nullptr) return false;
  if (fd < 0 || !callback) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  epoll_event event{};
  event.events = events;
  auto known = loop->watches.find(fd);
  if (known != loop->watches.end()) {
    event.data.u64 = known->second;
    // MOD replaces the watched events; the callback is replaced only after that succeeds.
    if (os::Sys().epoll_ctl(loop->outer.get(), EPOLL_CTL_MOD, fd, &event) != 0) {
      SetLastError(ErrorFromErrno(errno));
      return false;
    }
    loop->entries[known->second].callback = std::move(callback);
    return true;
  }
  std::uint64_t token = loop->next_token++;
  // epoll refuses some descriptors, such as regular files; no entry is made then.
  if (!AddTo(loop->outer.get(), fd, token, events)) {
    SetLastError(ErrorFromErrno(errno));
    return false;
  }
  loop->entries.emplace(token, ThreadLoop::Entry{ThreadLoop::EntryKind::kWatch, nullptr, {}, fd, std::move(callback)});
  loop->watches[fd] = token;
  return true;
}

void UnwatchDescriptor(int fd) {
  ThreadLoop* loop = CurrentLoop(false);
  if (loop == nullptr) return;
  auto known = loop->watches.find(fd);
  if (known == loop->watches.end()) return;
  // The descriptor leaves the set before its entry is erased. Calling this from the descriptor's
  // own callback works, because HandleAll runs a copy.
  os::Sys().epoll_ctl(loop->outer.get(), EPOLL_CTL_DEL, fd, nullptr);
  loop->entries.erase(known->second);
  loop->watches.erase(known);
}

int MessageLoopDescriptor() {
  ThreadLoop* loop = CurrentLoop(true);
  // An epoll descriptor is itself pollable: readable whenever any member of the outer set is
  // ready.
  return loop ? loop->outer.get() : -1;
}

}  // namespace winmsg
