/*
 * Runs the process manager as one poll loop over a signalfd, the listening control socket,
 * connected tools and each started process's link. Start blocks signals, takes the station lock,
 * binds the socket and loads registrations, in that order; Run then dispatches events, lets
 * CheckTimers escalate stops, and advances queued Jobs. Processes live in processes_ under their
 * lowercased name. A start job launches processes in dependency order, waiting on each
 * protocol-speaking one's init answer; a stop job stops dependants first, one at a time. A failure
 * is passed on to running dependants by command 7 or SIGTERM.
 */
#include "platform/console/spm/manager.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <vector>

#include "platform/base/ascii.h"
#include "platform/base/os.h"
#include "platform/console/console_paths.h"
#include "platform/console/spm/control.h"
#include "platform/console/spm/link.h"
#include "platform/console/spm/ovspm.h"
#include "platform/console/spm/registrations.h"
#include "platform/station/station.h"

// The manager's environment, copied into each child's environment in Launch.
extern char** environ;

namespace spm {
namespace {

constexpr const char* kLogPrefix = "ovspmd : ";
// After SIGKILL, how often a process that is still not reaped is logged.
constexpr int kKillReportMs = 5000;
// The longest the loop sleeps without a deadline.
constexpr int kIdlePollMs = 60000;

// Only protocol-speaking processes pass through kStarting and kNotResponding; the others are
// kRunning from launch. kDone is an end that counts as clean, kFailed a failed start, a refused
// init or an end that counts as failure.
enum class State { kNotRunning, kStarting, kNotResponding, kRunning, kStopping, kDone, kFailed };

const char* StateName(State state) {
  switch (state) {
    case State::kNotRunning:
      return "NOT RUNNING";
    case State::kStarting:
      return "STARTING";
    case State::kNotResponding:
      return "NOT RESPONDING";
    case State::kRunning:
      return "RUNNING";
    case State::kStopping:
      return "STOPPING";
    case State::kDone:
      return "DONE";
    case State::kFailed:
      return "FAILED";
  }
  return "?";
}

// Stop phases: what was sent last, and what follows when its time is up.
enum class Phase { kNone, kCommand, kTerm, kKill };

// One per process, under its key; Reload replaces reg only while the process is not alive, so a
// running process keeps the registration it started with.
struct Process {
  Registration reg;  // as last started (or registered, while not running)
  State state = State::kNotRunning;
  pid_t pid = 0;  // while it runs
  os::UniqueFd link;
  // Only the first OVsInitComplete counts; later ones are logged and ignored.
  bool init_answered = false;
  // Ended checks this first: an end the operator asked for never counts as failure.
  bool operator_stop = false;      // it ends at the operator's request
  // Set when it is told a dependency failed; its end then counts as failure whatever its exit
  // status.
  bool dependency_failed = false;  // it ends because a dependency failed
  std::string message;
  std::string exit_text;
  // Consulted only while the state is kStarting.
  std::uint64_t init_deadline = 0;
  Phase phase = Phase::kNone;
  // When CheckTimers moves to the next phase (command, then SIGTERM, then SIGKILL).
  std::uint64_t phase_deadline = 0;

  bool alive() const { return pid > 0; }
  // A message "ready" with exit text "exit status 0" shows as "ready (exit status 0)".
  std::string Shown() const {
    if (exit_text.empty()) return message;
    if (message.empty()) return "(" + exit_text + ")";
    return message + " (" + exit_text + ")";
  }
};

// A queued start or stop request, advanced once per loop turn; index is the next entry of order to
// handle, and client gets the reply when the job is done.
struct Job {
  enum class Kind { kStart, kStop } kind = Kind::kStart;
  os::UniqueFd client;  // may be empty: a stop at a signal
  // Process names, as registered, in the order the job handles them.
  std::vector<std::string> order;
  std::size_t index = 0;
  std::set<std::string> launched;  // keys of processes this job started
  std::set<std::string> failed;    // keys of processes that did not come up
  bool then_exit = false;          // the manager ends when the job is done
  std::string error;               // a job that ends early says why
};

// Lowercasing makes every lookup in processes_ ignore case.
std::string Key(const std::string& name) { return ascii::Lower(name); }

// exit(3) gives "exit status 3"; an end by signal 9 gives "killed by signal 9 (SIGKILL)" when the
// C library knows the signal's abbreviation.
std::string ExitText(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    const char* name = sigabbrev_np(WTERMSIG(status));
    return "killed by signal " + std::to_string(WTERMSIG(status)) +
           (name != nullptr ? std::string(" (SIG") + name + ")" : "");
  }
  return "ended with status " + std::to_string(status);
}

// "30 s", "0.25 s".
std::string SecondsText(int ms) {
  // 250 ms: "0", then 1250 as text without its first digit, "250", less trailing zeros, "25", so
  // "0.25 s"; adding 1000 keeps leading zeros, 5 ms giving "0.005 s".
  std::string text = std::to_string(ms / 1000);
  if (ms % 1000 != 0) {
    std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
    while (fraction.back() == '0') fraction.pop_back();
    text += "." + fraction;
  }
  return text + " s";
}

// The directory of the running program, ending in '/', or empty when /proc/self/exe cannot be
// read; readlink adds no NUL, so n is the length.
std::string OwnDirectory() {
  char path[4096];
  ssize_t n = os::Sys().readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  std::string text(path, static_cast<std::size_t>(n));
  return text.substr(0, text.find_last_of('/') + 1);
}

}  // namespace

