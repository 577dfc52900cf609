// trapstorm: how many PET traps per second the station forwards without
// loss, beside net-snmp's snmptrapd forwarding the same stream, in one run.
//
//   trapstorm [--rates R1,R2,...] [--step-seconds S] [--soak-seconds N]
//             [--soak-rate R] [--sources N] [--skip-snmptrapd] [--limit SECONDS]
//             [--pattern burst|spread|both] [--keep]
//
// In a fresh station root of its own (a temporary directory) it sets up and
// starts the station as its services, as stationctl does: the trap service
// (SNMPTRAP) on 127.0.0.1, the SNMP service with TrapRelay, and AlertIntake
// with PulseWatch. The station's name resolves to 127.0.0.2, where a
// counting socket takes the formatted traps WireSend sends to the station's
// trap port. Then N machines (127.0.1.1 and up, 200 by default) send PET
// traps of mixed specific numbers, open loop and paced in ticks of a
// millisecond (at 50,000/s, 50 traps every millisecond), at each rate for S
// seconds (3). After each step the harness waits until nothing more comes,
// then counts: every trap sent should come out as one formatted trap.
//
// That is the burst pattern, in which every daemon reads a batch per
// wake-up. Traps from many machines come spread out instead: with
// --pattern spread each trap goes out in a send of its own, evenly spaced
// (at 5,000/s one every 200 us), so that each pays its own wake-ups;
// --pattern both runs the rates in bursts, then spread.
//
// The same stream then goes to snmptrapd (its own configuration in the
// temporary directory: no authorization, a trap log line of numbers only so
// that no host name is looked up per trap, every trap forwarded to a
// counting socket on 127.0.0.1).
//
// For every rate it prints sent, delivered, lost, the rate reached and the
// CPU seconds each daemon spent in that step (from /proc/<pid>/stat), also
// as microseconds per trap sent, and the context switches of its threads per
// trap sent (cs/trap: the wake-ups a trap costs it); then
// the highest lossless rate of each (the highest rate at which it, and at
// every lower rate, lost nothing) and their ratio. With --soak-seconds the
// station then runs at its highest lossless rate (or at --soak-rate) for
// that long (60) while the resident memory of its daemons is sampled every
// five seconds.
//
// A daemon that lost traps at two rates in a row is not driven harder. Every
// wait is bounded, --limit (900 s) bounds the whole run, and everything the
// harness started is stopped and its temporary directory removed, also on
// failure or on SIGINT/SIGTERM (--keep leaves the directory, so that the
// station's logs tell where traps were lost). Exit code 0 when the run
// completed, 1 when something could not be started, 2 for a bad command line.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/bench_support.h"
#include "common/pet/pet_constants.h"
#include "common/trapinfo/trapinfo.h"
#include "platform/snmpber/ber.h"
#include "platform/station/station.h"
#include "tools/stationctl/station_setup.h"

