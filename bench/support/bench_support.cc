/*
 * Holds the helpers the load harnesses share. A stop flag set by the signal handlers and a
 * deadline set by SetTimeLimit are both read by OutOfTime, and SendInTicks checks Interrupted
 * between sends. UseOf reads CPU time and memory from /proc and gets the context switches from
 * SwitchesOf. Child spawns a program with its output sent to a file, and Stop relies on Running to
 * reap it. The file also sets up UDP sockets, parses rate lists, paces sends against the clock and
 * keeps a temporary directory that removes itself.
 */
#include "bench/support/bench_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/services/channel.h"

namespace benchsupport {
namespace {

// Atomic because OnSignal writes it from a signal handler while the harness loops read it.
std::atomic<bool> g_interrupted{false};
// Starts at the latest time point, so OutOfTime reports only interruption until SetTimeLimit is
// called.
Clock::time_point g_deadline = Clock::time_point::max();

void OnSignal(int) { g_interrupted = true; }

}  // namespace

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A poll on no descriptors just sleeps for ms milliseconds.
void PauseMs(int ms) { ::poll(nullptr, 0, ms); }

void InstallStopSignals() {
  // Zero-initialized: no SA_RESTART, so a blocking call interrupted by the signal returns with
  // EINTR and the loop gets to look at the flag.
  struct sigaction action {};
  action.sa_handler = OnSignal;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
}

bool Interrupted() { return g_interrupted; }

void SetTimeLimit(double seconds) {
  g_deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

bool OutOfTime() { return g_interrupted || Clock::now() >= g_deadline; }

long SwitchesOf(pid_t pid) {
  std::error_code error;
  long total = 0;
  bool found = false;
  // The error_code overload turns a vanished or unreadable process into an empty loop, so the
  // result is -1.
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      // rfind at position 0 is a prefix test. Both counters of every thread are summed, e.g.
      // threads with 10+3 and 5+0 give 18.
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
        total += std::strtol(line.c_str() + line.find(':') + 1, nullptr, 10);
        found = true;
      }
    }
  }
  // found tells a real total of zero apart from no readable status at all.
  return found ? total : -1;
}

ProcessUse UseOf(pid_t pid) {
  ProcessUse use;
  // A pid of 0 or below returns the defaults, all -1.
  if (pid <= 0) return use;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name is in parentheses and may hold blanks: fields count
  // from the last ')'. utime and stime are fields 14 and 15, rss 24.
  auto close = text.rfind(')');
  if (close == std::string::npos) return use;
  // Skipping ") " makes f[0] field 3 of stat, so field n sits at f[n-3]: utime 14 is f[11], stime
  // 15 is f[12], rss 24 is f[21].
  std::istringstream fields(text.substr(close + 2));
  std::vector<std::string> f;
  for (std::string w; fields >> w;) f.push_back(w);
  // Fewer than 22 fields means f[21] would not exist.
  if (f.size() < 22) return use;
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  use.cpu_seconds = (std::stod(f[11]) + std::stod(f[12])) / tick;
  // rss counts pages: with 4096-byte pages each page is 4 KB, so 1000 pages give 4000 KB.
  use.rss_kb = std::stol(f[21]) * (::sysconf(_SC_PAGESIZE) / 1024);
  use.switches = SwitchesOf(pid);
  return use;
}

// posix_spawn does not search PATH, so argv[0] must name the program by path. The char pointers
// borrow the strings of argv and env for the call only.
bool Child::Start(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& out) {
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Runs after the open of fd 1, so standard error shares the output file.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  int rc = ::posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // Reset so that Running and Stop treat a failed start as no child.
  if (rc != 0) pid_ = 0;
  return rc == 0;
}

bool Child::Running() {
  if (pid_ <= 0) return false;
  int status;
  // A reap here clears pid_, so Stop never waits for the same child twice.
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = 0;
    return false;
  }
  return true;
}

void Child::Stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // 100 checks 50 ms apart give the child about five seconds after SIGTERM before SIGKILL.
  for (int i = 0; i < 100; ++i) {
    if (!Running()) return;
    PauseMs(50);
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = 0;
}

pid_t ServicePid(const std::string& name) {
  services::internal::Reply reply{};
  DWORD error = 0;
  // Any failed query gives 0, the same as a service that does not run.
  if (!services::internal::Ask(name, {services::internal::kOpQuery, 0}, &reply, 5000, &error)) return 0;
  return static_cast<pid_t>(reply.pid);
}

int UdpSocket(const std::string& address, int port, int receive_buffer) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // SO_RCVBUFFORCE needs privilege. The fallback SO_RCVBUF may be capped by the kernel, so the
  // buffer can end up smaller than asked.
  if (receive_buffer > 0 && ::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &receive_buffer, sizeof receive_buffer) != 0) {
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  }
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(static_cast<std::uint16_t>(port));
  // inet_pton returns 1 only for a valid dotted IPv4 address. On any failure the socket is closed
  // before returning.
  if (::inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int BoundPort(int fd) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
  return ntohs(address.sin_port);
}

bool ParseRates(const std::string& text, std::vector<long>* rates) {
  rates->clear();
  std::stringstream list(text);
  // "4000,2000" gives {2000,4000}. An empty piece, as in "2000,,4000", fails, and duplicates are
  // kept.
  for (std::string r; std::getline(list, r, ',');) {
    char* end = nullptr;
    long rate = std::strtol(r.c_str(), &end, 10);
    // A non-empty *end rejects trailing text such as "20x".
    if (r.empty() || *end != '\0' || rate <= 0) return false;
    rates->push_back(rate);
  }
  std::sort(rates->begin(), rates->end());
  return !rates->empty();
}

std::uint64_t SendInTicks(long rate, std::uint64_t total, Clock::time_point give_up,
                          const std::function<bool(std::uint64_t, std::uint64_t)>& send, double* achieved,
                          const std::function<void(double)>& every_5s) {
  std::uint64_t sent = 0;
  double next_tick = 5;
  const auto start = Clock::now();
  while (sent < total && !Interrupted() && Clock::now() < give_up) {
    const double elapsed = SecondsSince(start);
    if (every_5s && elapsed >= next_tick) {
      every_5s(next_tick);
      next_tick += 5;
    }
    // For example, rate 2000 at 0.0125 s makes 25 items due, never more than total.
    std::uint64_t due = std::min<std::uint64_t>(total, static_cast<std::uint64_t>(elapsed * static_cast<double>(rate)));
    if (sent >= due) {
      // Ahead of the pace: what falls due in the next tick goes at once, so
      // the harness does not spin.
      const double next = static_cast<double>(sent + 1) / static_cast<double>(rate);
      std::this_thread::sleep_for(std::max(std::chrono::duration<double>(next - elapsed),
                                           std::chrono::duration<double>(std::chrono::milliseconds(1))));
      continue;
    }
    // On false the loop ends and those items are not counted as sent.
    if (!send(sent, due - sent)) break;
    sent = due;
  }
  // The floor of 1e-9 keeps the division defined when no time has passed.
  if (achieved != nullptr) *achieved = static_cast<double>(sent) / std::max(1e-9, SecondsSince(start));
  return sent;
}

TempDir::TempDir(const std::string& harness) {
  std::string pattern = "/tmp/" + harness + ".XXXXXX";
  // mkdtemp fills in the XXXXXX in place. On failure path_ stays empty, so ok() is false and the
  // destructor does nothing.
  if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempDir::~TempDir() {
  if (path_.empty() || keep_) return;
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing.
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace benchsupport