class ProcessManager::Impl {
 public:
  // A trailing '/' is added because FindProgram expects first_dir to end in one.
  Impl(ManagerOptions options, sentravo::LogFile* log) : options_(std::move(options)), log_(log) {
    if (options_.program_dir.empty()) options_.program_dir = OwnDirectory();
    if (!options_.program_dir.empty() && options_.program_dir.back() != '/') options_.program_dir += '/';
  }
  ~Impl() {
    // The socket's file is removed only when this manager listened on it, so a manager refused by
    // the lock leaves the running one's socket alone.
    if (listen_fd_) os::Sys().unlink(socket_path_.c_str());
  }

  bool Start(std::string* error);
  int Run();

 private:
  void Log(const std::string& line) {
    if (log_ != nullptr) log_->WriteLine("%s%s", kLogPrefix, line.c_str());
  }
  bool TakeLock(std::string* error);
  bool Listen(std::string* error);

  // Events.
  void HandleSignals();
  void Accept();
  void HandleRequest(os::UniqueFd client);
  void ReadLink(Process* p);
  void HandleLinkMessage(Process* p, const LinkMessage& message);
  void Reap();
  void Ended(Process* p, int status);
  void CheckTimers();
  int NextTimeoutMs() const;

  // Actions.
  bool Reload(std::string* error);
  Process* Find(const std::string& name);
  bool Launch(Process* p);
  bool ResolveProgram(const std::string& program, std::string* path, std::string* error) const;
  bool SendCommand(Process* p, int command);
  void Signal(Process* p, int signal_number);
  void BeginStop(Process* p);
  void PropagateFailure(const Process& failed);
  std::vector<std::string> StopOrder(const std::string& only);

  // Requests.
  void NewStartJob(os::UniqueFd client, const std::string& name);
  void NewStopJob(os::UniqueFd client, const std::string& name, bool then_exit);
  std::string StatusText(const std::string& name, int* code);
  bool Advance(Job* job);  // true when the job is done
  bool AdvanceStart(Job* job);
  bool AdvanceStop(Job* job);
  void Finish(Job* job);
  void Reply(os::UniqueFd* client, int code, const std::string& text);
  std::string Rows(const std::vector<std::string>& names);

  ManagerOptions options_;
  sentravo::LogFile* log_;
  os::UniqueFd lock_fd_;
  os::UniqueFd listen_fd_;
  os::UniqueFd signal_fd_;
  std::string socket_path_;
  std::map<std::string, std::unique_ptr<Process>> processes_;  // by Key(name)
  std::vector<std::string> registered_order_;                  // keys, as the store lists them
  std::vector<os::UniqueFd> clients_;                          // connected, request not read yet
  std::deque<Job> jobs_;
  bool stopping_all_ = false;
  bool done_ = false;
};

// ---------------------------------------------------------------------------
// Start.