namespace {

using benchsupport::BoundPort;
using benchsupport::Child;
using benchsupport::Clock;
using benchsupport::Interrupted;
using benchsupport::OutOfTime;
using benchsupport::PauseMs;
using benchsupport::ProcessUse;
using benchsupport::SecondsSince;
using benchsupport::ServicePid;
using benchsupport::UdpSocket;
using benchsupport::UseOf;

constexpr char kTrapDaemon[] = "/usr/sbin/snmptrapd";
constexpr char kStationName[] = "127.0.0.2";  // where the station's formatted traps go
constexpr char kLoopback[] = "127.0.0.1";

struct Options {
  std::vector<long> rates = {2000, 4000, 6000, 8000, 12000, 20000, 30000, 40000, 50000, 60000, 80000, 100000};
  double step_seconds = 3;
  double soak_seconds = 60;
  long soak_rate = 0;  // 0: the station's highest lossless rate
  int sources = 200;
  bool snmptrapd = true;
  double limit_seconds = 900;
  bool burst = true;    // the rates sent in ticks of a millisecond
  bool spread = false;  // the rates sent one trap at a time, evenly spaced
  bool keep = false;    // the temporary directory is left for its logs
};

// --------------------------------------------------------------- the traffic

std::vector<std::uint8_t> PetTrap(const BYTE agent[4], AsnInteger32 specific, std::uint32_t time_stamp) {
  static BYTE community[] = "public";
  // A PET event record: GUID, sequence, time, UTC offset, trap source 0x20
  // (IPMI), event source 0x50 (NIC), severity, sensor fields, event data.
  static BYTE record[] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD,
                          0xEE, 0xFF, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20, 0x50, 0x08, 0x00,
                          0x01, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x19};
  snmpber::TrapMessage m;
  m.community = {community, 6, FALSE};
  m.agent_address = {const_cast<BYTE*>(agent), 4, FALSE};
  snmp::OidFromText(sentravo::kPetEnterpriseText, &m.enterprise);
  m.generic = 6;
  m.specific = specific;
  m.time_stamp = time_stamp;
  m.variables.list = static_cast<SnmpVarBind*>(SnmpUtilMemAlloc(sizeof(SnmpVarBind)));
  m.variables.len = 1;
  snmp::OidFromText(sentravo::kPetRecordVariableText, &m.variables.list[0].name);
  m.variables.list[0].value.asnType = ASN_OCTETSTRING;
  m.variables.list[0].value.asnValue.string = {record, sizeof record, FALSE};
  std::vector<std::uint8_t> datagram;
  snmpber::EncodeTrapMessage(m, &datagram);
  m.variables.list[0].value.asnValue.string = {};
  m.agent_address = {};
  return datagram;
}

// The machines: their traps of mixed specific numbers, encoded once, sent
// from one socket with each machine's own source address (IP_PKTINFO), many
// per system call, so that the harness spends little of the machine's CPU on
// making the storm.
class Machines {
 public:
  ~Machines() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Open(int count, std::string* why) {
    // Specific numbers that all decode: threshold and digital events of
    // temperature, processor presence, a watchdog expiry.
    const AsnInteger32 specifics[] = {0x010102, 0x010109, 0x056F00, 0x236F00, 0x010107, 0x076F01};
    fd_ = UdpSocket("0.0.0.0", 0, 0);
    if (fd_ < 0) {
      *why = std::string("cannot make the machines' socket: ") + std::strerror(errno);
      return false;
    }
    int size = 4 << 20;
    if (::setsockopt(fd_, SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof size) != 0) {
      ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    }
    for (int s = 0; s < count; ++s) {
      BYTE agent[4] = {127, 0, 1, static_cast<BYTE>(s + 1)};
      in_addr source{};
      ::inet_pton(AF_INET, ("127.0.1." + std::to_string(s + 1)).c_str(), &source);
      sources_.push_back(source);
      for (AsnInteger32 specific : specifics) traps_.push_back(PetTrap(agent, specific, static_cast<std::uint32_t>(s)));
    }
    kinds_ = sizeof specifics / sizeof specifics[0];
    return true;
  }
  bool Aim(const std::string& address, int port) {
    to_ = {};
    to_.sin_family = AF_INET;
    to_.sin_port = htons(static_cast<std::uint16_t>(port));
    return ::inet_pton(AF_INET, address.c_str(), &to_.sin_addr) == 1;
  }
  // Traps number first .. first+count-1; trap i comes from machine i mod N,
  // kinds in turn so every machine sends all. False when a send failed.
  bool Send(std::uint64_t first, std::uint64_t count = 1) {
    constexpr std::size_t kBatch = 64;
    mmsghdr messages[kBatch];
    iovec iov[kBatch];
    alignas(cmsghdr) char control[kBatch][CMSG_SPACE(sizeof(in_pktinfo))];
    while (count > 0) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, kBatch));
      for (std::size_t k = 0; k < n; ++k) {
        const std::uint64_t i = first + k;
        const std::size_t machine = i % sources_.size();
        const std::size_t kind = (i / sources_.size() + machine) % kinds_;
        const auto& trap = traps_[machine * kinds_ + kind];
        iov[k] = {const_cast<std::uint8_t*>(trap.data()), trap.size()};
        messages[k] = {};
        msghdr& m = messages[k].msg_hdr;
        m.msg_name = &to_;
        m.msg_namelen = sizeof to_;
        m.msg_iov = &iov[k];
        m.msg_iovlen = 1;
        m.msg_control = control[k];
        m.msg_controllen = sizeof control[k];
        cmsghdr* c = CMSG_FIRSTHDR(&m);
        c->cmsg_level = IPPROTO_IP;
        c->cmsg_type = IP_PKTINFO;
        c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        in_pktinfo info{};
        info.ipi_spec_dst = sources_[machine];
        std::memcpy(CMSG_DATA(c), &info, sizeof info);
      }
      int sent = ::sendmmsg(fd_, messages, static_cast<unsigned>(n), 0);
      if (sent < 0) {
        if (errno == EINTR) continue;
        if (errno == ENOBUFS || errno == EAGAIN) {
          PauseMs(1);
          continue;
        }
        return false;
      }
      first += static_cast<std::uint64_t>(sent);
      count -= static_cast<std::uint64_t>(sent);
    }
    return true;
  }

 private:
  int fd_ = -1;
  sockaddr_in to_{};
  std::vector<in_addr> sources_;
  std::vector<std::vector<std::uint8_t>> traps_;
  std::size_t kinds_ = 1;
};

