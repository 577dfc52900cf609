/*
 * Runs a program in the background with its own stdin, stdout and stderr, and lets a test wait,
 * with deadlines, for text, for matching lines or for the program's end. Start builds argv and the
 * environment, forks, execs and feeds the input before returning. After that, every wait loops
 * over Collect and Reap. Collect polls both output pipes together with a pidfd that becomes
 * readable when the program ends. Reap takes the exit status and drains the last output. pid_ at
 * -1 marks a program that has ended or never started, and the waits stop collecting then; Stop
 * escalates from SIGTERM to SIGKILL.
 */
#include "tests/support/background_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "tests/support/station_root.h"

// The parent's environment, copied and filtered in Start before fork.
extern char** environ;

namespace sentravo::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Clamped to 2^30 ms so that a very long timeout still fits the int that poll takes.
int MsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(std::min<long long>(left, 1 << 30)) : 0;
}

// What it wrote last, once it has ended. Bounded: a process it started may
// hold the pipes.
constexpr std::chrono::seconds kDrainAfterEnd(1);

}  // namespace

BackgroundProgram::~BackgroundProgram() {
  // A program still running gets up to 5 s after SIGTERM before SIGKILL.
  if (pid_ > 0) Stop(std::chrono::seconds(5));
  for (int fd : {fds_[kOut], fds_[kErr], pid_fd_}) {
    if (fd >= 0) ::close(fd);
  }
}

bool BackgroundProgram::Start(const std::vector<std::string>& argv_text,
                              const std::map<std::string, std::string>& env_overrides, const std::string& input) {
  // An empty argv or a program that is still running is refused.
  if (argv_text.empty() || pid_ > 0) return false;
  // A program started again (after Stop or its end) is a new run: what the
  // last one wrote must not answer the waits for what this one writes.
  out_.clear();
  err_.clear();
  scanned_[kOut] = scanned_[kErr] = 0;
  exit_code_ = -1;
  // Everything the child needs is made before fork: after it, only
  // async-signal-safe calls.
  std::vector<std::string> env;
  // Entries whose name (the text before the first '=') is overridden are dropped and the overrides
  // appended, so PROBE=old with the override PROBE=changed leaves only PROBE=changed.
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    if (env_overrides.count(entry.substr(0, entry.find('='))) == 0) env.push_back(entry);
  }
  for (const auto& [name, value] : env_overrides) env.push_back(name + "=" + value);
  // Copied because execvpe takes non-const char*; these locals outlive the exec in the child.
  std::vector<std::string> args = argv_text;
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1}, in_pipe[2] = {-1, -1};
  auto close_all = [&] {
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1], in_pipe[0], in_pipe[1]}) {
      if (fd >= 0) ::close(fd);
    }
  };
  // Empty input gives /dev/null as stdin, so a reader sees end of file at once. Otherwise stdin is
  // a pipe that the parent fills and closes after fork.
  bool piped = ::pipe2(out_pipe, O_CLOEXEC) == 0 && ::pipe2(err_pipe, O_CLOEXEC) == 0;
  if (piped && input.empty()) {
    in_pipe[0] = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    piped = in_pipe[0] >= 0;
  } else if (piped) {
    piped = ::pipe2(in_pipe, O_CLOEXEC) == 0;
  }
  if (!piped) {
    close_all();
    return false;
  }

  // Taken before fork so that the child can tell whether the parent died before the death signal
  // was armed.
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) {
    // A test that dies must not leave its programs behind.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(126);
    ::dup2(in_pipe[0], 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    // exec keeps the signal mask and ignored dispositions, so both are reset here. The parent may
    // block signals, and it ignores SIGPIPE once it has fed input to an earlier run.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::execvpe(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  if (pid < 0) {
    close_all();
    return false;
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  ::close(in_pipe[0]);
  pid_ = pid;
  // pidfd_open may fail and return -1; Collect then waits in steps of at most 20 ms.
  pid_fd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  fds_[kOut] = out_pipe[0];
  fds_[kErr] = err_pipe[0];
  exit_code_ = -1;
  if (in_pipe[1] >= 0) {
    // A program that ends without reading it all must not end the test.
    ::signal(SIGPIPE, SIG_IGN);
    // Loops until all input is written or a write fails. A program that closed its stdin early
    // makes the write fail with EPIPE instead of a signal; the close after the loop gives the
    // program end of file.
    for (std::size_t written = 0; written < input.size();) {
      ssize_t n = ::write(in_pipe[1], input.data() + written, input.size() - written);
      if (n <= 0) break;
      written += static_cast<std::size_t>(n);
    }
    ::close(in_pipe[1]);
  }
  return true;
}

void BackgroundProgram::Collect(int timeout_ms) {
  // Without a descriptor for its end, the end is looked for every 20 ms.
  if (pid_fd_ < 0) timeout_ms = std::min(timeout_ms, 20);
  // The pidfd is only polled while the program runs, and a negative fd makes poll skip that entry.
  // Its readiness only wakes the poll; Reap does the rest.
  pollfd fds[3] = {{fds_[kOut], POLLIN, 0}, {fds_[kErr], POLLIN, 0}, {pid_ > 0 ? pid_fd_ : -1, POLLIN, 0}};
  if (::poll(fds, 3, timeout_ms) <= 0) return;
  // At most one read of 64 KiB per ready stream per call; the callers loop for more.
  for (int i : {kOut, kErr}) {
    if (fds[i].fd < 0 || fds[i].revents == 0) continue;
    char buffer[65536];
    ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
    if (n > 0) {
      (i == kOut ? out_ : err_).append(buffer, static_cast<std::size_t>(n));
    } else {
      ::close(fds_[i]);
      fds_[i] = -1;
    }
  }
}

void BackgroundProgram::Reap() {
  if (pid_ <= 0) return;
  int status = 0;
  // With WNOHANG a program still running returns at once, leaving every field as it was.
  if (::waitpid(pid_, &status, WNOHANG) != pid_) return;
  pid_ = -1;
  exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (pid_fd_ >= 0) ::close(pid_fd_);
  pid_fd_ = -1;
  // pid_fd_ is -1 by now, so each Collect in this drain waits at most 20 ms, until both pipes
  // close or a second has passed.
  auto drain_until = Clock::now() + kDrainAfterEnd;
  while (streams_open() && MsLeft(drain_until) > 0) Collect(MsLeft(drain_until));
}

int BackgroundProgram::CountOutput(const std::string& text) const { return Occurrences(out_, text); }

bool BackgroundProgram::WaitForText(Stream stream, const std::string& text, std::chrono::milliseconds timeout,
                                    int times) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    if (Occurrences(stream == kOut ? out_ : err_, text) >= times) return true;
    // Once the program has ended and Reap has drained it, nothing more can come, so missing text
    // fails at once rather than at the deadline.
    if (pid_ <= 0 || MsLeft(deadline) == 0) return false;
    Collect(MsLeft(deadline));
    Reap();
  }
}