bool ProcessManager::Impl::TakeLock(std::string* error) {
  // The lock is held through lock_fd_ for the manager's lifetime; flock is released when the
  // descriptor closes, however the process ends.
  std::string path = ManagerLockPath();
  lock_fd_.reset(os::Sys().open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock_fd_) {
    *error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  // LOCK_NB makes a second manager give up at once instead of waiting for the first to end.
  if (os::RetryOnEintr([&] { return os::Sys().flock(lock_fd_.get(), LOCK_EX | LOCK_NB); }) != 0) {
    if (errno != EWOULDBLOCK) {
      *error = "cannot lock " + path + ": " + std::strerror(errno);
      return false;
    }
    pid_t other = 0;
    ManagerRunning(&other);
    *error = "another ovspmd runs on this station (pid " + std::to_string(other) + ")";
    return false;
  }
  std::string pid = std::to_string(os::Sys().getpid()) + "\n";
  // Truncating first, so a shorter pid leaves no digits of a longer one written earlier.
  if (os::Sys().ftruncate(lock_fd_.get(), 0) != 0 ||
      os::Sys().pwrite(lock_fd_.get(), pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
    *error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool ProcessManager::Impl::Listen(std::string* error) {
  socket_path_ = console::ProcessManagerSocket();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path has to hold the path and its NUL, hence ">=".
  if (socket_path_.size() >= sizeof address.sun_path) {
    *error = "the socket's path is too long: " + socket_path_;
    return false;
  }
  std::memcpy(address.sun_path, socket_path_.c_str(), socket_path_.size() + 1);
  // What a manager that ended without cleaning up left behind (the lock
  // says that none runs).
  os::Sys().unlink(socket_path_.c_str());
  // Non-blocking so that Accept can take connections until none is left.
  os::UniqueFd fd(os::Sys().socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd || os::Sys().bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      os::Sys().listen(fd.get(), 16) != 0) {
    *error = "cannot listen on " + socket_path_ + ": " + std::strerror(errno);
    return false;
  }
  listen_fd_ = std::move(fd);
  return true;
}

// The signals are blocked before the signalfd is made, so they wait to be read from it instead of
// being delivered; children inherit the blocked mask, which Launch clears in the child.
bool ProcessManager::Impl::Start(std::string* error) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGCHLD);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal_fd_.reset(os::Sys().signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC));
  if (!signal_fd_) {
    *error = std::string("cannot make the signal descriptor: ") + std::strerror(errno);
    return false;
  }
  os::Status status;
  station::RunDir(&status);
  if (!status.ok()) {
    *error = status.ToString();
    return false;
  }
  if (!TakeLock(error) || !Listen(error)) return false;
  std::string why;
  // Unreadable registrations do not stop the manager; each request reloads them.
  if (!Reload(&why)) Log("cannot read the registrations: " + why);
  Log("serving " + socket_path_ + " (pid " + std::to_string(os::Sys().getpid()) + ")");
  return true;
}

// ---------------------------------------------------------------------------
// The loop.

int ProcessManager::Impl::Run() {
  // The poll set is rebuilt every turn, since clients, links and processes change between turns;
  // sources says what each entry is.
  enum class Source { kSignal, kListen, kClient, kLink };
  while (!done_) {
    std::vector<pollfd> fds;
    std::vector<std::pair<Source, std::string>> sources;  // a client's index, a link's key
    fds.push_back({signal_fd_.get(), POLLIN, 0});
    sources.emplace_back(Source::kSignal, "");
    // While everything is being stopped the listening socket is left out, so new connections wait
    // in its backlog unanswered until the manager ends.
    if (!stopping_all_) {
      fds.push_back({listen_fd_.get(), POLLIN, 0});
      sources.emplace_back(Source::kListen, "");
    }
    for (std::size_t i = 0; i < clients_.size(); ++i) {
      fds.push_back({clients_[i].get(), POLLIN, 0});
      sources.emplace_back(Source::kClient, std::to_string(i));
    }
    for (auto& [key, p] : processes_) {
      if (p->link) {
        fds.push_back({p->link.get(), POLLIN, 0});
        sources.emplace_back(Source::kLink, key);
      }
    }
    // The timeout is the time to the nearest deadline, so CheckTimers runs on time even with no
    // event.
    int ready = os::RetryOnEintr([&] { return os::Sys().poll(fds.data(), fds.size(), NextTimeoutMs()); });
    if (ready < 0) {
      Log(std::string("poll failed: ") + std::strerror(errno));
      return 1;
    }
    std::vector<std::size_t> ready_clients;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      switch (sources[i].first) {
        case Source::kSignal:
          HandleSignals();
          break;
        case Source::kListen:
          Accept();
          break;
        case Source::kClient:
          // Requests are handled after the scan, because handling removes entries from clients_
          // and shifts the indexes.
          ready_clients.push_back(std::stoul(sources[i].second));
          break;
        case Source::kLink: {
          auto it = processes_.find(sources[i].second);
          // Handling an earlier entry in this turn may have closed the link (Ended reads and
          // closes it), hence the checks.
          if (it != processes_.end() && it->second->link) ReadLink(it->second.get());
          break;
        }
      }
    }
    // Requests last, and from the back, so the indexes stay right.
    std::sort(ready_clients.rbegin(), ready_clients.rend());
    for (std::size_t i : ready_clients) {
      os::UniqueFd client = std::move(clients_[i]);
      clients_.erase(clients_.begin() + static_cast<long>(i));
      HandleRequest(std::move(client));
    }
    // Timers run before the jobs, so a phase change or a timed-out start is seen by Advance in the
    // same turn.
    CheckTimers();
    // Several jobs may be under way at once; each is advanced in queue order, and a finished one
    // gets its reply and leaves the queue.
    for (auto it = jobs_.begin(); it != jobs_.end();) {
      if (Advance(&*it)) {
        Finish(&*it);
        it = jobs_.erase(it);
      } else {
        ++it;
      }
    }
  }
  Log("ended");
  return 0;
}

// A start whose init deadline is 200 ms away gives 200; a deadline already passed gives 0 and poll
// returns at once; with nothing pending the wait is kIdlePollMs. The result never exceeds
// kIdlePollMs, so it fits an int.
int ProcessManager::Impl::NextTimeoutMs() const {
  std::uint64_t now = os::MonotonicMs();
  std::uint64_t next = now + kIdlePollMs;
  for (const auto& [key, p] : processes_) {
    if (!p->alive()) continue;
    if (p->state == State::kStarting) next = std::min(next, p->init_deadline);
    if (p->phase != Phase::kNone) next = std::min(next, p->phase_deadline);
  }
  return next <= now ? 0 : static_cast<int>(next - now);
}

// All pending signals are read; any number of SIGCHLD lead to one Reap, which collects every ended
// child. A SIGTERM or SIGINT while everything is stopping is dropped.
void ProcessManager::Impl::HandleSignals() {
  signalfd_siginfo info;
  bool child = false;
  while (os::Sys().read(signal_fd_.get(), &info, sizeof info) == sizeof info) {
    if (info.ssi_signo == SIGCHLD) {
      child = true;
    } else if (!stopping_all_) {
      Log("stopping everything at signal " + std::to_string(info.ssi_signo));
      // No client, so no reply is sent; then_exit ends the manager once all have stopped.
      NewStopJob(os::UniqueFd(), "", true);
    }
  }
  if (child) Reap();
}

// Accepts until no connection is pending; a connection waits in clients_ until its request can be
// read.
void ProcessManager::Impl::Accept() {
  for (;;) {
    int fd = os::Sys().accept4(listen_fd_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
        Log(std::string("accept failed: ") + std::strerror(errno));
      }
      return;
    }
    clients_.emplace_back(fd);
  }
}