// The counting socket: a thread that takes every datagram and counts those
// the predicate accepts.
class Sink {
 public:
  using Accept = std::function<bool(const std::uint8_t*, std::size_t)>;
  Sink(const std::string& address, int port, Accept accept) : accept_(std::move(accept)) {
    fd_ = UdpSocket(address, port, 32 << 20);
    stop_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    int on = 1;
    if (fd_ >= 0) ::setsockopt(fd_, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on);
    if (fd_ >= 0 && stop_ >= 0) thread_ = std::thread([this] { Run(); });
  }
  ~Sink() {
    if (thread_.joinable()) {
      std::uint64_t one = 1;
      [[maybe_unused]] ssize_t n = ::write(stop_, &one, sizeof one);
      thread_.join();
    }
    if (fd_ >= 0) ::close(fd_);
    if (stop_ >= 0) ::close(stop_);
  }
  bool ok() const { return thread_.joinable(); }
  int port() const { return BoundPort(fd_); }
  std::uint64_t counted() const { return counted_; }
  std::uint64_t others() const { return others_; }
  std::uint64_t kernel_drops() const { return kernel_drops_; }

 private:
  // Reads what has come, then sleeps a millisecond before looking again (the
  // socket's buffer holds the storm meanwhile): a counter woken for every
  // datagram would take CPU from the daemon it measures.
  void Run() {
    constexpr int kBatch = 256;
    static thread_local std::uint8_t buffers[kBatch][2048];
    bool drained = false;
    for (;;) {
      pollfd fds[2] = {{stop_, POLLIN, 0}, {fd_, POLLIN, 0}};
      if (drained && ::poll(fds, 1, 1) > 0) return;
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
      if (fds[0].revents != 0) return;
      iovec iov[kBatch];
      mmsghdr messages[kBatch];
      alignas(cmsghdr) char control[kBatch][CMSG_SPACE(sizeof(std::uint32_t))];
      for (int i = 0; i < kBatch; ++i) {
        iov[i] = {buffers[i], sizeof buffers[i]};
        messages[i] = {};
        messages[i].msg_hdr.msg_iov = &iov[i];
        messages[i].msg_hdr.msg_iovlen = 1;
        messages[i].msg_hdr.msg_control = control[i];
        messages[i].msg_hdr.msg_controllen = sizeof control[i];
      }
      int n = ::recvmmsg(fd_, messages, kBatch, MSG_DONTWAIT, nullptr);
      drained = n < kBatch;
      for (int i = 0; i < n; ++i) {
        msghdr& m = messages[i].msg_hdr;
        for (cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c)) {
          if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL) {
            std::uint32_t dropped;
            std::memcpy(&dropped, CMSG_DATA(c), sizeof dropped);
            kernel_drops_ = dropped;
          }
        }
        if (accept_(buffers[i], messages[i].msg_len)) {
          ++counted_;
        } else {
          ++others_;
        }
      }
    }
  }

  Accept accept_;
  int fd_ = -1;
  int stop_ = -1;
  std::thread thread_;
  std::atomic<std::uint64_t> counted_{0};
  std::atomic<std::uint64_t> others_{0};
  std::atomic<std::uint64_t> kernel_drops_{0};
};

