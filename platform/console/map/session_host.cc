/*
 * Hosts one open map for the station. Start opens the object database and the named map, takes an
 * exclusive flock on a lock file beside the session socket, then binds a nonblocking
 * SOCK_SEQPACKET listener and a periodic timerfd and watches both through one epoll set, whose
 * descriptor the owner polls. Process drains that set: the listener goes to Accept, the timer to
 * CheckDatabase, and each client token to Serve, which reads one datagram at a time and passes it
 * to Handle. A false result from parsing, Handle, Reply or Send drops the client. Symbol statuses
 * and submaps are cached in known and known_submaps so that Refresh reports to the observer only
 * what changed. End notifies greeted clients, then releases the socket, timer and lock in that
 * order, and repeated calls do nothing.
 */
#include "platform/console/map/session_host.h"

#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/timerfd.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "platform/base/ascii.h"
#include "platform/base/os.h"
#include "platform/console/console_paths.h"
#include "platform/console/map/wire.h"
#include "platform/console/objdb/database.h"
#include "platform/console/spm/lrf.h"
#include "platform/services/spawn.h"
#include "platform/station/station.h"

// The host's own environment, copied into each application it spawns.
extern char** environ;

namespace console::map {
namespace {

// How often the database is looked at for changes others made.
constexpr long kDatabasePollMs = 250;

// Epoll tokens: 0 and 1 are fixed for the listener and the timer, and clients get increasing
// tokens from 2, so a token is never reused within a session and an event left over for a dropped
// client finds no entry in clients.
constexpr std::uint64_t kListenToken = 0;
constexpr std::uint64_t kTimerToken = 1;
constexpr std::uint64_t kFirstClientToken = 2;

// Directory of the running executable with its trailing slash, or empty when readlink fails; for
// example /opt/x/bin/host gives /opt/x/bin/, and a path with no slash gives npos + 1 = 0, so an
// empty string.
std::string OwnDirectory() {
  char path[4096];
  // readlink does not NUL-terminate, so one byte is kept spare and the returned length builds the
  // string.
  ssize_t n = os::Sys().readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  std::string own(path, static_cast<std::size_t>(n));
  return own.substr(0, own.rfind('/') + 1);
}

std::span<const std::uint8_t> Bytes(const Encoder& encoder) { return encoder.bytes(); }

}  // namespace

// Disconnected serves nothing, a catch-all serves everything, otherwise the action must match a
// registered name ignoring case.
bool ApplicationState::Serves(const std::string& action) const {
  if (!connected) return false;
  if (all_actions) return true;
  return std::any_of(callbacks.begin(), callbacks.end(),
                     [&](const std::string& name) { return ascii::EqualNoCase(name, action); });
}

class SessionHost::Impl {
 public:
  // One accepted connection. Until hello is set by a successful kHello, Handle accepts nothing
  // else; name is later matched case-insensitively against application names.
  struct Client {
    os::UniqueFd fd;
    bool hello = false;
    std::string name;
    int pid = -1;
    bool all_actions = false;
    std::vector<std::string> callbacks;
  };

  // The last object and status seen for a symbol, compared by Refresh to find changes.
  struct Known {
    OVwObjectId object = kOVwNullObjectId;
    int status = kOVwStatusUnknown;
  };

  std::unique_ptr<ObjectDb> db;
  MapRecord map;
  bool read_only = false;
  Observer* observer = nullptr;
  std::string socket_path;
  os::UniqueFd lock_fd;
  os::UniqueFd listen_fd;
  os::UniqueFd timer_fd;
  os::UniqueFd epoll_fd;
  // Keyed by epoll token, which is also what each epoll event carries.
  std::map<std::uint64_t, Client> clients;
  std::uint64_t next_token = kFirstClientToken;
  std::vector<ApplicationDecl> apps;
  std::map<std::string, int> started;  // by lower-case application name
  // The last database version seen; CheckDatabase refreshes only when the database reports a
  // different one.
  long long data_version = 0;
  std::map<OVwSymbolId, Known> known;
  std::vector<SubmapRecord> known_submaps;
  // Set once by End; Process and SendAction do nothing after it.
  bool ended = false;