// Reads one request packet and answers or queues a job; the connection closes on return unless it
// was moved into a job. The buffer is one byte larger than the largest request, so an oversized
// packet is received longer than a valid one rather than cut to fit.
void ProcessManager::Impl::HandleRequest(os::UniqueFd client) {
  std::vector<std::uint8_t> buffer(sizeof(ControlHeader) + kMaxControlText + 1);
  ssize_t got = os::RetryOnEintr([&] { return os::Sys().recv(client.get(), buffer.data(), buffer.size(), 0); });
  ControlMessage request;
  if (got <= 0) return;  // the tool went away
  // The name must be empty, meaning all, or a valid process name.
  if (!DecodeControl({buffer.data(), static_cast<std::size_t>(got)}, &request) ||
      (!request.text.empty() && !IsValidProcessName(request.text))) {
    Reply(&client, 2, "ovspmd: garbled request\n");
    return;
  }
  // Any code that is not a Verb falls out of the switch to the "unknown request" reply.
  switch (static_cast<Verb>(request.code)) {
    case Verb::kStart:
      if (stopping_all_) {
        Reply(&client, 1, "ovspmd is stopping\n");
        return;
      }
      NewStartJob(std::move(client), request.text);
      return;
    case Verb::kStop:
      // A stop of one named process is still accepted while everything stops.
      if (request.text.empty() && stopping_all_) {
        Reply(&client, 1, "ovspmd is stopping already\n");
        return;
      }
      // A stop of all also ends the manager.
      NewStopJob(std::move(client), request.text, request.text.empty());
      return;
    case Verb::kStatus: {
      int code = 0;
      std::string text = StatusText(request.text, &code);
      Reply(&client, code, text);
      return;
    }
  }
  Reply(&client, 2, "ovspmd: unknown request " + std::to_string(request.code) + "\n");
}

void ProcessManager::Impl::ReadLink(Process* p) {
  // One byte more than the largest message, so a longer packet is received too long and refused by
  // the decoder instead of being cut to a valid size.
  std::uint8_t packet[kMaxLinkMessage + 1];
  // Reads until none is waiting or the link closes, so several messages in one turn are all
  // handled.
  while (p->link) {
    ssize_t got = os::RetryOnEintr([&] { return os::Sys().recv(p->link.get(), packet, sizeof packet, MSG_DONTWAIT); });
    if (got < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      Log(p->reg.name + ": link failed: " + std::strerror(errno));
      p->link.reset();
      return;
    }
    if (got == 0) {
      // The process closed its end; its end proper comes as SIGCHLD.
      p->link.reset();
      return;
    }
    LinkMessage message;
    if (!DecodeLinkMessage({packet, static_cast<std::size_t>(got)}, &message)) {
      Log(p->reg.name + ": ignoring a garbled message on its link");
      // A garbled packet is skipped and reading goes on.
      continue;
    }
    HandleLinkMessage(p, message);
  }
}

// Only the first OVsInitComplete counts. Ready moves STARTING or NOT RESPONDING to RUNNING, so a
// late answer after the init timeout still counts; any other code marks the process FAILED and
// stops its dependants, unless it is already being stopped.
void ProcessManager::Impl::HandleLinkMessage(Process* p, const LinkMessage& message) {
  const std::string& name = p->reg.name;
  switch (message.kind) {
    case LinkKind::kInitComplete:
      if (p->init_answered) {
        Log(name + ": ignoring a later OVsInitComplete(" + std::to_string(message.code) + ", \"" + message.text +
            "\")");
        return;
      }
      p->init_answered = true;
      p->message = message.text;
      Log(name + ": OVsInitComplete(" + std::to_string(message.code) + ", \"" + message.text + "\")");
      if (message.code == kOVsInitReady) {
        if (p->state == State::kStarting || p->state == State::kNotResponding) p->state = State::kRunning;
      } else if (p->state != State::kStopping) {
        p->state = State::kFailed;
        PropagateFailure(*p);
      }
      return;
    case LinkKind::kDone:
      p->message = message.text;
      Log(name + ": OVsDone(\"" + message.text + "\")");
      return;
    case LinkKind::kCommand:
      Log(name + ": ignoring a command it sent");
      return;
  }
}

// Collects every ended child without blocking; a pid that no Process holds is collected and
// dropped.
void ProcessManager::Impl::Reap() {
  for (;;) {
    int status = 0;
    pid_t pid = os::Sys().waitpid(-1, &status, WNOHANG);
    if (pid <= 0) return;
    for (auto& [key, p] : processes_) {
      if (p->pid == pid) {
        Ended(p.get(), status);
        break;
      }
    }
  }
}