// Whether a datagram is one of WireSend's formatted traps: it carries the
// product enterprise as its enterprise.
bool IsFormattedTrap(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> enterprise = {
      0x06, static_cast<std::uint8_t>(sentravo::kProductEnterpriseOidLength - 1),
      static_cast<std::uint8_t>(40 * sentravo::kProductEnterpriseOid[0] + sentravo::kProductEnterpriseOid[1])};
  for (std::size_t i = 2; i < sentravo::kProductEnterpriseOidLength; ++i) {
    enterprise.push_back(static_cast<std::uint8_t>(sentravo::kProductEnterpriseOid[i]));
  }
  return std::search(data, data + size, enterprise.begin(), enterprise.end()) != data + size;
}

// --------------------------------------------------------------- one daemon

struct Daemon {
  std::string name;
  std::vector<std::pair<std::string, pid_t>> processes;  // what to measure
};

struct Step {
  long rate = 0;
  std::uint64_t sent = 0;
  std::uint64_t delivered = 0;
  double achieved = 0;  // traps per second actually sent
  std::vector<double> cpu;
  std::vector<long> switches;  // context switches in the step; -1 unknown
  std::vector<long> rss_kb;
  bool lossless() const { return sent > 0 && delivered >= sent; }
};

// Waits until count() reaches want or stops growing for quiet_ms; bounded.
std::uint64_t Drain(const Sink& sink, std::uint64_t want, int quiet_ms, int limit_ms) {
  auto start = Clock::now();
  std::uint64_t last = sink.counted();
  auto changed = Clock::now();
  while (sink.counted() < want && !Interrupted()) {
    PauseMs(20);
    std::uint64_t now = sink.counted();
    if (now != last) {
      last = now;
      changed = Clock::now();
    }
    if (SecondsSince(changed) * 1000 >= quiet_ms || SecondsSince(start) * 1000 >= limit_ms) break;
  }
  return sink.counted();
}

// Sends probes until one comes through, then lets the rest arrive: the
// daemon listens end to end.
bool WaitUntilForwarding(Machines& machines, Sink& sink) {
  std::uint64_t before = sink.counted();
  for (int attempt = 0; attempt < 100 && !OutOfTime(); ++attempt) {
    if (!machines.Send(static_cast<std::uint64_t>(attempt))) return false;
    for (int i = 0; i < 10 && sink.counted() == before; ++i) PauseMs(20);
    if (sink.counted() != before) {
      Drain(sink, ~0ull, 1000, 5000);
      return true;
    }
  }
  return false;
}