bool BackgroundProgram::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout, int times) {
  return WaitForText(kOut, text, timeout, times);
}

bool BackgroundProgram::WaitForError(const std::string& text, std::chrono::milliseconds timeout, int times) {
  return WaitForText(kErr, text, timeout, times);
}

std::optional<std::string> BackgroundProgram::WaitForLine(const std::regex& pattern,
                                                          std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    for (int i : {kOut, kErr}) {
      const std::string& text = i == kOut ? out_ : err_;
      // Only complete lines are tested, so a partial last line waits for its newline. scanned_
      // keeps each stream's position so that each line is tested once, standard output before
      // standard error in each round.
      for (std::size_t end; (end = text.find('\n', scanned_[i])) != std::string::npos;) {
        std::string line = text.substr(scanned_[i], end - scanned_[i]);
        scanned_[i] = end + 1;
        if (std::regex_search(line, pattern)) return line;
      }
    }
    if (pid_ <= 0 || MsLeft(deadline) == 0) return std::nullopt;
    Collect(MsLeft(deadline));
    Reap();
  }
}

void BackgroundProgram::Signal(int signal_number) {
  if (pid_ > 0) ::kill(pid_, signal_number);
}

int BackgroundProgram::Wait(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    // Reap comes first, so a program that has already ended returns its code without any wait.
    Reap();
    if (pid_ <= 0) return exit_code_;
    if (MsLeft(deadline) == 0) return -1;
    Collect(MsLeft(deadline));
  }
}

int BackgroundProgram::Stop(std::chrono::milliseconds timeout) {
  // Not running: the last run's exit code, or -1 if there was none.
  if (pid_ <= 0) return exit_code_;
  ::kill(pid_, SIGTERM);
  Wait(timeout);
  // Still running after the timeout: SIGKILL, then waits in 1 s steps until it is reaped. The
  // result is -1 because it was killed.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    while (pid_ > 0) Wait(std::chrono::seconds(1));
    exit_code_ = -1;
  }
  return exit_code_;
}

}  // namespace sentravo::testing