// An end the operator asked for never counts as failure; one after a failed dependency or a
// refused init always does; otherwise only a nonzero exit or a signal does. A plain process killed
// by SIGTERM after its dependency failed thus ends FAILED, one stopped by ovstop DONE.
void ProcessManager::Impl::Ended(Process* p, int status) {
  // What it said before it ended counts.
  if (p->link) ReadLink(p);
  // Closed after the last read, so the loop no longer polls it.
  p->link.reset();
  p->exit_text = ExitText(status);
  bool clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  bool failed;
  if (p->operator_stop) {
    failed = false;
  } else if (p->dependency_failed || p->state == State::kFailed) {
    failed = true;
  } else {
    failed = !clean;
  }
  Log(p->reg.name + " (pid " + std::to_string(p->pid) + ") ended: " + p->exit_text);
  // pid 0 marks the process as not alive; clearing the phase ends CheckTimers' escalation.
  p->pid = 0;
  p->phase = Phase::kNone;
  bool was_failed = p->state == State::kFailed;  // its dependants were told already
  p->state = failed ? State::kFailed : State::kDone;
  // Dependants are told once: not again when a refused init already told them.
  if (failed && !was_failed) PropagateFailure(*p);
}

// An init timeout only marks the process NOT RESPONDING, which a start job counts as failed; it is
// not stopped. A stop phase whose time is up moves from command to SIGTERM to SIGKILL, and after
// SIGKILL is logged every kKillReportMs until the child is collected.
void ProcessManager::Impl::CheckTimers() {
  std::uint64_t now = os::MonotonicMs();
  for (auto& [key, p] : processes_) {
    if (!p->alive()) continue;
    // The state change makes this true only once per start, so the message is logged once.
    if (p->state == State::kStarting && now >= p->init_deadline) {
      p->state = State::kNotResponding;
      p->message = "no OVsInitComplete within " + SecondsText(options_.init_timeout_ms);
      Log(p->reg.name + ": " + p->message);
    }
    if (p->phase == Phase::kNone || now < p->phase_deadline) continue;
    switch (p->phase) {
      case Phase::kCommand:
        Log(p->reg.name + " did not end after its command: SIGTERM");
        Signal(p.get(), SIGTERM);
        p->phase = Phase::kTerm;
        p->phase_deadline = now + static_cast<std::uint64_t>(options_.stop_term_ms);
        break;
      case Phase::kTerm:
        Log(p->reg.name + " did not end after SIGTERM: SIGKILL");
        Signal(p.get(), SIGKILL);
        p->phase = Phase::kKill;
        p->phase_deadline = now + kKillReportMs;
        break;
      case Phase::kKill:
        Log(p->reg.name + " has still not ended after SIGKILL");
        p->phase_deadline = now + kKillReportMs;
        break;
      case Phase::kNone:
        break;
    }
  }
}

// ---------------------------------------------------------------------------
// Processes.

bool ProcessManager::Impl::Reload(std::string* error) {
  std::vector<Registration> all;
  if (!LoadRegistrations(&all, error)) return false;
  registered_order_.clear();
  std::set<std::string> registered;
  for (Registration& r : all) {
    std::string key = Key(r.name);
    registered.insert(key);
    registered_order_.push_back(key);
    // operator[] makes an empty slot for a name not yet known.
    auto& p = processes_[key];
    if (p == nullptr) p = std::make_unique<Process>();
    // A running process keeps what it was started with until it ends.
    if (!p->alive()) p->reg = std::move(r);
  }
  for (auto it = processes_.begin(); it != processes_.end();) {
    if (!registered.count(it->first) && !it->second->alive()) {
      it = processes_.erase(it);
    } else {
      ++it;
    }
  }
  return true;
}

Process* ProcessManager::Impl::Find(const std::string& name) {
  auto it = processes_.find(Key(name));
  return it == processes_.end() ? nullptr : it->second.get();
}

bool ProcessManager::Impl::ResolveProgram(const std::string& program, std::string* path, std::string* error) const {
  return FindProgram(program, options_.program_dir, "beside ovspmd", path, error);
}