// every_5s, when given, is called every five seconds of sending with the
// seconds sent so far.
Step RunStep(long rate, double seconds, bool spread, Machines& machines, Sink& sink, const Daemon& daemon,
             const std::function<void(double)>& every_5s = nullptr) {
  Step step;
  step.rate = rate;
  std::vector<ProcessUse> before;
  for (const auto& p : daemon.processes) before.push_back(UseOf(p.second));
  const std::uint64_t counted_before = sink.counted();
  const std::uint64_t total = static_cast<std::uint64_t>(static_cast<double>(rate) * seconds);
  const auto start = Clock::now();
  const auto give_up = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds + 2));
  if (spread) {
    double next_tick = 5;
    while (step.sent < total && !Interrupted() && Clock::now() < give_up) {
      const double elapsed = SecondsSince(start);
      if (every_5s && elapsed >= next_tick) {
        every_5s(next_tick);
        next_tick += 5;
      }
      // One trap per send, each at its own time; a harness that fell behind
      // sends the next at once, still one at a time.
      const auto at = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                  static_cast<double>(step.sent) / static_cast<double>(rate)));
      if (at > Clock::now()) std::this_thread::sleep_until(at);
      if (!machines.Send(step.sent, 1)) break;
      ++step.sent;
    }
    step.achieved = static_cast<double>(step.sent) / std::max(1e-9, SecondsSince(start));
  } else {
    // The storm goes out in ticks of a millisecond, what fell due in the tick
    // at once; a send that failed ends the step.
    step.sent = benchsupport::SendInTicks(
        rate, total, give_up, [&](std::uint64_t first, std::uint64_t count) { return machines.Send(first, count); },
        &step.achieved, every_5s);
  }
  step.delivered = Drain(sink, counted_before + step.sent, 1500, 20000) - counted_before;
  for (std::size_t i = 0; i < daemon.processes.size(); ++i) {
    ProcessUse after = UseOf(daemon.processes[i].second);
    step.cpu.push_back(after.cpu_seconds >= 0 && before[i].cpu_seconds >= 0 ? after.cpu_seconds - before[i].cpu_seconds
                                                                            : -1);
    step.switches.push_back(after.switches >= 0 && before[i].switches >= 0 ? after.switches - before[i].switches : -1);
    step.rss_kb.push_back(after.rss_kb);
  }
  return step;
}

void PrintStep(const Daemon& daemon, const Step& s) {
  std::printf("  %-10s %8ld/s  sent %8llu  delivered %8llu  lost %7llu  reached %8.0f/s ", daemon.name.c_str(), s.rate,
              static_cast<unsigned long long>(s.sent), static_cast<unsigned long long>(s.delivered),
              static_cast<unsigned long long>(s.sent > s.delivered ? s.sent - s.delivered : 0), s.achieved);
  for (std::size_t i = 0; i < daemon.processes.size(); ++i) {
    // The CPU per trap sent; /proc counts in ticks of 10 ms, so a short step
    // at a low rate gives a coarse figure.
    const double per_trap = s.cpu[i] >= 0 && s.sent > 0 ? s.cpu[i] * 1e6 / static_cast<double>(s.sent) : -1;
    // Context switches per trap: how many wake-ups each trap costs the daemon.
    const double switches =
        s.switches[i] >= 0 && s.sent > 0 ? static_cast<double>(s.switches[i]) / static_cast<double>(s.sent) : -1;
    std::printf(" | %s cpu %.2fs %.1fus/trap %.2fcs/trap rss %ldkB", daemon.processes[i].first.c_str(), s.cpu[i],
                per_trap, switches, s.rss_kb[i]);
  }
  std::printf("\n");
  std::fflush(stdout);
}

// Drives a daemon through the rates; stops after two lossy rates in a row.
std::vector<Step> RunSeries(const Options& options, bool spread, Machines& machines, Sink& sink, const Daemon& daemon) {
  std::vector<Step> steps;
  int lossy_in_a_row = 0;
  std::printf("  %s\n", spread ? "spread: one trap per send, evenly spaced" : "bursts: a millisecond's traps at once");
  for (long rate : options.rates) {
    if (OutOfTime() || lossy_in_a_row >= 2) break;
    steps.push_back(RunStep(rate, options.step_seconds, spread, machines, sink, daemon));
    PrintStep(daemon, steps.back());
    lossy_in_a_row = steps.back().lossless() ? 0 : lossy_in_a_row + 1;
  }
  return steps;
}

