/*
 * Runs the kobj peer program as a child process, with a pipe to its standard input and one from
 * its standard output, and reads that output back as lines within time limits. The constructor
 * forks and executes the program. ReadLine and Wait both read the output pipe into the shared
 * buffer_, so lines read during Wait can still be taken with ReadLine. Kill and Wait each reap the
 * child and clear pid_, and after that Wait returns the stored exit code.
 */
#include "tests/platform/kobj/peer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace kobj_test {
namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds until the deadline, clamped at zero because poll treats a negative timeout as
// waiting forever; once the deadline has passed, poll returns at once.
int MsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

Peer::Peer(const std::vector<std::string>& commands) {
  int in_pipe[2];
  int out_pipe[2];
  // Both pipes are close-on-exec, so after dup2 the child keeps only descriptors 0 and 1, and the
  // parent's pipe ends do not pass into the program.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) return;
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    ::close(in_pipe[0]);
    ::close(in_pipe[1]);
    return;
  }
  // The argument vector is built before fork, so the child only calls dup2, execv and _exit. args
  // points into argv's strings, which live until the constructor returns.
  std::vector<std::string> argv{KOBJ_PEER_PATH};
  argv.insert(argv.end(), commands.begin(), commands.end());
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  // SIGPIPE is ignored for the whole test process just before this, so a write to a pipe whose
  // reader has gone fails with EPIPE instead of ending the test. If execv fails in the child, the
  // child exits with 127, and Wait reports that as the exit code.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in_pipe[0], 0);
    ::dup2(out_pipe[1], 1);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  // The parent keeps the write end of the child's input and the read end of its output. They are
  // stored before the fork result is checked, so the failure path below closes them through the
  // same members.
  in_ = in_pipe[1];
  out_ = out_pipe[0];
  // When fork failed, pid_ stays -1, so started() is false and the destructor has nothing to kill.
  if (pid < 0) {
    CloseInput();
    ::close(out_);
    out_ = -1;
    return;
  }
  pid_ = pid;
}

Peer::~Peer() {
  // A child that was neither waited for nor killed is killed and reaped here.
  if (pid_ > 0) Kill();
  CloseInput();
  if (out_ >= 0) ::close(out_);
}

std::string Peer::ReadLine(int timeout_ms) {
  // One deadline covers the whole call, so a line that arrives in several chunks still shares a
  // single timeout_ms.
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    auto newline = buffer_.find('\n');
    if (newline != std::string::npos) {
      std::string line = buffer_.substr(0, newline);
      buffer_.erase(0, newline + 1);
      return line;
    }
    // After the output has ended, only complete lines already buffered are returned. A trailing
    // fragment with no line feed stays in buffer_, and the call returns empty.
    if (out_ < 0) return "";
    struct pollfd pfd = {out_, POLLIN, 0};
    int ready = ::poll(&pfd, 1, MsLeft(deadline));
    if (ready == 0) return "";
    if (ready < 0) continue;  // EINTR: poll again with the time left
    char chunk[512];
    ssize_t n = ::read(out_, chunk, sizeof chunk);
    // End of file (0) or a read error closes the pipe; the loop then returns a buffered line or
    // empty.
    if (n <= 0) {
      ::close(out_);
      out_ = -1;
      continue;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

void Peer::CloseInput() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
}

int Peer::Wait(int timeout_ms) {
  // If the child was already waited for, killed or never started, this returns the stored code,
  // which is -1 unless an earlier Wait saw a normal exit.
  if (pid_ <= 0) return exit_code_;
  // Its output ends when it exits; waitpid then returns at once.
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  // The output is drained into buffer_ up to end of file, so lines printed before the exit can
  // still be taken with ReadLine.
  while (out_ >= 0) {
    struct pollfd pfd = {out_, POLLIN, 0};
    int ready = ::poll(&pfd, 1, MsLeft(deadline));
    // If neither output nor end of file comes within the time left, the child is killed and
    // reaped, and -1 is returned.
    if (ready == 0) {
      Kill();
      return -1;
    }
    if (ready < 0) continue;
    char chunk[512];
    ssize_t n = ::read(out_, chunk, sizeof chunk);
    if (n <= 0) {
      ::close(out_);
      out_ = -1;
    } else {
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  // A child ended by a signal has no exit status, so it counts as -1.
  exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return exit_code_;
}

void Peer::Kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  // The waitpid after SIGKILL reaps the child, so no zombie remains and pid_ can be cleared.
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  exit_code_ = -1;
}

}  // namespace kobj_test