  os::Status Start(const std::string& map_name, bool open_read_only, Observer* watcher);
  // The registered applications are known whether or not the session starts
  // them: a program started by hand under a registered name serves its
  // actions all the same.
  void LoadRegistrations();
  void StartApplications();
  void Accept();
  void Serve(std::uint64_t token);
  // Handles one message; false when the client is to be dropped.
  bool Handle(Client* client, const Header& header, std::span<const std::uint8_t> payload);
  bool Send(Client* client, Kind kind, std::uint32_t request, std::int32_t code, std::span<const std::uint8_t> body);
  bool Reply(Client* client, std::uint32_t request, const DbResult& result, const Encoder& body = {});
  void Drop(std::uint64_t token);
  void CheckDatabase();
  // Reads the map's symbols and submaps; the changes since the last reading
  // go to the observer when report is set.
  void Refresh(bool report);
  bool Deliver(const std::string& application, const std::string& action, const std::string& menu_item,
               const std::vector<OVwObjectId>& selections, std::string* why);
  void ApplicationsChanged() {
    if (observer != nullptr) observer->ApplicationsChanged();
  }
};

os::Status SessionHost::Impl::Start(const std::string& map_name, bool open_read_only, Observer* watcher) {
  read_only = open_read_only;
  observer = watcher;
  if (DbResult opened = ObjectDb::Open(DatabaseFile(), &db); !opened.ok()) return os::Status(EIO, opened.message);
  if (DbResult found = db->FindMap(map_name, &map); !found.ok()) {
    // A missing map becomes ENOENT so callers can tell it from other database failures, which
    // become EIO.
    return os::Status(found.code == kOVwErrorNoSuchObject ? ENOENT : EIO, found.message);
  }

  // The lock says which host serves the station: one that died let go of it
  // with its last descriptor, and the socket it left is taken over.
  socket_path = MapSessionSocket();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path must also hold the terminating NUL copied below, hence >= rather than >.
  if (socket_path.size() >= sizeof address.sun_path) {
    return os::Status(ENAMETOOLONG, "the map session's socket path is too long: " + socket_path);
  }
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  std::string lock_path = socket_path + ".lock";
  lock_fd.reset(os::RetryOnEintr(
      [&] { return os::Sys().open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600); }));
  if (!lock_fd) return os::Status::FromErrno("open " + lock_path);
  // LOCK_NB makes a second host fail at once with EBUSY instead of waiting for the first to end.
  if (os::RetryOnEintr([&] { return os::Sys().flock(lock_fd.get(), LOCK_EX | LOCK_NB); }) != 0) {
    if (errno == EWOULDBLOCK)
      return os::Status(EBUSY, "another map session runs on this station (" + socket_path + ")");
    return os::Status::FromErrno("lock " + lock_path);
  }
  // Only reached while holding the lock, so this removes a socket file left by a host that died,
  // never that of a live one.
  os::Sys().unlink(socket_path.c_str());
  listen_fd.reset(os::Sys().socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!listen_fd) return os::Status::FromErrno("make the map session's socket");
  if (os::Sys().bind(listen_fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      os::Sys().listen(listen_fd.get(), 64) != 0) {
    return os::Status::FromErrno("serve " + socket_path);
  }

  timer_fd.reset(os::Sys().timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
  if (!timer_fd) return os::Status::FromErrno("make the database timer");
  itimerspec every{};
  // 250 ms becomes 250,000,000 ns with tv_sec left at 0, which stays a valid timespec only while
  // the interval is under 1000 ms; it_value equal to the interval makes the first expiry one
  // interval from now.
  every.it_interval.tv_nsec = kDatabasePollMs * 1000000L;
  every.it_value = every.it_interval;
  if (os::Sys().timerfd_settime(timer_fd.get(), 0, &every, nullptr) != 0) {
    return os::Status::FromErrno("set the database timer");
  }
  epoll_fd.reset(os::Sys().epoll_create1(EPOLL_CLOEXEC));
  if (!epoll_fd) return os::Status::FromErrno("make the session's descriptor set");
  for (auto [fd, token] : {std::pair{listen_fd.get(), kListenToken}, std::pair{timer_fd.get(), kTimerToken}}) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = token;
    if (os::Sys().epoll_ctl(epoll_fd.get(), EPOLL_CTL_ADD, fd, &event) != 0) {
      return os::Status::FromErrno("watch the session's descriptors");
    }
  }
  // Records the current version, then fills the caches without reporting, so the observer only
  // ever hears of later changes.
  if (DbResult version = db->DataVersion(&data_version); !version.ok()) return os::Status(EIO, version.message);
  Refresh(false);
  return {};
}

void SessionHost::Impl::LoadRegistrations() {
  std::vector<std::string> refusals;
  // Replaces apps whether or not applications are started; refused registrations are only logged.
  apps = LoadApplications(RegistrationDir(), &refusals);
  for (const std::string& refusal : refusals) std::fprintf(stderr, "map session: %s\n", refusal.c_str());
}

// Each registration is started independently: a program that cannot be found or spawned is logged
// and skipped, and the rest still start.
void SessionHost::Impl::StartApplications() {
  std::string own_dir = OwnDirectory();
  for (const ApplicationDecl& app : apps) {
    std::string program, why;
    if (!spm::FindProgram(app.program, own_dir, "beside the map session", &program, &why)) {
      std::fprintf(stderr, "map session: cannot start %s: %s\n", app.name.c_str(), why.c_str());
      continue;
    }
    services::internal::SpawnRequest request;
    request.argv.push_back(program);
    request.argv.insert(request.argv.end(), app.arguments.begin(), app.arguments.end());
    // Existing root and application variables are dropped so that the values appended below are
    // the only ones the child sees.
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
      std::string_view entry(*e);
      if (entry.starts_with("SENTRAVO_ROOT=") || entry.starts_with(std::string(kApplicationEnv) + "=")) continue;
      request.environment.emplace_back(entry);
    }
    request.environment.push_back("SENTRAVO_ROOT=" + station::Root());
    request.environment.push_back(std::string(kApplicationEnv) + "=" + app.name);
    // Each application's output goes to its own file in the station's temp directory, named after
    // the application.
    request.output_path = station::JoinPath(station::TempDir(), "ovw." + app.name + ".out");
    request.work_dir = station::Root();
    pid_t pid = -1;
    int exec_error = 0;
    DWORD result = services::internal::SpawnDetached(request, &pid, &exec_error);
    if (result != ERROR_SUCCESS) {
      std::fprintf(stderr, "map session: cannot start %s (%s): %s\n", app.name.c_str(), program.c_str(),
                   std::strerror(exec_error != 0 ? exec_error : EIO));
      continue;
    }
    // Recorded under the lower-case name so Applications can later check whether the process still
    // lives; a failed spawn records nothing.
    started[ascii::Lower(app.name)] = static_cast<int>(pid);
  }
}

