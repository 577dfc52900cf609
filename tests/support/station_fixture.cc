/*
 * Implements the station root and the process helpers: StationRoot makes a temporary directory and
 * points SENTRAVO_ROOT at it until destroyed, then restores or removes the earlier value; Run
 * starts a program on three pipes, feeds its input and collects both outputs under one deadline;
 * the rest find a free loopback port, poll a condition, and tell whether a process has ended.
 */
#include "tests/support/station_fixture.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace sentravo::testing {

StationRoot::StationRoot() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/sentravo-test-XXXXXX";
  // mkdtemp rewrites the six X's in place, so it needs a writable, NUL-terminated copy.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = buffer.data();
  // Whether the variable existed decides in the destructor between putting the old value back and
  // unsetting it.
  if (const char* old = std::getenv("SENTRAVO_ROOT")) {
    had_previous_ = true;
    previous_ = old;
  }
  ::setenv("SENTRAVO_ROOT", path_.c_str(), 1);
}

StationRoot::~StationRoot() {
  // The error_code form keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
  if (had_previous_) {
    ::setenv("SENTRAVO_ROOT", previous_.c_str(), 1);
  } else {
    ::unsetenv("SENTRAVO_ROOT");
  }
}

std::string BinDir() {
  const char* bin = std::getenv("SENTRAVO_BIN");
  return bin != nullptr ? bin : "build/bin";
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
  return static_cast<bool>(out.flush());
}

RunResult Run(const std::vector<std::string>& argv, const std::string& input, int timeout_ms) {
  RunResult result;
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // O_CLOEXEC keeps these ends out of other programs; dup2 in the child makes descriptors 0, 1 and
  // 2 without that flag, so only they survive execvp. Any pipe failure returns exit_code -1.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    return result;
  }
  pid_t pid = ::fork();
  // execvp searches PATH for a name without '/'; if it returns, the child exits 127, which Run
  // reports as exit code 127.
  if (pid == 0) {
    ::dup2(in_pipe[0], 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // The child's ends are closed first so reads see end-of-file once the child exits; a failed fork
  // closes the parent's ends too.
  if (pid < 0) {
    ::close(in_pipe[1]);
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return result;
  }
  // Standard input is small in tests: write it whole, then close.
  ::signal(SIGPIPE, SIG_IGN);
  // Partial writes are resumed; with SIGPIPE ignored, a child that exits unread makes write fail
  // instead of killing the test, and the loop stops. Closing the pipe then gives the child
  // end-of-file.
  std::size_t written = 0;
  while (written < input.size()) {
    ssize_t n = ::write(in_pipe[1], input.data() + written, input.size() - written);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  ::close(in_pipe[1]);

  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_count = 2;
  bool timed_out = false;
  while (open_count > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    // A poll error ends the loop; streams still open are closed below.
    if (::poll(fds, 2, static_cast<int>(left.count())) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      // End-of-file (0) or an error closes that stream and sets fd to -1, which poll ignores; the
      // loop ends when both are closed.
      if (n <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      } else {
        (i == 0 ? result.out : result.err).append(buf, static_cast<std::size_t>(n));
      }
    }
  }
  // Killed on timeout, then always reaped by waitpid so no zombie remains.
  if (timed_out) ::kill(pid, SIGKILL);
  for (auto& f : fds) {
    if (f.fd >= 0) ::close(f.fd);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // exit(3) gives 3; a timeout or a death by signal gives -1.
  result.exit_code = (!timed_out && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
  return result;
}

int FreeLoopbackPort(bool udp) {
  // Binding port 0 lets the system choose; getsockname reads its choice. The socket is closed
  // before returning, so the port is only known to have been free.
  int fd = ::socket(AF_INET, udp ? SOCK_DGRAM : SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  int port = -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

bool PollUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // The condition is checked before the deadline, so one already true returns true even with a
  // zero timeout.
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

bool ProcessEnded(pid_t pid) {
  // Signal 0 only checks the pid; any failure counts as ended.
  if (::kill(pid, 0) != 0) return true;
  // Reaped between the two looks, it has no status left to read.
  std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  // The command name in parentheses may itself hold ')' or spaces, so the last ')' is used; the
  // state letter is two characters later, as in "12 (a) b) Z 1". An empty read finds none and
  // counts as ended.
  std::size_t paren = stat.rfind(')');
  return paren == std::string::npos || (paren + 2 < stat.size() && stat[paren + 2] == 'Z');
}

}  // namespace sentravo::testing
