// trapservice_harness: sends traps to the trap service at a given rate and
// accounts for every one of them at a subscriber.
//
//   trapservice_harness [--count N] [--rate R] [--seconds S] [--service PATH] [--queue Q]
//
// It makes a station root of its own (a fresh temporary directory), gives the
// station a free loopback trap port, starts the trap service program
// (snmptrapsvc beside this program's build tree, or PATH), subscribes through
// the manager interface, and sends N traps (100000) from one loopback socket,
// R per second (0: as fast as it can). Then, once the service has gone
// quiet, it sends a closing trap until one arrives: every trap before it has
// then either arrived or been counted as dropped, by the kernel at the trap
// port, by the trap service for this subscriber, or by the manager
// interface's queue. It prints what was sent, received and dropped and the
// rates, stops the service and removes its station. Exit code 0 when every
// trap is accounted for and the service stopped cleanly, else 1 (2 for a bad
// command line). Every wait is bounded; --seconds (120) bounds the whole run.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/pet/pet_constants.h"
#include "platform/kobj/kobj.h"
#include "platform/mgmtapi/mgmtapi.h"
#include "platform/net/net.h"
#include "platform/snmpber/ber.h"
#include "platform/station/station.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  unsigned long long count = 100000;
  unsigned long long rate = 0;
  unsigned long long seconds = 120;
  unsigned long long queue = 0;
  std::string service;
};

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void PauseMs(int ms) {
  pollfd none{-1, 0, 0};
  ::poll(&none, 0, ms);
}

// The closing traps carry specific numbers below zero, the counted ones 0 and up.
std::vector<std::uint8_t> Trap(int specific) {
  snmpber::TrapMessage m;
  static BYTE community[] = "public";
  static BYTE agent[] = {127, 0, 0, 1};
  m.community = {community, 6, FALSE};
  m.agent_address = {agent, 4, FALSE};
  snmp::OidFromText(sentravo::kPetEnterpriseText, &m.enterprise);
  m.generic = SNMP_GENERICTRAP_ENTERSPECIFIC;
  m.specific = specific;
  m.time_stamp = 1;
  static BYTE record[] = "harness trap payload of a PET-like size..........";
  m.variables.list = static_cast<SnmpVarBind*>(SnmpUtilMemAlloc(sizeof(SnmpVarBind)));
  m.variables.len = 1;
  snmp::OidFromText(sentravo::kPetRecordVariableText, &m.variables.list[0].name);
  m.variables.list[0].value.asnType = ASN_OCTETSTRING;
  m.variables.list[0].value.asnValue.string = {record, sizeof record - 1, FALSE};
  std::vector<std::uint8_t> out;
  snmpber::EncodeTrapMessage(m, &out);
  return out;
}

// Sum of the second column of /proc/net/softnet_stat: packets the kernel
// dropped from its input backlogs, for the whole machine. -1 when unreadable.
long long SoftnetDrops() {
  std::ifstream in("/proc/net/softnet_stat");
  if (!in) return -1;
  long long total = 0;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string processed, dropped;
    if (words >> processed >> dropped) total += std::stoll(dropped, nullptr, 16);
  }
  return total;
}

bool ParseNumber(const char* text, unsigned long long* value) {
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || text[0] == '-') return false;
  *value = v;
  return true;
}