// Makes the output file, the link pair for a protocol-speaking process and a pipe that reports a
// failed exec, forks, and sets up the child's descriptors and environment. Every failure marks the
// process FAILED with the reason and stops its running dependants.
bool ProcessManager::Impl::Launch(Process* p) {
  const Registration& r = p->reg;
  auto fail = [&](const std::string& why) {
    p->state = State::kFailed;
    p->message = "cannot start: " + why;
    p->exit_text.clear();
    Log(r.name + ": " + p->message);
    PropagateFailure(*p);
    return false;
  };
  std::string program;
  std::string why;
  if (!ResolveProgram(r.program, &program, &why)) return fail(why);
  // Standard output and error go to one file per process in the station's temp directory, emptied
  // at each start.
  std::string out_path = station::JoinPath(station::TempDir(), "ovspmd." + r.name + ".out");
  os::UniqueFd out(os::Sys().open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!out) return fail("cannot open " + out_path + ": " + std::strerror(errno));
  os::UniqueFd null(os::Sys().open("/dev/null", O_RDONLY | O_CLOEXEC, 0));
  if (!null) return fail(std::string("cannot open /dev/null: ") + std::strerror(errno));
  os::UniqueFd ours, theirs;
  if (r.well_behaved) {
    int pair[2];
    // Both ends are close-on-exec; the child's end is moved to descriptor 3 and loses that flag
    // there.
    if (os::Sys().socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
      return fail(std::string("cannot make the link: ") + std::strerror(errno));
    }
    ours.reset(pair[0]);
    theirs.reset(pair[1]);
  }
  int exec_pipe[2];
  // The write end closes on a successful exec, so the parent's read sees end of file; when exec
  // fails the child writes its errno instead.
  if (os::Sys().pipe2(exec_pipe, O_CLOEXEC) != 0)
    return fail(std::string("cannot make a pipe: ") + std::strerror(errno));
  os::UniqueFd exec_read(exec_pipe[0]), exec_write(exec_pipe[1]);

  // Everything the child needs is made before fork.
  std::vector<std::string> args{program};
  args.insert(args.end(), r.arguments.begin(), r.arguments.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env;
  // The root, link and name variables are dropped and written afresh, so a manager started from a
  // linked process does not pass that link on.
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    if (entry.starts_with("SENTRAVO_ROOT=") || entry.starts_with(std::string(kLinkEnv) + "=") ||
        entry.starts_with(std::string(kNameEnv) + "=")) {
      continue;
    }
    env.emplace_back(entry);
  }
  env.push_back("SENTRAVO_ROOT=" + station::Root());
  if (r.well_behaved) {
    // "3" matches the descriptor the child moves its end of the link to.
    env.push_back(std::string(kLinkEnv) + "=3");
    env.push_back(std::string(kNameEnv) + "=" + r.name);
  }
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string work_dir = station::Root();

  pid_t pid = os::Sys().fork();
  if (pid < 0) return fail(std::string("cannot fork: ") + std::strerror(errno));
  if (pid == 0) {
    // The child leads a new session and process group, which Signal relies on to reach everything
    // it starts.
    os::Sys().setsid();
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int s = 1; s < NSIG; ++s) ::sigaction(s, &dfl, nullptr);
    os::Sys().dup2(null.get(), 0);
    os::Sys().dup2(out.get(), 1);
    os::Sys().dup2(out.get(), 2);
    unsigned first_closed = 3;
    if (theirs) {
      // dup2 onto the same number changes nothing and would leave the close-on-exec flag set, so
      // it is cleared directly.
      if (theirs.get() == 3) {
        os::Sys().fcntl(3, F_SETFD, 0);
      } else {
        os::Sys().dup2(theirs.get(), 3);
      }
      first_closed = 4;
    }
    // The manager's own descriptors (its socket, the other links) stay
    // behind.
    ::syscall(SYS_close_range, first_closed, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */);
    if (os::Sys().chdir(work_dir.c_str()) != 0) {
      // The station root is gone: start where the manager is.
    }
    // Returns only on failure; close-on-exec closes the pipe's write end on success.
    os::Sys().execve(argv[0], argv.data(), envp.data());
    int err = errno;
    (void)!os::Sys().write(exec_write.get(), &err, sizeof err);
    ::_exit(127);
  }
  // The parent's copy of the write end must close, or the read below would never see end of file;
  // the child's end of the link is closed here too, so only the child holds it.
  exec_write.reset();
  theirs.reset();
  int exec_errno = 0;
  // Blocks until the exec succeeds or the child reports why it failed.
  ssize_t n = os::RetryOnEintr([&] { return os::Sys().read(exec_read.get(), &exec_errno, sizeof exec_errno); });
  // A whole errno means the exec failed; the child is collected here, so Reap never sees it.
  if (n == sizeof exec_errno) {
    int status = 0;
    os::RetryOnEintr([&] { return os::Sys().waitpid(pid, &status, 0); });
    return fail("cannot run " + program + ": " + std::strerror(exec_errno));
  }
  // Non-blocking so ReadLink can read until nothing is left.
  if (ours) os::Sys().fcntl(ours.get(), F_SETFL, O_NONBLOCK);
  p->pid = pid;
  p->link = std::move(ours);
  p->state = r.well_behaved ? State::kStarting : State::kRunning;
  p->init_answered = false;
  p->operator_stop = false;
  p->dependency_failed = false;
  p->message.clear();
  p->exit_text.clear();
  p->phase = Phase::kNone;
  // Set for every process but consulted only while it is STARTING.
  p->init_deadline = os::MonotonicMs() + static_cast<std::uint64_t>(options_.init_timeout_ms);
  std::string line = "started " + r.name + " (pid " + std::to_string(pid) + "): " + program;
  for (const std::string& a : r.arguments) line += " " + a;
  Log(line);
  return true;
}

// MSG_NOSIGNAL avoids SIGPIPE when the process has closed its end, and MSG_DONTWAIT fails on a
// full buffer instead of stalling the loop; on false the callers fall back to SIGTERM.
bool ProcessManager::Impl::SendCommand(Process* p, int command) {
  if (!p->link) return false;
  std::vector<std::uint8_t> packet = EncodeLinkMessage({LinkKind::kCommand, command, ""});
  ssize_t sent = os::RetryOnEintr(
      [&] { return os::Sys().send(p->link.get(), packet.data(), packet.size(), MSG_NOSIGNAL | MSG_DONTWAIT); });
  if (sent != static_cast<ssize_t>(packet.size())) {
    Log(p->reg.name + ": cannot send command " + std::to_string(command) + ": " + std::strerror(errno));
    return false;
  }
  return true;
}

// When signalling the group fails, the pid alone is signalled.
void ProcessManager::Impl::Signal(Process* p, int signal_number) {
  // The process leads its own group: whatever it started goes with it.
  if (os::Sys().kill(-p->pid, signal_number) != 0) os::Sys().kill(p->pid, signal_number);
}