// Accepts until accept4 fails, which on the nonblocking listener happens once the backlog is
// empty; a descriptor that cannot be watched is closed and not kept.
void SessionHost::Impl::Accept() {
  for (;;) {
    int fd = os::RetryOnEintr(
        [&] { return os::Sys().accept4(listen_fd.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC); });
    if (fd < 0) return;
    std::uint64_t token = next_token++;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = token;
    if (os::Sys().epoll_ctl(epoll_fd.get(), EPOLL_CTL_ADD, fd, &event) != 0) {
      os::Sys().close(fd);
      continue;
    }
    // The client entry is made only after epoll registration succeeded.
    clients[token].fd.reset(fd);
  }
}

void SessionHost::Impl::Serve(std::uint64_t token) {
  // One byte over the maximum: SOCK_SEQPACKET discards the rest of a longer datagram, and the
  // extra byte lets ParseMessage see that it was longer.
  std::vector<std::uint8_t> buffer(kMaxSessionMessage + 1);
  for (;;) {
    // Looked up afresh on every pass rather than held, so a client removed from clients in the
    // meantime ends the loop.
    auto it = clients.find(token);
    if (it == clients.end()) return;
    Client& client = it->second;
    ssize_t n =
        os::RetryOnEintr([&] { return os::Sys().recv(client.fd.get(), buffer.data(), buffer.size(), MSG_DONTWAIT); });
    // EAGAIN means the socket is drained for now; n == 0 is the peer closing, and it, any other
    // error, a malformed message or a false Handle result drop the client.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    Header header;
    std::span<const std::uint8_t> payload;
    if (n <= 0 || !ParseMessage({buffer.data(), static_cast<std::size_t>(n)}, &header, &payload) ||
        !Handle(&client, header, payload)) {
      Drop(token);
      return;
    }
  }
}

