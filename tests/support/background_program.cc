#include "tests/support/background_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

namespace sentravo::testing {

BackgroundProgram::~BackgroundProgram() {
  if (pid_ > 0) Stop(std::chrono::seconds(5));
  if (out_fd_ >= 0) ::close(out_fd_);
  if (err_fd_ >= 0) ::close(err_fd_);
}

bool BackgroundProgram::Start(const std::vector<std::string>& argv) {
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return false;
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return false;
  }
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) {
    // A test that dies must not leave its programs behind.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    int null_fd = ::open("/dev/null", O_RDONLY);
    ::dup2(null_fd, 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (pid < 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return false;
  }
  pid_ = pid;
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
  return true;
}

void BackgroundProgram::Collect(int timeout_ms) {
  pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  if (::poll(fds, 2, timeout_ms) <= 0) return;
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd < 0 || fds[i].revents == 0) continue;
    char buffer[4096];
    ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
    if (n > 0) {
      (i == 0 ? out_ : err_).append(buffer, static_cast<std::size_t>(n));
    } else {
      ::close(fds[i].fd);
      (i == 0 ? out_fd_ : err_fd_) = -1;
    }
  }
}

int BackgroundProgram::Reap(bool block) {
  if (pid_ <= 0) return exit_code_;
  int status = 0;
  pid_t done = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
  if (done == pid_) {
    pid_ = -1;
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Whatever it wrote before it ended is still in the pipes.
    while (out_fd_ >= 0 || err_fd_ >= 0) Collect(100);
  }
  return exit_code_;
}

int BackgroundProgram::CountOutput(const std::string& text) const {
  int count = 0;
  for (std::size_t at = out_.find(text); at != std::string::npos; at = out_.find(text, at + text.size())) ++count;
  return count;
}

bool BackgroundProgram::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout, int times) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (CountOutput(text) < times) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    if (out_fd_ < 0 && err_fd_ < 0) return false;
    Collect(static_cast<int>(std::min<long long>(left.count(), 100)));
    Reap(false);
    if (pid_ <= 0 && CountOutput(text) < times) return false;
  }
  return true;
}

int BackgroundProgram::Wait(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (pid_ > 0) {
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    Collect(50);
    Reap(false);
  }
  return exit_code_;
}

int BackgroundProgram::Stop(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return exit_code_;
  ::kill(pid_, SIGTERM);
  if (Wait(timeout) == -1 && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    Reap(true);
    exit_code_ = -1;
  }
  return exit_code_;
}

}  // namespace sentravo::testing