// The highest rate lossless with every lower rate lossless too; 0 when none.
long HighestLossless(const std::vector<Step>& steps) {
  long best = 0;
  for (const Step& s : steps) {
    if (!s.lossless()) break;
    best = s.rate;
  }
  return best;
}

// ---------------------------------------------------------------- the station

std::string ProgramDirDefault() {
#ifdef TRAPSTORM_BIN_DIR
  return TRAPSTORM_BIN_DIR;
#else
  return {};
#endif
}

// The station as its services; stopped again when this goes.
class Station {
 public:
  ~Station() { Stop(); }
  bool Start(std::string* why) {
    // The station's name goes to its own address, apart from the trap
    // service's, so that the counting socket takes the formatted traps.
    stationctl::StationPorts ports;
    if (!stationctl::PrepareRoot(why) || !stationctl::WriteNetworkFiles(&ports, why, kStationName)) return false;
    trap_port_ = ports.trap_port;
    const std::string programs = stationctl::ProgramDir();
    if (!stationctl::RegisterTrapRelay(why) || !stationctl::RegisterServices(programs, why) ||
        !stationctl::InstallReceiver(programs, why)) {
      return false;
    }
    for (const char* service : stationctl::kStationServices) {
      bool started = false;
      started_ = true;
      if (!stationctl::StartStationService(service, &started, why)) return false;
    }
    return true;
  }
  void Stop() {
    if (!started_) return;
    started_ = false;
    for (auto it = std::rbegin(stationctl::kStationServices); it != std::rend(stationctl::kStationServices); ++it) {
      bool stopped = false;
      std::string why;
      if (!stationctl::StopStationService(*it, &stopped, &why)) std::fprintf(stderr, "trapstorm: %s\n", why.c_str());
    }
  }
  int trap_port() const { return trap_port_; }

 private:
  int trap_port_ = 0;
  bool started_ = false;
};

// snmptrapd on 127.0.0.1 with a configuration of its own that forwards
// every trap to forward_port.
bool StartTrapDaemon(const std::string& directory, int forward_port, Child* child, int* port, std::string* why) {
  std::filesystem::create_directories(directory + "/persist");
  const std::string conf = directory + "/snmptrapd.conf";
  {
    std::ofstream out(conf, std::ios::trunc);
    // Its default trap line names the agent's host, one name look-up per
    // trap that would measure the resolver, not the daemon: numbers only.
    out << "disableAuthorization yes\n"
        << "doNotLogTraps yes\n"
        << "format1 %a %N %w %q\\n\n"
        << "format2 %a %N\\n\n"
        << "forward default udp:" << kLoopback << ":" << forward_port << "\n";
  }
  const std::string log = directory + "/snmptrapd.log";
  const std::vector<std::string> env = {"SNMP_PERSISTENT_DIR=" + directory + "/persist", "SNMPCONFPATH=" + directory,
                                        "HOME=" + directory, "MIBS=", "MIBDIRS=/dev/null"};
  for (int attempt = 0; attempt < 3; ++attempt) {
    int probe = UdpSocket(kLoopback, 0, 0);
    *port = BoundPort(probe);
    ::close(probe);
    if (!child->Start({kTrapDaemon, "-f", "-Lf", log, "-C", "-c", conf, "-M", "/dev/null", "-m", "", "-n", "-On",
                       std::string("udp:") + kLoopback + ":" + std::to_string(*port)},
                      env, directory + "/snmptrapd.out")) {
      *why = std::string("cannot start ") + kTrapDaemon + ": " + std::strerror(errno);
      return false;
    }
    // It logs its version once its port is open, and ends at once when it
    // cannot open it.
    for (int i = 0; i < 200 && child->Running(); ++i) {
      std::ifstream in(log);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (text.find("NET-SNMP version") != std::string::npos) return true;
      PauseMs(50);
    }
    child->Stop();
  }
  *why = std::string(kTrapDaemon) + " did not come up (see its log)";
  return false;
}

