/*
 * Runs one program in a child process, with standard input from /dev/null and its standard output
 * and error on two pipes, and lets a test wait, with deadlines, for text it printed or for its
 * exit. Start forks and execs the program. Pump is the single reader: it appends whatever poll
 * reports ready to out_ or err_ and closes a pipe at end of file. WaitForCount and Wait call Pump
 * in a loop until their deadline. Wait reaps the child, drains the pipes and sets pid_ to -1,
 * after which Signal and the destructor leave the process alone.
 */
#include "tests/snmptrap/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace sentravo::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds from now to deadline, clamped to 0 once it has passed, for use as a poll timeout.
int MsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

// Counts non-overlapping matches, because each search resumes after the previous match: "aa"
// occurs twice in "aaaa", not three times.
int Occurrences(const std::string& s, const std::string& text) {
  int count = 0;
  for (std::size_t at = s.find(text); at != std::string::npos; at = s.find(text, at + text.size())) ++count;
  return count;
}

Child::~Child() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (out_fd_ >= 0) ::close(out_fd_);
  if (err_fd_ >= 0) ::close(err_fd_);
}

bool Child::Start(const std::vector<std::string>& argv) {
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return false;
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return false;
  }
  pid_t pid = ::fork();
  // In the child, stdin comes from /dev/null and stdout and stderr go to the pipes' write ends.
  // execvp looks argv[0] up on PATH, and exit code 127 reports a failed exec.
  if (pid == 0) {
    int null_fd = ::open("/dev/null", O_RDONLY);
    ::dup2(null_fd, 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // The parent has closed its write ends, so a read returns end of file once no process holds them
  // any longer.
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
  pid_ = pid;
  return pid > 0;
}

bool Child::Pump(int ms) {
  pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  if (out_fd_ < 0 && err_fd_ < 0) return false;
  // A timeout or a failed poll still returns true: only two closed pipes end the callers' loops.
  if (::poll(fds, 2, ms) <= 0) return true;
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd < 0 || fds[i].revents == 0) continue;
    char buf[8192];
    ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
    int& fd = i == 0 ? out_fd_ : err_fd_;
    // End of file or a read error closes that pipe and marks it -1, which poll then ignores.
    if (n <= 0) {
      ::close(fd);
      fd = -1;
    } else {
      (i == 0 ? out_ : err_).append(buf, static_cast<std::size_t>(n));
    }
  }
  return true;
}

bool Child::WaitFor(const std::string& text, int ms, bool err) { return WaitForCount(text, 1, ms, err); }

bool Child::WaitForCount(const std::string& text, int times, int ms, bool err) {
  auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (Occurrences(err ? err_ : out_, text) >= times) return true;
    int left = MsLeft(deadline);
    // The count is checked once more after the last pump, so text that arrived in it still counts.
    if (left == 0 || !Pump(left)) return Occurrences(err ? err_ : out_, text) >= times;
  }
}

void Child::Signal(int signal_number) {
  if (pid_ > 0) ::kill(pid_, signal_number);
}

int Child::Wait(int ms) {
  if (pid_ <= 0) return -1;
  auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    int status = 0;
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // What it wrote last; bounded, as a process it started may hold the pipes.
      auto drain_until = Clock::now() + std::chrono::seconds(1);
      while ((out_fd_ >= 0 || err_fd_ >= 0) && MsLeft(drain_until) > 0) Pump(MsLeft(drain_until));
      pid_ = -1;
      // A child ended by a signal gives 128 plus the signal number, e.g. SIGKILL (9) gives 137.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    int left = MsLeft(deadline);
    if (left == 0) return -1;
    // Output keeps flowing while we wait, so a chatty child cannot block.
    if (!Pump(left < 20 ? left : 20)) {
      // With both pipes closed, Pump returns at once, so a poll on no descriptors sleeps up to 20
      // ms instead of spinning.
      pollfd none{-1, 0, 0};
      ::poll(&none, 0, left < 20 ? left : 20);
    }
  }
}

}  // namespace sentravo::testing