// operator_stop is set even for a process already leaving, so one being stopped after a failed
// dependency ends DONE rather than FAILED.
void ProcessManager::Impl::BeginStop(Process* p) {
  if (!p->alive()) return;
  p->operator_stop = true;
  if (p->phase != Phase::kNone) return;  // already on its way out
  p->state = State::kStopping;
  std::uint64_t now = os::MonotonicMs();
  if (p->reg.well_behaved && SendCommand(p, kOVsCommandStop)) {
    Log("stopping " + p->reg.name + ": command 6");
    p->phase = Phase::kCommand;
    p->phase_deadline = now + static_cast<std::uint64_t>(options_.stop_command_ms);
  } else {
    Log("stopping " + p->reg.name + ": SIGTERM");
    Signal(p, SIGTERM);
    p->phase = Phase::kTerm;
    p->phase_deadline = now + static_cast<std::uint64_t>(options_.stop_term_ms);
  }
}

// Only running direct dependants not yet in a stop phase are told; when their own end counts as
// failure, Ended passes it on to theirs in turn.
void ProcessManager::Impl::PropagateFailure(const Process& failed) {
  for (auto& [key, q] : processes_) {
    if (!q->alive() || q->phase != Phase::kNone) continue;
    bool depends = std::any_of(q->reg.depends_on.begin(), q->reg.depends_on.end(),
                               [&](const std::string& d) { return ascii::EqualNoCase(d, failed.reg.name); });
    if (!depends) continue;
    q->dependency_failed = true;
    q->state = State::kStopping;
    std::uint64_t now = os::MonotonicMs();
    if (q->reg.well_behaved && SendCommand(q.get(), kOVsCommandDependencyFailed)) {
      Log(failed.reg.name + " failed: command 7 to " + q->reg.name);
      q->phase = Phase::kCommand;
      q->phase_deadline = now + static_cast<std::uint64_t>(options_.stop_command_ms);
    } else {
      Log(failed.reg.name + " failed: SIGTERM to " + q->reg.name);
      Signal(q.get(), SIGTERM);
      q->phase = Phase::kTerm;
      q->phase_deadline = now + static_cast<std::uint64_t>(options_.stop_term_ms);
    }
  }
}

// A depth-first walk that lists a process after all its running dependants: with B depending on A
// and both running, "A" gives B then A. seen stops repeats and cycles; the result holds keys.
std::vector<std::string> ProcessManager::Impl::StopOrder(const std::string& only) {
  // Every running dependant of a process comes before it.
  std::vector<std::string> order;
  std::set<std::string> seen;
  auto visit = [&](auto& self, const std::string& key) -> void {
    if (!seen.insert(key).second) return;
    Process* p = processes_.at(key).get();
    for (auto& [other_key, q] : processes_) {
      if (!q->alive()) continue;
      for (const std::string& d : q->reg.depends_on) {
        if (ascii::EqualNoCase(d, p->reg.name)) self(self, other_key);
      }
    }
    // A process that is not running is still walked for its dependants but not listed.
    if (p->alive()) order.push_back(key);
  };
  if (!only.empty()) {
    visit(visit, Key(only));
  } else {
    for (auto& [key, p] : processes_) {
      if (p->alive()) visit(visit, key);
    }
  }
  return order;
}

// ---------------------------------------------------------------------------
// Requests.

void ProcessManager::Impl::NewStartJob(os::UniqueFd client, const std::string& name) {
  // Reloading first lets a newly registered process be started without restarting the manager.
  std::string error;
  if (!Reload(&error)) {
    Reply(&client, 1, "ovstart: " + error + "\n");
    return;
  }
  std::vector<Registration> all;
  for (const std::string& key : registered_order_) all.push_back(processes_.at(key)->reg);
  std::vector<std::string> names;
  if (!name.empty()) {
    names.push_back(name);
  } else {
    for (const Registration& r : all) names.push_back(r.name);
  }
  Job job;
  job.kind = Job::Kind::kStart;
  job.client = std::move(client);
  // StartOrder fills the job's order from the registrations in store order and the requested
  // names, or gives an error that is answered at once.
  if (!StartOrder(all, names, &job.order, &error)) {
    Reply(&job.client, 1, "ovstart: " + error + "\n");
    return;
  }
  jobs_.push_back(std::move(job));
}

void ProcessManager::Impl::NewStopJob(os::UniqueFd client, const std::string& name, bool then_exit) {
  std::string error;
  // A failed reload is only logged; the stop goes ahead with the processes already known.
  if (!Reload(&error)) Log("cannot read the registrations: " + error);
  Job job;
  job.kind = Job::Kind::kStop;
  job.client = std::move(client);
  job.then_exit = then_exit;
  if (!name.empty()) {
    Process* p = Find(name);
    if (p == nullptr) {
      Reply(&job.client, 1, "ovstop: no process " + name + " is registered\n");
      return;
    }
    if (!p->alive()) {
      Reply(&job.client, 0, "ovstop: " + p->reg.name + " is not running\n");
      return;
    }
  } else {
    // Set at once, so new starts are refused and the listening socket leaves the poll set.
    stopping_all_ = true;
  }
  job.order = StopOrder(name);
  // Keys become registered names for the table; Find lowercases them again.
  for (std::string& key : job.order) key = processes_.at(key)->reg.name;
  jobs_.push_back(std::move(job));
}

bool ProcessManager::Impl::Advance(Job* job) {
  return job->kind == Job::Kind::kStart ? AdvanceStart(job) : AdvanceStop(job);
}