int FreeUdpPort() {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

// The trap service program as a child, with its standard output on a pipe.
class ServiceProcess {
 public:
  ~ServiceProcess() { Stop(); }

  bool Start(const std::string& program, unsigned long long queue) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> args = {program, "--address", "127.0.0.1"};
    if (queue != 0) args.insert(args.end(), {"--queue", std::to_string(queue)});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int error = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    out_ = out[0];
    if (error != 0) {
      pid_ = -1;
      std::fprintf(stderr, "trapservice_harness : cannot start %s: %s\n", program.c_str(), std::strerror(error));
      return false;
    }
    // Ready once it says where it listens.
    std::string text;
    auto deadline = Clock::now() + std::chrono::seconds(20);
    while (text.find('\n') == std::string::npos && Clock::now() < deadline) {
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 100) == 1) {
        char buffer[256];
        ssize_t n = ::read(out_, buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
      }
    }
    if (text.rfind("listening on ", 0) != 0) {
      std::fprintf(stderr, "trapservice_harness : the trap service did not start\n");
      return false;
    }
    return true;
  }

  // SIGTERM, then at most 20 s for it to end (SIGKILL after). True when it
  // ended by itself with exit code 0.
  bool Stop() {
    if (pid_ <= 0) return false;
    ::kill(pid_, SIGTERM);
    int status = 0;
    bool ended = false;
    for (int i = 0; i < 2000 && !ended; ++i) {
      ended = ::waitpid(pid_, &status, WNOHANG) == pid_;
      if (!ended) PauseMs(10);
    }
    if (!ended) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    if (out_ >= 0) ::close(out_);
    out_ = -1;
    return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

// Takes traps as they come, on its own thread, as a program would.
class Consumer {
 public:
  explicit Consumer(HANDLE available) : available_(available), thread_([this] { Main(); }) {}
  ~Consumer() {
    stop_ = true;
    thread_.join();
  }
  std::uint64_t counted() const { return counted_; }
  std::uint64_t closing() const { return closing_; }
  double last_counted_at() const { return last_counted_at_; }
  void set_start(Clock::time_point start) { start_ = start; }

 private:
  void Main() {
    while (!stop_) {
      WaitForSingleObject(available_, 50);
      ResetEvent(available_);
      mgmtapi::ReceivedTrap trap;
      while (mgmtapi::GetTrap(&trap)) {
        if (trap.message.specific >= 0) {
          ++counted_;
          last_counted_at_ = SecondsSince(start_);
        } else {
          ++closing_;
        }
      }
    }
  }

  HANDLE available_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> counted_{0};
  std::atomic<std::uint64_t> closing_{0};
  std::atomic<double> last_counted_at_{0};
  Clock::time_point start_ = Clock::now();
  std::thread thread_;
};

std::string DefaultServicePath() {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    for (auto dir : {self.parent_path(), self.parent_path().parent_path() / "bin"}) {
      if (std::filesystem::exists(dir / "snmptrapsvc")) return (dir / "snmptrapsvc").string();
    }
  }
  return "snmptrapsvc";
}