// Nonblocking, so a full socket buffer makes the send fail; true only when the whole message went,
// and MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
bool SessionHost::Impl::Send(Client* client, Kind kind, std::uint32_t request, std::int32_t code,
                             std::span<const std::uint8_t> body) {
  std::vector<std::uint8_t> message = BuildMessage(kind, request, code, body);
  // A message too large for the session is replaced by an error carrying kOVwErrorNoMemory for the
  // same request.
  if (message.size() > kMaxSessionMessage) {
    message = BuildMessage(kind == Kind::kReply ? Kind::kReply : kind, request, kOVwErrorNoMemory,
                           Bytes(Encoder().Str("the answer is larger than the session's messages")));
  }
  ssize_t sent = os::RetryOnEintr(
      [&] { return os::Sys().send(client->fd.get(), message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT); });
  return sent == static_cast<ssize_t>(message.size());
}

bool SessionHost::Impl::Reply(Client* client, std::uint32_t request, const DbResult& result, const Encoder& body) {
  // A failed result sends its code with its message as the only body; the body argument is then
  // ignored.
  if (!result.ok()) return Send(client, Kind::kReply, request, result.code, Bytes(Encoder().Str(result.message)));
  return Send(client, Kind::kReply, request, 0, Bytes(body));
}

// Each case decodes its fields and then requires in.done(), the payload consumed exactly,
// otherwise the client is dropped.
bool SessionHost::Impl::Handle(Client* client, const Header& header, std::span<const std::uint8_t> payload) {
  Decoder in(payload);
  std::uint32_t request = header.request;
  if (!client->hello && header.kind != Kind::kHello) return false;
  switch (header.kind) {
    case Kind::kHello: {
      std::uint32_t version = in.U32();
      std::uint32_t pid = in.U32();
      std::string name = in.Str();
      // A second hello on the same connection drops it.
      if (!in.done() || client->hello) return false;
      if (version != static_cast<std::uint32_t>(kOVwInterfaceVersion)) {
        Reply(client, request,
              DbResult::Error(kOVwErrorVersion, "the map session speaks interface version " +
                                                    std::to_string(kOVwInterfaceVersion) + ", not " +
                                                    std::to_string(version)));
        // A mismatched version gets an error reply and is then dropped.
        return false;
      }
      client->hello = true;
      client->name = name;
      client->pid = static_cast<int>(pid);
      if (!Reply(client, request, {})) return false;
      // The observer hears of the new application only after the reply went out.
      ApplicationsChanged();
      return true;
    }
    case Kind::kGetMapInfo: {
      if (!in.done()) return false;
      Encoder body;
      body.Str(map.name).U32(read_only ? kOVwMapReadOnly : kOVwMapReadWrite).U32(map.root);
      return Reply(client, request, {}, body);
    }
    case Kind::kGetSymbols: {
      OVwObjectId object = in.U32();
      if (!in.done()) return false;
      std::vector<SymbolRecord> symbols;
      // On error Reply sends only the message, so the empty count written below never reaches the
      // client.
      DbResult read = object == kOVwNullObjectId ? DbResult::Error(kOVwErrorNoSuchObject, "object ID 0 names no object")
                                                 : db->Symbols(map.id, object, &symbols);
      Encoder body;
      body.U32(static_cast<std::uint32_t>(symbols.size()));
      for (const SymbolRecord& s : symbols) body.U32(s.id).U32(s.object).U32(s.submap).I32(s.status);
      return Reply(client, request, read, body);
    }
    case Kind::kSetStatus: {
      OVwSymbolId symbol = in.U32();
      int status = in.I32();
      if (!in.done()) return false;
      DbResult set;
      // A read-only map refuses without touching the database.
      if (read_only) {
        set = DbResult::Error(kOVwErrorReadOnly, "the map " + map.name + " is open read-only");
      } else {
        set = db->SetSymbolStatus(map.id, symbol, status);
      }
      if (!Reply(client, request, set)) return false;
      if (set.ok()) {
        // Updating the cache here keeps the next Refresh from reporting this same change again; a
        // symbol not yet cached has its object found by scanning every symbol of the map.
        Known& was = known[symbol];
        if (was.object == kOVwNullObjectId) {
          std::vector<SymbolRecord> all;
          if (db->Symbols(map.id, kOVwNullObjectId, &all).ok()) {
            for (const SymbolRecord& s : all) {
              if (s.id == symbol) was.object = s.object;
            }
          }
        }
        was.status = status;
        if (observer != nullptr) observer->SymbolStatusChanged(symbol, was.object, status);
      }
      return true;
    }
    case Kind::kCallbacks: {
      bool all = in.U32() != 0;
      std::uint32_t count = in.U32();
      std::vector<std::string> names;
      // The loop stops as soon as the decoder fails, so a large count with a short payload ends
      // quickly and in.done() then drops the client.
      for (std::uint32_t i = 0; in.ok() && i < count; ++i) names.push_back(in.Str());
      if (!in.done()) return false;
      // A new registration replaces the client's earlier one rather than adding to it.
      client->all_actions = all;
      client->callbacks = std::move(names);
      if (!Reply(client, request, {})) return false;
      ApplicationsChanged();
      return true;
    }
    case Kind::kInvokeAction: {
      std::string application = in.Str();
      std::string action = in.Str();
      std::string menu_item = in.Str();
      std::uint32_t count = in.U32();
      std::vector<OVwObjectId> selections;
      for (std::uint32_t i = 0; in.ok() && i < count; ++i) selections.push_back(in.U32());
      if (!in.done()) return false;
      std::string why;
      bool sent = Deliver(application, action, menu_item, selections, &why);
      // A failed delivery is reported as kOVwErrorBadArgument with Deliver's reason, and the
      // asking client stays connected.
      return Reply(client, request, sent ? DbResult{} : DbResult::Error(kOVwErrorBadArgument, why));
    }
    // kBye and any unknown kind both close the connection.
    case Kind::kBye:
      return false;
    default:
      return false;
  }
}