// Walks the order and waits (false) only while the process it reached is STARTING; a plain process
// is RUNNING at launch and the walk goes straight on. With B depending on A: A is launched and
// waited for; once it answers ready, the next turn sees it RUNNING and launches B.
bool ProcessManager::Impl::AdvanceStart(Job* job) {
  if (stopping_all_) {
    job->error = "ovspmd is stopping";
    return true;
  }
  while (job->index < job->order.size()) {
    const std::string& name = job->order[job->index];
    std::string key = Key(name);
    Process* p = Find(name);
    if (p == nullptr) {
      job->failed.insert(key);
      ++job->index;
      continue;
    }
    // A process that was already running or was launched by this job is judged by its state;
    // anything but RUNNING counts as failed.
    if (p->alive()) {
      if (p->state == State::kStarting) return false;  // its answer decides
      if (p->state != State::kRunning) job->failed.insert(key);
      ++job->index;
      continue;
    }
    // Launched by this job but no longer alive: it ended before the job got past it.
    if (job->launched.count(key)) {  // it ended while starting
      job->failed.insert(key);
      ++job->index;
      continue;
    }
    std::string blocked;
    // Only dependencies that failed in this job block a start here.
    for (const std::string& d : p->reg.depends_on) {
      if (job->failed.count(Key(d))) blocked = d;
    }
    if (!blocked.empty()) {
      p->message = "not started: " + blocked + " did not come up";
      p->exit_text.clear();
      job->failed.insert(key);
      ++job->index;
      continue;
    }
    job->launched.insert(key);
    // After a successful launch the index stays, so the next pass judges this process by its
    // state.
    if (!Launch(p)) {
      job->failed.insert(key);
      ++job->index;
    }
  }
  return true;
}

// One process at a time: false while the current one is still alive. BeginStop runs once for it,
// since it sets operator_stop.
bool ProcessManager::Impl::AdvanceStop(Job* job) {
  while (job->index < job->order.size()) {
    Process* p = Find(job->order[job->index]);
    if (p == nullptr || !p->alive()) {
      ++job->index;
      continue;
    }
    if (!p->operator_stop) BeginStop(p);
    return false;  // the next one waits for this one's end
  }
  return true;
}

void ProcessManager::Impl::Finish(Job* job) {
  if (job->kind == Job::Kind::kStart) {
    if (!job->error.empty()) {
      Reply(&job->client, 1, "ovstart: " + job->error + "\n");
      return;
    }
    // Code 1 when any process in the order failed; the table lists every name in the order.
    Reply(&job->client, job->failed.empty() ? 0 : 1, Rows(job->order));
    return;
  }
  // Stop replies always carry code 0.
  std::string text = job->order.empty() ? std::string("nothing was running\n") : Rows(job->order);
  if (job->then_exit) {
    text += "ovspmd stopped\n";
    done_ = true;
    // The tool waits for the lock to go: the manager's end follows at once.
  }
  Reply(&job->client, 0, text);
}

// Sends one packet without waiting and closes the connection in any case; a job from a signal has
// no client and gets no reply.
void ProcessManager::Impl::Reply(os::UniqueFd* client, int code, const std::string& text) {
  if (!*client) return;
  std::vector<std::uint8_t> packet = EncodeControl({code, text});
  if (os::Sys().send(client->get(), packet.data(), packet.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
    Log(std::string("cannot answer a tool: ") + std::strerror(errno));
  }
  client->reset();
}

std::string ProcessManager::Impl::Rows(const std::vector<std::string>& names) {
  std::vector<StatusRow> rows;
  for (const std::string& name : names) {
    Process* p = Find(name);
    if (p == nullptr) {
      rows.push_back({name, "NOT REGISTERED", 0, ""});
    } else {
      rows.push_back({p->reg.name, StateName(p->state), p->pid, p->Shown()});
    }
  }
  return FormatStatusTable(rows);
}

// The head line is always given; when the registrations cannot be read the table shows what is
// already known.
std::string ProcessManager::Impl::StatusText(const std::string& name, int* code) {
  std::string error;
  std::string head = "ovspmd RUNNING, pid " + std::to_string(os::Sys().getpid()) + "\n";
  if (!Reload(&error)) head += "cannot read the registrations: " + error + "\n";
  std::vector<std::string> names;
  if (!name.empty()) {
    Process* p = Find(name);
    if (p == nullptr) {
      *code = 1;
      return head + "no process " + name + " is registered\n";
    }
    names.push_back(p->reg.name);
  } else {
    for (const std::string& key : registered_order_) names.push_back(processes_.at(key)->reg.name);
    // Processes still running from a registration since removed.
    for (auto& [key, p] : processes_) {
      if (std::find(registered_order_.begin(), registered_order_.end(), key) == registered_order_.end()) {
        names.push_back(p->reg.name);
      }
    }
  }
  *code = 0;
  return head + Rows(names);
}

// ---------------------------------------------------------------------------

ProcessManager::ProcessManager(ManagerOptions options, sentravo::LogFile* log)
    : impl_(std::make_unique<Impl>(std::move(options), log)) {}
ProcessManager::~ProcessManager() = default;
bool ProcessManager::Start(std::string* error) { return impl_->Start(error); }
int ProcessManager::Run() { return impl_->Run(); }

}  // namespace spm