int Usage() {
  std::fprintf(stderr,
               "usage: trapservice_harness [--count N] [--rate R] [--seconds S] [--service PATH] [--queue Q]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    bool ok = i + 1 < argc;
    if (ok && arg == "--count") {
      ok = ParseNumber(argv[++i], &options.count) && options.count <= 100000000;
    } else if (ok && arg == "--rate") {
      ok = ParseNumber(argv[++i], &options.rate);
    } else if (ok && arg == "--seconds") {
      ok = ParseNumber(argv[++i], &options.seconds) && options.seconds > 0;
    } else if (ok && arg == "--queue") {
      ok = ParseNumber(argv[++i], &options.queue);
    } else if (ok && arg == "--service") {
      options.service = argv[++i];
    } else {
      ok = false;
    }
    if (!ok) return Usage();
  }
  if (options.service.empty()) options.service = DefaultServicePath();
  const auto run_deadline = Clock::now() + std::chrono::seconds(options.seconds);

  // A station of our own.
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/trapservice-harness-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("trapservice_harness : mkdtemp");
    return 1;
  }
  const std::string root = pattern;
  ::setenv("SENTRAVO_ROOT", root.c_str(), 1);
  int port = FreeUdpPort();
  {
    std::ofstream services(net::ServicesFile());
    services << "snmp-trap " << port << "/udp\n";
  }
  ::signal(SIGPIPE, SIG_IGN);

  int result = 1;
  {
    ServiceProcess service;
    HANDLE available = nullptr;
    if (!service.Start(options.service, options.queue)) {
    } else if (!SnmpMgrTrapListen(&available) || !mgmtapi::WaitForSubscription(10000)) {
      std::fprintf(stderr, "trapservice_harness : cannot subscribe to the trap service\n");
    } else {
      Consumer consumer(available);
      int sender = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(static_cast<std::uint16_t>(port));
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ::connect(sender, reinterpret_cast<sockaddr*>(&to), sizeof to);
      const std::vector<std::uint8_t> trap = Trap(0);
      const long long softnet_before = SoftnetDrops();

      // Sending, paced against the clock when a rate is given.
      std::uint64_t sent = 0, send_errors = 0;
      const auto start = Clock::now();
      consumer.set_start(start);
      for (unsigned long long i = 0; i < options.count && Clock::now() < run_deadline; ++i) {
        if (options.rate != 0) {
          auto due = start + std::chrono::nanoseconds(static_cast<long long>(i * 1e9 / options.rate));
          auto ahead = due - Clock::now();
          if (ahead > std::chrono::milliseconds(1))
            PauseMs(static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(ahead).count()));
        }
        if (::send(sender, trap.data(), trap.size(), 0) == static_cast<ssize_t>(trap.size())) {
          ++sent;
        } else {
          ++send_errors;
        }
      }
      const double send_seconds = SecondsSince(start);

      // Quiet: the service has read nothing new for 300 ms and nothing waits here.
      std::uint64_t seen = ~0ULL;
      int quiet_ms = 0;
      while (quiet_ms < 300 && Clock::now() < run_deadline) {
        mgmtapi::TrapStatistics s = mgmtapi::GetTrapStatistics();
        std::uint64_t now_seen = s.service_received + s.received;
        quiet_ms = (now_seen == seen && s.waiting == 0) ? quiet_ms + 20 : 0;
        seen = now_seen;
        PauseMs(20);
      }
      // Closing traps until one arrives.
      std::uint64_t closing_sent = 0;
      for (int k = 0; k < 20 && consumer.closing() == 0 && Clock::now() < run_deadline; ++k) {
        const std::vector<std::uint8_t> closing = Trap(-(k + 1));
        if (::send(sender, closing.data(), closing.size(), 0) == static_cast<ssize_t>(closing.size())) {
          ++closing_sent;
        }
        for (int w = 0; w < 50 && consumer.closing() == 0; ++w) PauseMs(20);
      }
      ::close(sender);
      mgmtapi::TrapStatistics s = mgmtapi::GetTrapStatistics();
      const long long softnet_after = SoftnetDrops();
      const bool closed = consumer.closing() > 0;
      std::uint64_t counted = consumer.counted();
      std::uint64_t dropped = s.port_drops + s.service_drops + s.queue_drops + s.undecodable;
      long long unaccounted =
          static_cast<long long>(sent + closing_sent) - static_cast<long long>(counted + consumer.closing() + dropped);
      double receive_seconds = consumer.last_counted_at();
      std::printf(
          "sent %llu received %llu dropped %llu (at the trap port %llu, by the trap service %llu, "
          "in the subscriber's queue %llu, undecodable %llu) unaccounted %lld\n",
          static_cast<unsigned long long>(sent), static_cast<unsigned long long>(counted),
          static_cast<unsigned long long>(dropped), static_cast<unsigned long long>(s.port_drops),
          static_cast<unsigned long long>(s.service_drops), static_cast<unsigned long long>(s.queue_drops),
          static_cast<unsigned long long>(s.undecodable), unaccounted);
      std::printf("rate: asked %llu/s, sent %.0f traps/s over %.3f s, received %.0f traps/s over %.3f s\n",
                  options.rate, send_seconds > 0 ? sent / send_seconds : 0.0, send_seconds,
                  receive_seconds > 0 ? counted / receive_seconds : 0.0, receive_seconds);
      std::printf(
          "also: %llu send errors (not counted as sent), %llu closing traps sent, %lld input-backlog "
          "drops on the whole machine meanwhile (softnet_stat)\n",
          static_cast<unsigned long long>(send_errors), static_cast<unsigned long long>(closing_sent),
          softnet_before >= 0 && softnet_after >= 0 ? softnet_after - softnet_before : -1LL);
      if (!closed) std::printf("no closing trap arrived: the figures may miss the last drops\n");
      result = closed && unaccounted == 0 ? 0 : 1;
    }
    mgmtapi::StopTrapListen();
    bool clean = service.Stop();
    std::printf("trap service %s\n", clean ? "stopped cleanly" : "did not stop cleanly");
    if (!clean) result = 1;
  }
  std::fflush(stdout);
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return result;
}