// The descriptor leaves the epoll set before the erase closes it, and the observer is told only
// for a client that had said hello, since only those count as applications.
void SessionHost::Impl::Drop(std::uint64_t token) {
  auto it = clients.find(token);
  if (it == clients.end()) return;
  bool said_hello = it->second.hello;
  os::Sys().epoll_ctl(epoll_fd.get(), EPOLL_CTL_DEL, it->second.fd.get(), nullptr);
  clients.erase(it);
  if (said_hello) ApplicationsChanged();
}

void SessionHost::Impl::CheckDatabase() {
  long long version = 0;
  // A failed version read is skipped silently and retried on the next tick.
  if (!db->DataVersion(&version).ok() || version == data_version) return;
  data_version = version;
  Refresh(true);
}

void SessionHost::Impl::Refresh(bool report) {
  std::vector<SymbolRecord> symbols;
  std::vector<SubmapRecord> submaps;
  // If either read fails the caches are left as they were.
  if (!db->Symbols(map.id, kOVwNullObjectId, &symbols).ok() || !db->Submaps(map.id, &submaps).ok()) return;
  std::map<OVwSymbolId, Known> now;
  for (const SymbolRecord& s : symbols) now[s.id] = {s.object, s.status};
  // A size change or an id not seen before counts as symbols coming or going: one symbol removed
  // and another added keeps the size, but the new id still sets the flag.
  bool came_or_went = now.size() != known.size();
  std::vector<std::pair<OVwSymbolId, Known>> changed;
  for (const auto& [id, symbol] : now) {
    auto was = known.find(id);
    if (was == known.end()) {
      came_or_went = true;
    } else if (was->second.status != symbol.status) {
      changed.emplace_back(id, symbol);
    }
  }
  // Submaps are compared in order on id, parent and name.
  bool submaps_changed = submaps.size() != known_submaps.size() ||
                         !std::equal(submaps.begin(), submaps.end(), known_submaps.begin(),
                                     [](const SubmapRecord& a, const SubmapRecord& b) {
                                       return a.id == b.id && a.parent == b.parent && a.name == b.name;
                                     });
  // The caches are updated even when nothing is reported.
  known = std::move(now);
  known_submaps = std::move(submaps);
  if (!report || observer == nullptr) return;
  // Status changes are reported before MapChanged.
  for (const auto& [id, symbol] : changed) observer->SymbolStatusChanged(id, symbol.object, symbol.status);
  if (came_or_went || submaps_changed) observer->MapChanged();
}