// ------------------------------------------------------------------ the run

bool ParseOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](double* out) {
      if (i + 1 >= argc) return false;
      char* end = nullptr;
      *out = std::strtod(argv[++i], &end);
      return *end == '\0' && *out >= 0;
    };
    double number = 0;
    if (a == "--rates" && i + 1 < argc) {
      if (!benchsupport::ParseRates(argv[++i], &o->rates)) return false;
    } else if (a == "--step-seconds" && value(&number) && number > 0) {
      o->step_seconds = number;
    } else if (a == "--soak-seconds" && value(&number)) {
      o->soak_seconds = number;
    } else if (a == "--soak-rate" && value(&number) && number >= 1) {
      o->soak_rate = static_cast<long>(number);
    } else if (a == "--sources" && value(&number) && number >= 1 && number <= 254) {
      o->sources = static_cast<int>(number);
    } else if (a == "--limit" && value(&number) && number > 0) {
      o->limit_seconds = number;
    } else if (a == "--skip-snmptrapd") {
      o->snmptrapd = false;
    } else if (a == "--keep") {
      o->keep = true;
    } else if (a == "--pattern" && i + 1 < argc) {
      const std::string pattern = argv[++i];
      if (pattern != "burst" && pattern != "spread" && pattern != "both") return false;
      o->burst = pattern != "spread";
      o->spread = pattern != "burst";
    } else {
      return false;
    }
  }
  return !o->rates.empty();
}

// At one rate for a while without a pause, sampling the daemons' memory
// every five seconds.
void Soak(long rate, double seconds, Machines& machines, Sink& sink, const Daemon& daemon) {
  std::printf("\nsoak: the station at %ld traps/s for %.0f s, resident memory every 5 s\n", rate, seconds);
  auto sample = [&](double at) {
    std::printf("  %5.0fs", at);
    for (const auto& p : daemon.processes) std::printf("  %s %ldkB", p.first.c_str(), UseOf(p.second).rss_kb);
    std::printf("  formatted traps so far %llu\n", static_cast<unsigned long long>(sink.counted()));
    std::fflush(stdout);
  };
  sample(0);
  Step s = RunStep(rate, seconds, false, machines, sink, daemon, sample);
  sample(seconds);
  std::printf("  soak: ");
  PrintStep(daemon, s);
}

