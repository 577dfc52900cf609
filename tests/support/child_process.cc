/*
 * Runs a daemon in the foreground, with its standard output and error merged on one pipe, and
 * finds lines in what it prints. On top of that, TrapDaemon runs snmptrapd with a configuration
 * written to the test's directory and splits each trap it prints into named fields and variable
 * bindings. ChildProcess::ReadMore is the only reader: WaitForLine and Terminate call it until a
 * deadline or the end of the output. WaitForFileText waits on inotify events for a file's
 * directory instead of on a process.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>

#include "tests/support/station_fixture.h"

extern char** environ;

namespace sentravo::testing {

// Kills without a SIGTERM first and blocks until the child is reaped.
ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) ::close(out_);
}

bool ChildProcess::Start(const std::vector<std::string>& argv_text,
                         const std::map<std::string, std::string>& env_overrides) {
  // Entries whose name is overridden are dropped before the overrides are appended, so each name
  // appears once.
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    if (env_overrides.count(entry.substr(0, entry.find('='))) == 0) env.push_back(entry);
  }
  for (const auto& [name, value] : env_overrides) env.push_back(name + "=" + value);

  std::vector<std::string> args = argv_text;
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  // One pipe takes both stdout and stderr, so their text interleaves in output_ in the order it is
  // read.
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return false;
  pid_t parent = ::getpid();
  pid_ = ::fork();
  // execve does no PATH lookup, so argv[0] must be a path. Exit code 126 means the parent was
  // already gone, and 127 means the exec failed.
  if (pid_ == 0) {
    // The child does not outlive a test that dies before ending it.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(126);
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  out_ = out[0];
  return pid_ > 0;
}

std::optional<std::string> ChildProcess::WaitForLine(const std::regex& pattern, Clock::duration timeout) {
  auto deadline = Clock::now() + timeout;
  while (true) {
    // Only complete lines are tested. scanned_ moves past each one, so a line is never tested
    // twice.
    for (std::size_t end; (end = output_.find('\n', scanned_)) != std::string::npos;) {
      std::string line = output_.substr(scanned_, end - scanned_);
      scanned_ = end + 1;
      if (std::regex_search(line, pattern)) return line;
    }
    // nullopt once the time is up or the output has closed.
    if (!ReadMore(deadline)) return std::nullopt;
  }
}

int ChildProcess::Terminate(Clock::duration timeout) {
  if (pid_ <= 0) return -1;
  ::kill(pid_, SIGTERM);
  auto deadline = Clock::now() + timeout;
  // The end of the output stands for the end of the child. A process the child started that keeps
  // the pipe open keeps this loop going until the deadline.
  while (ReadMore(deadline)) {
  }  // until its output closes (it has ended) or the time is up
  int status = 0;
  // 0 from WNOHANG means no exit status yet, so the child is killed and waited for without a
  // limit.
  if (::waitpid(pid_, &status, WNOHANG) == 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
  }
  pid_ = -1;
  // The exit code, or -1 when a signal ended the child.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool ChildProcess::ReadMore(Clock::time_point deadline) {
  if (out_ < 0) return false;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return false;
  pollfd p{out_, POLLIN, 0};
  // A timeout gives 0 and so false. An interrupted poll with time left returns true, so the caller
  // tries again.
  if (::poll(&p, 1, static_cast<int>(left)) <= 0) return Clock::now() < deadline;
  char buffer[4096];
  ssize_t n = ::read(out_, buffer, sizeof buffer);
  if (n <= 0) {
    ::close(out_);
    out_ = -1;
    return false;
  }
  output_.append(buffer, static_cast<std::size_t>(n));
  return true;
}

bool WaitForFileText(const std::string& path, const std::string& text, std::chrono::milliseconds timeout) {
  auto deadline = ChildProcess::Clock::now() + timeout;
  int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (watch < 0) return false;
  // Keeps the trailing slash, e.g. "/tmp/t/a.log" gives "/tmp/t/". A path with no slash gives an
  // empty string, the watch fails and the result is false.
  std::string directory = path.substr(0, path.rfind('/') + 1);
  bool found = false;
  // Watching first, reading then: a change between the two still wakes us.
  if (::inotify_add_watch(watch, directory.c_str(), IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO) >= 0) {
    while (!(found = ReadFile(path).find(text) != std::string::npos)) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - ChildProcess::Clock::now()).count();
      pollfd p{watch, POLLIN, 0};
      if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
      char events[4096];
      // The non-blocking descriptor is drained only to clear its readiness; the file is read again
      // anyway.
      while (::read(watch, events, sizeof events) > 0) {
      }
    }
  }
  ::close(watch);
  return found;
}

namespace {

// Given as a path because ChildProcess starts programs with execve.
constexpr const char* kTrapDaemon = "/usr/sbin/snmptrapd";
// Marks trap lines: NextTrap matches them by it and strips it.
constexpr const char* kTrapPrefix = "SNMPSVC-TRAP|";
// One line per v1 trap, every field named; the variables come last.
constexpr const char* kTrapFormat =
    "SNMPSVC-TRAP|%P|enterprise=%N|agent=%a|generic=%w|specific=%q|uptime=%T|vars=%v\\n";

}  // namespace

bool TrapDaemon::Start(const std::string& directory, const std::string& address, int wanted_port) {
  std::string conf = directory + "/snmptrapd.conf";
  // disableAuthorization makes the daemon accept traps without access setup, and format1 sets how
  // v1 traps are printed. The doubled backslash in kTrapFormat leaves the two characters \n in the
  // file.
  if (!WriteFile(conf, std::string("disableAuthorization yes\nformat1 ") + kTrapFormat + "\n")) return false;
  // No state outside the test's directory, no configuration but ours.
  std::map<std::string, std::string> env = {{"SNMP_PERSISTENT_DIR", directory + "/persist"},
                                            {"SNMPCONFPATH", directory},
                                            {"HOME", directory},
                                            {"MIBS", ""},
                                            {"MIBDIRS", "/dev/null"}};
  // A port that was free a moment ago may be taken by the time the daemon
  // binds it; another one is tried then.
  for (int attempt = 0; attempt < (wanted_port != 0 ? 1 : 3); ++attempt) {
    // A given port gets one attempt; port 0 tries up to three free ports. Each attempt makes a new
    // ChildProcess, and replacing the old one kills the previous attempt's daemon through its
    // destructor.
    int port = wanted_port != 0 ? wanted_port : FreeLoopbackPort(true);
    process_ = std::make_unique<ChildProcess>();
    // -f keeps the daemon in the foreground and -Lo sends its log to standard output, which the
    // pipe reads.
    if (port <= 0 || !process_->Start({kTrapDaemon, "-f", "-Lo", "-C", "-c", conf, "-M", "/dev/null", "-m", "", "-n",
                                       "-On", "-X", "udp:" + address + ":" + std::to_string(port)},
                                      env)) {
      continue;
    }
    // It says its version once its port is open, and ends at once when it
    // cannot open it.
    if (process_->WaitForLine(std::regex("NET-SNMP version"), std::chrono::seconds(20))) {
      port_ = port;
      return true;
    }
  }
  // Every attempt failed; output() holds the last daemon's output.
  return false;
}

std::optional<TrapDaemon::Trap> TrapDaemon::NextTrap(std::chrono::milliseconds timeout) {
  auto line = process_->WaitForLine(std::regex("^SNMPSVC-TRAP\\|"), timeout);
  if (!line) return std::nullopt;
  Trap trap;
  std::string rest = line->substr(std::string(kTrapPrefix).size());
  // %P comes first and has no name; the variables come last, separated by tabs.
  auto bar = rest.find('|');
  trap.fields["security"] = rest.substr(0, bar);
  // A missing '|' makes start npos + 1, which wraps to 0 and ends the loop; the last field ends it
  // the same way.
  for (std::size_t start = bar + 1; start != 0 && start < rest.size();) {
    auto equals = rest.find('=', start);
    std::string name = rest.substr(start, equals - start);
    // vars takes the rest of the line, so a '|' inside a value does not split it.
    if (name == "vars") {
      std::string vars = rest.substr(equals + 1);
      for (std::size_t from = 0; from < vars.size();) {
        auto tab = vars.find('\t', from);
        std::string binding = vars.substr(from, tab == std::string::npos ? std::string::npos : tab - from);
        auto separator = binding.find(" = ");
        // A binding without " = " keeps its whole text as the OID, with an empty value.
        trap.variables.emplace_back(binding.substr(0, separator),
                                    separator == std::string::npos ? "" : binding.substr(separator + 3));
        if (tab == std::string::npos) break;
        from = tab + 1;
      }
      break;
    }
    auto next = rest.find('|', equals);
    trap.fields[name] = rest.substr(equals + 1, next == std::string::npos ? std::string::npos : next - equals - 1);
    start = next + 1;
  }
  return trap;
}

}  // namespace sentravo::testing
