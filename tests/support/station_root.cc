#include "tests/support/station_root.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/background_program.h"

namespace sentravo::testing {

StationRoot::StationRoot() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/sentravo-test-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = buffer.data();
  if (const char* old = std::getenv("SENTRAVO_ROOT")) {
    had_previous_ = true;
    previous_ = old;
  }
  ::setenv("SENTRAVO_ROOT", path_.c_str(), 1);
}

StationRoot::~StationRoot() {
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
  ::signal(SIGPIPE, SIG_IGN);
  RunResult result;
  BackgroundProgram program;
  if (!program.Start(argv, {}, input)) return result;
  result.exit_code = program.Wait(std::chrono::milliseconds(timeout_ms));
  if (program.running()) {
    program.Signal(SIGKILL);
    program.Wait(std::chrono::seconds(10));
    result.exit_code = -1;
  }
  result.out = program.out();
  result.err = program.err();
  return result;
}

namespace {

// Whether the port is free on loopback now (bound and let go).
bool PortIsFree(int port, bool udp) {
  int fd = ::socket(AF_INET, udp ? SOCK_DGRAM : SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return free;
}

// The lowest port the system hands out by itself (to sockets that send
// without binding).
int LowestEphemeralPort() {
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 0;
  if (!(range >> low) || low <= 0) low = 32768;
  return low;
}

}  // namespace

int FreeLoopbackPort(bool udp) {
  // Below the range the system picks from itself: a port picked there is
  // never given meanwhile to another test's socket that sends without
  // binding, as one probed with port 0 may be (a daemon of a station then
  // finds its port taken).
  const int high = LowestEphemeralPort();
  const int low = high > 20000 ? 10000 : 1024;
  thread_local unsigned int seed =
      static_cast<unsigned int>(::getpid()) * 2654435761u ^
      static_cast<unsigned int>(std::chrono::steady_clock::now().time_since_epoch().count());
  for (int attempt = 0; attempt < 64 && high > low; ++attempt) {
    const int port = low + static_cast<int>(rand_r(&seed) % static_cast<unsigned int>(high - low));
    if (PortIsFree(port, udp)) return port;
  }
  // Nothing free there: one the system offers.
  int fd = ::socket(AF_INET, udp ? SOCK_DGRAM : SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

bool FreeLoopbackUdpPorts(int* first, int* second) {
  *first = FreeLoopbackPort(true);
  *second = -1;
  // Asked while the first probe is closed: the system may offer it again.
  for (int attempt = 0; attempt < 8 && *first > 0 && (*second <= 0 || *second == *first); ++attempt) {
    *second = FreeLoopbackPort(true);
  }
  return *first > 0 && *second > 0 && *first != *second;
}

bool PollUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

int Occurrences(const std::string& s, const std::string& text) {
  int count = 0;
  for (std::size_t at = s.find(text); at != std::string::npos; at = s.find(text, at + text.size())) ++count;
  return count;
}

bool WaitForFileText(const std::string& path, const std::string& text, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (watch < 0) return false;
  std::string directory = path.substr(0, path.rfind('/') + 1);
  bool found = false;
  // Watching first, reading then: a change between the two still wakes us.
  if (::inotify_add_watch(watch, directory.c_str(), IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO) >= 0) {
    while (!(found = ReadFile(path).find(text) != std::string::npos)) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      pollfd p{watch, POLLIN, 0};
      if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
      char events[4096];
      while (::read(watch, events, sizeof events) > 0) {
      }
    }
  }
  ::close(watch);
  return found;
}

bool ProcessEnded(pid_t pid) {
  if (::kill(pid, 0) != 0) return true;
  // Reaped between the two looks, it has no status left to read.
  std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  std::size_t paren = stat.rfind(')');
  return paren == std::string::npos || (paren + 2 < stat.size() && stat[paren + 2] == 'Z');
}

}  // namespace sentravo::testing