int Run(const Options& options, const std::string& temp) {
  const std::string root = temp + "/station";
  ::setenv("SENTRAVO_ROOT", root.c_str(), 1);
  const char* bin = std::getenv("SENTRAVO_BIN");
  if ((bin == nullptr || *bin == '\0') && !ProgramDirDefault().empty()) {
    ::setenv("SENTRAVO_BIN", ProgramDirDefault().c_str(), 1);
  }

  std::string why;
  Machines machines;
  if (!machines.Open(options.sources, &why)) {
    std::fprintf(stderr, "trapstorm: %s\n", why.c_str());
    return 1;
  }
  std::printf("trapstorm: %d machines, rates %ld to %ld traps/s, %.1f s each; station root %s\n", options.sources,
              options.rates.front(), options.rates.back(), options.step_seconds, root.c_str());

  // Per pattern: bursts first, then spread.
  std::vector<bool> patterns;
  if (options.burst) patterns.push_back(false);
  if (options.spread) patterns.push_back(true);
  std::vector<std::vector<Step>> station_steps, daemon_steps;
  {
    Station station;
    if (!station.Start(&why)) {
      std::fprintf(stderr, "trapstorm: the station did not start: %s\n", why.c_str());
      return 1;
    }
    Sink sink(kStationName, station.trap_port(), IsFormattedTrap);
    Daemon daemon{"station",
                  {{"snmptrapsvc", ServicePid(stationctl::kTrapServiceName)},
                   {"AlertIntake", ServicePid(stationctl::kReceiverServiceName)},
                   {"snmpsvc", ServicePid(stationctl::kSnmpServiceName)}}};
    if (!sink.ok() || !machines.Aim(kLoopback, station.trap_port()) || !WaitUntilForwarding(machines, sink)) {
      std::fprintf(stderr, "trapstorm: the station forwards nothing (counting socket %s:%d)\n", kStationName,
                   station.trap_port());
      return 1;
    }
    std::printf("\nthe station (trap service pid %d, AlertIntake pid %d, SNMP service pid %d)\n",
                daemon.processes[0].second, daemon.processes[1].second, daemon.processes[2].second);
    std::fflush(stdout);
    for (bool spread : patterns) station_steps.push_back(RunSeries(options, spread, machines, sink, daemon));
    long best = HighestLossless(station_steps.front());
    const long soak_rate = options.soak_rate > 0 ? options.soak_rate : best;
    if (options.soak_seconds > 0 && soak_rate > 0) Soak(soak_rate, options.soak_seconds, machines, sink, daemon);
    if (sink.kernel_drops() != 0) {
      std::printf("  (the counting socket itself dropped %llu: the figures above understate the station)\n",
                  static_cast<unsigned long long>(sink.kernel_drops()));
    }
  }

  if (options.snmptrapd && !OutOfTime()) {
    Sink sink(kLoopback, 0, [](const std::uint8_t*, std::size_t) { return true; });
    Child child;
    int port = 0;
    if (!sink.ok() || !StartTrapDaemon(temp + "/snmptrapd", sink.port(), &child, &port, &why)) {
      std::fprintf(stderr, "trapstorm: %s\n", why.empty() ? "no counting socket" : why.c_str());
      return 1;
    }
    Daemon daemon{"snmptrapd", {{"snmptrapd", child.pid()}}};
    if (!machines.Aim(kLoopback, port) || !WaitUntilForwarding(machines, sink)) {
      std::fprintf(stderr, "trapstorm: snmptrapd forwards nothing\n");
      return 1;
    }
    std::printf("\nsnmptrapd (pid %d)\n", child.pid());
    for (bool spread : patterns) daemon_steps.push_back(RunSeries(options, spread, machines, sink, daemon));
  }

  for (std::size_t p = 0; p < patterns.size(); ++p) {
    const long station_best = p < station_steps.size() ? HighestLossless(station_steps[p]) : 0;
    const long daemon_best = p < daemon_steps.size() ? HighestLossless(daemon_steps[p]) : 0;
    std::printf("\nhighest lossless rate%s: station %ld traps/s", patterns[p] ? " (spread)" : "", station_best);
    if (options.snmptrapd) {
      std::printf(", snmptrapd %ld traps/s", daemon_best);
      if (daemon_best > 0) std::printf(", ratio %.1fx", static_cast<double>(station_best) / daemon_best);
    }
  }
  std::printf("\n");
  if (Interrupted()) std::printf("(interrupted)\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    std::fprintf(stderr,
                 "usage: trapstorm [--rates R1,R2,...] [--step-seconds S] [--soak-seconds N] [--soak-rate R] "
                 "[--sources N] [--skip-snmptrapd] [--limit SECONDS] [--pattern burst|spread|both] [--keep]\n");
    return 2;
  }
  benchsupport::SetTimeLimit(options.limit_seconds);
  benchsupport::InstallStopSignals();
  // Spread traps are timed one by one: the sender's sleeps end when asked,
  // not up to the default 50 us later.
  ::prctl(PR_SET_TIMERSLACK, 1000UL, 0, 0, 0);

  benchsupport::TempDir temp("trapstorm");
  if (!temp.ok()) {
    std::fprintf(stderr, "trapstorm: cannot make a temporary directory: %s\n", std::strerror(errno));
    return 1;
  }
  int rc = Run(options, temp.path());
  if (options.keep) {
    temp.Keep();
    std::printf("the station's root and logs are kept in %s\n", temp.path().c_str());
  }
  return rc;
}