// The first greeted client of that name, ignoring case, that serves the action receives it;
// connected only records whether any client of that name existed, to choose the reason given.
bool SessionHost::Impl::Deliver(const std::string& application, const std::string& action, const std::string& menu_item,
                                const std::vector<OVwObjectId>& selections, std::string* why) {
  bool connected = false;
  for (auto& [token, client] : clients) {
    if (!client.hello || !ascii::EqualNoCase(client.name, application)) continue;
    connected = true;
    ApplicationState state;
    state.connected = true;
    state.all_actions = client.all_actions;
    state.callbacks = client.callbacks;
    if (!state.Serves(action)) continue;
    Encoder body;
    body.Str(action).Str(menu_item).U32(static_cast<std::uint32_t>(selections.size()));
    for (OVwObjectId id : selections) body.U32(id);
    // The body ends with a count of one followed by the action name.
    body.U32(1).Str(action);
    // Request and code are 0 because the action is not a reply to anything.
    if (!Send(&client, Kind::kAction, 0, 0, Bytes(body))) {
      *why = "the action could not be sent to " + application + ": " + std::strerror(errno);
      return false;
    }
    return true;
  }
  *why = connected ? application + " does not serve the action " + action
                   : "the application " + application + " is not connected to the map session";
  return false;
}

// ---------------------------------------------------------------------------

SessionHost::SessionHost(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Ends with a normal end; does nothing when End was already called.
SessionHost::~SessionHost() { End(true); }

std::unique_ptr<SessionHost> SessionHost::Open(const std::string& map_name, bool read_only, bool start_applications,
                                               Observer* observer, os::Status* status) {
  auto impl = std::make_unique<Impl>();
  os::Status started = impl->Start(map_name, read_only, observer);
  if (!started.ok()) {
    if (status != nullptr) *status = started;
    // The socket file is removed only when the listener was made; destroying impl on return closes
    // the descriptors and releases the lock.
    if (impl->listen_fd) os::Sys().unlink(impl->socket_path.c_str());
    return nullptr;
  }
  impl->LoadRegistrations();
  if (start_applications) impl->StartApplications();
  if (status != nullptr) *status = os::Status();
  return std::unique_ptr<SessionHost>(new SessionHost(std::move(impl)));
}

// Readable whenever the listener, the timer or any client has input.
int SessionHost::Descriptor() const { return impl_->epoll_fd.get(); }

void SessionHost::Process() {
  Impl& s = *impl_;
  if (s.ended) return;
  epoll_event events[32];
  for (;;) {
    // A zero timeout never blocks; a full batch of 32 may mean more are waiting, so it loops,
    // while a shorter batch returns.
    int n = os::RetryOnEintr([&] { return os::Sys().epoll_wait(s.epoll_fd.get(), events, 32, 0); });
    if (n <= 0) return;
    for (int i = 0; i < n; ++i) {
      std::uint64_t token = events[i].data.u64;
      if (token == kListenToken) {
        s.Accept();
      } else if (token == kTimerToken) {
        std::uint64_t expirations = 0;
        (void)!os::Sys().read(s.timer_fd.get(), &expirations, sizeof expirations);
        s.CheckDatabase();
      } else {
        s.Serve(token);
      }
    }
    if (n < 32) return;
  }
}

// Read fresh from the database rather than the caches; on a read failure only the name and
// permission are filled in.
MapView SessionHost::Map() const {
  Impl& s = *impl_;
  MapView view;
  view.name = s.map.name;
  view.permission = s.read_only ? kOVwMapReadOnly : kOVwMapReadWrite;
  std::vector<SubmapRecord> submaps;
  std::vector<SymbolRecord> symbols;
  if (!s.db->Submaps(s.map.id, &submaps).ok() || !s.db->Symbols(s.map.id, kOVwNullObjectId, &symbols).ok()) {
    return view;
  }
  std::map<OVwSubmapId, std::size_t> index;
  for (const SubmapRecord& submap : submaps) {
    index[submap.id] = view.submaps.size();
    view.submaps.push_back({submap.id, submap.parent, submap.name, {}});
  }
  for (const SymbolRecord& symbol : symbols) {
    auto at = index.find(symbol.submap);
    // A symbol whose submap is not listed is left out.
    if (at == index.end()) continue;
    view.submaps[at->second].symbols.push_back({symbol.id, symbol.object, symbol.label, symbol.status});
  }
  for (SubmapView& submap : view.submaps) {
    std::sort(submap.symbols.begin(), submap.symbols.end(),
              [](const SymbolView& a, const SymbolView& b) { return a.id < b.id; });
  }
  return view;
}

// Registered applications come first in registration order, then greeted clients with no
// registration; merge combines every greeted client of a name, ORing all_actions and taking the
// union of callbacks ignoring case.
std::vector<ApplicationState> SessionHost::Applications() const {
  const Impl& s = *impl_;
  std::vector<ApplicationState> states;
  std::set<std::uint64_t> matched;
  auto merge = [&](ApplicationState* state) {
    for (const auto& [token, client] : s.clients) {
      if (!client.hello || !ascii::EqualNoCase(client.name, state->decl.name)) continue;
      matched.insert(token);
      state->connected = true;
      // The pid of a process the session started wins over the one the client reported.
      if (state->pid < 0) state->pid = client.pid;
      state->all_actions = state->all_actions || client.all_actions;
      for (const std::string& name : client.callbacks) {
        bool have = std::any_of(state->callbacks.begin(), state->callbacks.end(),
                                [&](const std::string& other) { return ascii::EqualNoCase(other, name); });
        if (!have) state->callbacks.push_back(name);
      }
    }
  };
  for (const ApplicationDecl& app : s.apps) {
    ApplicationState state;
    state.decl = app;
    // A program the session started counts while it lives.
    auto pid = s.started.find(ascii::Lower(app.name));
    // Signal 0 only probes whether the process exists; EPERM means it exists but cannot be
    // signalled.
    if (pid != s.started.end() && (os::Sys().kill(pid->second, 0) == 0 || errno == EPERM)) state.pid = pid->second;
    merge(&state);
    states.push_back(std::move(state));
  }
  // Programs that joined without a registration (started by hand).
  for (const auto& [token, client] : s.clients) {
    if (!client.hello || matched.count(token) != 0) continue;
    const std::string& name = client.name;
    bool listed = std::any_of(states.begin(), states.end(),
                              [&](const ApplicationState& st) { return ascii::EqualNoCase(st.decl.name, name); });
    if (listed) continue;
    ApplicationState state;
    state.decl.name = client.name;
    merge(&state);
    states.push_back(std::move(state));
  }
  return states;
}

bool SessionHost::SendAction(const std::string& application, const std::string& action, const std::string& menu_item,
                             const std::vector<OVwObjectId>& selections, std::string* why) {
  std::string reason;
  // After End the reason is always that the session ended, and why is written only when the action
  // was not sent.
  bool sent = !impl_->ended && impl_->Deliver(application, action, menu_item, selections, &reason);
  if (impl_->ended) reason = "the map session has ended";
  if (!sent && why != nullptr) *why = reason;
  return sent;
}

void SessionHost::End(bool normal_end) {
  Impl& s = *impl_;
  if (s.ended) return;
  // Set first so that repeated calls, Process and SendAction stop from here on.
  s.ended = true;
  Encoder body;
  body.U32(normal_end ? 1 : 0);
  for (auto& [token, client] : s.clients) {
    // Only greeted clients get the end notice, and a failed send is ignored.
    if (client.hello) s.Send(&client, Kind::kEndSession, 0, 0, Bytes(body));
    os::Sys().epoll_ctl(s.epoll_fd.get(), EPOLL_CTL_DEL, client.fd.get(), nullptr);
  }
  // Clearing the map closes every client descriptor.
  s.clients.clear();
  if (s.listen_fd) {
    os::Sys().epoll_ctl(s.epoll_fd.get(), EPOLL_CTL_DEL, s.listen_fd.get(), nullptr);
    // The socket file is removed while the lock is still held; a new host unlinks only after
    // taking the lock, so this can never remove that host's fresh socket.
    os::Sys().unlink(s.socket_path.c_str());
    s.listen_fd.reset();
  }
  if (s.timer_fd) {
    os::Sys().epoll_ctl(s.epoll_fd.get(), EPOLL_CTL_DEL, s.timer_fd.get(), nullptr);
    s.timer_fd.reset();
  }
  // Released last, which lets another host start.
  s.lock_fd.reset();
}

}  // namespace console::map
