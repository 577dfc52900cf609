// rackdark: a rack of emulated machines goes dark and comes back while PET
// traps of other machines flow, and the station is stopped under that flow.
//
//   rackdark [--machines N] [--interval SECONDS] [--rate TRAPS_PER_SECOND]
//            [--limit SECONDS] [--keep]
//
// In a network namespace of its own (so that the rack can stop answering
// pings without touching the machine's) and a fresh station root it starts
// the station as its services, as stationctl does, with presence checks
// every second and the station's name on 127.0.0.2, where a counting socket
// takes every formatted trap. N machines (1,000) are one card emulator
// (cardsim) on 127.3.0.1 upwards, each beating every SECONDS (5) to the
// station, which learns them from their cards. A subscriber of the trap
// service sees every heartbeat, so that each report is timed from the
// machine's own last (or first) heartbeat. PET traps from 127.2.x.y go to
// the station at RATE (1,000) a second throughout, paused only while the
// receiver restarts.
//
// The phases, each checked and its figures printed:
//   dark      the cards stop and pings go unanswered: every machine is
//             reported lost exactly once within 4 intervals + 5 s of its
//             last heartbeat (report times: min/p50/p90/p99/max);
//   back      the cards start again: every machine is reported back exactly
//             once within a second of its first heartbeat;
//   dark+restart, back+restart
//             the same with AlertIntake restarted while the rack is dark and
//             again after it is back: no machine reported twice, none left
//             without its return, nothing reported after the restarts;
//   down      `stationctl down` under the flow: every PET trap the trap
//             service took is forwarded (taken but not forwarded: 0).
// Throughout: no PET trap the trap service took is lost, and the longest a
// trap held up the receiver's listening thread (its log, at each stop) stays
// below a second (one unanswered ping).
//
// Needs root (a network namespace, raw ICMP). Every wait is bounded, --limit
// (900 s) bounds the run, and everything started is stopped and the
// temporary directory removed, also on failure or SIGINT/SIGTERM (--keep
// leaves it for the station's logs). Exit code 0 when every check held, 1
// when one failed or something could not be started, 2 for a bad command
// line.
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <numeric>
#include <regex>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/bench_support.h"
#include "common/pet/pet_constants.h"
#include "platform/snmpber/ber.h"
#include "platform/station/station.h"
#include "platform/trapsvc/protocol.h"
#include "tools/stationctl/station_setup.h"

namespace {

using benchsupport::Child;
using benchsupport::Clock;
using benchsupport::OutOfTime;
using benchsupport::PauseMs;
using benchsupport::SecondsSince;

constexpr char kStationName[] = "127.0.0.2";  // where the station's formatted traps go
constexpr AsnInteger32 kEventSpecific = 24;   // the heartbeat monitor's formatted events
constexpr AsnInteger32 kTemperatureSpecific = 0x010102;
constexpr double kBackWithinSeconds = 1.0;
constexpr double kLongestStallUs = 1e6;  // one unanswered ping

struct Options {
  int machines = 1000;
  int interval = 5;
  int rate = 1000;
  double limit_seconds = 900;
  bool keep = false;
};

std::string ProgramDirDefault() {
#ifdef RACKDARK_BIN_DIR
  return RACKDARK_BIN_DIR;
#else
  return {};
#endif
}

// ---------------------------------------------------------------- addresses

in_addr RackAddress(int i) {
  in_addr a{};
  a.s_addr = htonl((127u << 24) | (3u << 16) | static_cast<std::uint32_t>(i + 1));
  return a;
}
std::string Dotted(in_addr a) {
  char text[INET_ADDRSTRLEN];
  ::inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}
// The rack index of an address, -1 for another.
int RackIndex(in_addr a, int machines) {
  const std::uint32_t h = ntohl(a.s_addr);
  if ((h >> 16) != ((127u << 8) | 3u)) return -1;
  const int i = static_cast<int>(h & 0xFFFF) - 1;
  return i >= 0 && i < machines ? i : -1;
}
bool IsPetSource(in_addr a) { return (ntohl(a.s_addr) >> 16) == ((127u << 8) | 2u); }
in_addr AgentOf(const snmpber::TrapMessage& m) {
  in_addr a{};
  if (m.agent_address.length >= 4) std::memcpy(&a, m.agent_address.stream, 4);
  return a;
}

// ---------------------------------------------------------------- namespace

bool EnterOwnNetwork(std::string* why) {
  if (::unshare(CLONE_NEWNET) != 0) return *why = std::string("unshare: ") + std::strerror(errno), false;
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  if (fd >= 0) ::close(fd);
  if (!up) *why = std::string("cannot bring up loopback: ") + std::strerror(errno);
  return up;
}

// In the harness's own namespace: whether its machines answer pings.
bool AnswerPings(bool answer) {
  int fd = ::open("/proc/sys/net/ipv4/icmp_echo_ignore_all", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, answer ? "0\n" : "1\n", 2) == 2;
  ::close(fd);
  return ok;
}

// ---------------------------------------------------------------- what is seen

enum class Kind { kLost, kBack };
struct Event {
  int machine;
  Kind kind;
  Clock::time_point at;
};

// Everything the harness sees, shared by its threads.
struct Seen {
  explicit Seen(int machines) : last_heartbeat(machines), first_heartbeat_since(machines) {}
  std::mutex mutex;
  std::vector<Clock::time_point> last_heartbeat;         // as the trap service handed it on
  std::vector<Clock::time_point> first_heartbeat_since;  // since `since`; epoch when none
  Clock::time_point since{};
  std::vector<Event> events;  // rack events, in arrival order
  std::atomic<std::uint64_t> pet_sent{0};
  std::atomic<std::uint64_t> pet_taken{0};      // handed on by the trap service
  std::atomic<std::uint64_t> pet_forwarded{0};  // formatted traps out
  std::atomic<std::uint64_t> datagrams_taken{0};
  std::atomic<int> connections_ended{0};  // the trap service closed the subscriber's connection
};

// The trap service's subscriber: the heartbeats of the rack and the PET
// traps it took, as it hands them on.
class Subscriber {
 public:
  Subscriber(Seen* seen, int machines) : seen_(seen), machines_(machines) {}
  ~Subscriber() { Stop(); }
  void Start() {
    thread_ = std::thread([this] { Main(); });
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  void Main() {
    std::vector<std::uint8_t> buffer(trapsvc::kMaxMessage);
    while (!stop_) {
      int fd = Connect();
      if (fd < 0) {
        PauseMs(50);
        continue;
      }
      for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) < 0 && errno != EINTR) break;
        if (stop_) break;
        if ((p.revents & (POLLIN | POLLHUP)) == 0) continue;
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) {
          ++seen_->connections_ended;
          break;
        }
        Take({buffer.data(), static_cast<std::size_t>(n)});
      }
      ::close(fd);
    }
  }
  static int Connect() {
    const std::string path = trapsvc::SubscriptionSocketPath();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return -1;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
  }
  void Take(std::span<const std::uint8_t> message) {
    trapsvc::Header header;
    std::span<const std::uint8_t> datagram;
    if (!trapsvc::ParseMessage(message, &header, &datagram) || header.kind != trapsvc::MessageKind::kDatagram) return;
    ++seen_->datagrams_taken;
    snmpber::TrapMessage m;
    if (!snmpber::DecodeTrapMessage(datagram, &m).ok()) return;
    const in_addr agent = AgentOf(m);
    if (IsPetSource(agent)) {
      ++seen_->pet_taken;
      return;
    }
    const int i = RackIndex(agent, machines_);
    if (i < 0 || m.specific != sentravo::kHeartbeatSpecific) return;
    const Clock::time_point now = Clock::now();
    std::lock_guard<std::mutex> lock(seen_->mutex);
    seen_->last_heartbeat[i] = now;
    if (seen_->since != Clock::time_point{} && seen_->first_heartbeat_since[i] == Clock::time_point{}) {
      seen_->first_heartbeat_since[i] = now;
    }
  }

  Seen* seen_;
  int machines_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Where the station's formatted traps go: heartbeat events of the rack, and
// the forwarded PET traps.
class Sink {
 public:
  Sink(Seen* seen, int machines) : seen_(seen), machines_(machines) {}
  ~Sink() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  bool Start(int port) {
    fd_ = benchsupport::UdpSocket(kStationName, port, 16 << 20);
    if (fd_ < 0) return false;
    thread_ = std::thread([this] { Main(); });
    return true;
  }

 private:
  void Main() {
    std::vector<std::uint8_t> buffer(65536);
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
      if (n <= 0) continue;
      snmpber::TrapMessage m;
      if (!snmpber::DecodeTrapMessage({buffer.data(), static_cast<std::size_t>(n)}, &m).ok()) continue;
      if (m.specific != kEventSpecific) {
        if (IsPetSource(AgentOf(m))) ++seen_->pet_forwarded;
        continue;
      }
      if (m.variables.len < 4) continue;
      auto text = [&](UINT v) {
        const AsnAny& value = m.variables.list[v].value;
        if (value.asnType != ASN_OCTETSTRING) return std::string();
        return std::string(reinterpret_cast<const char*>(value.asnValue.string.stream), value.asnValue.string.length);
      };
      in_addr node{};
      if (::inet_pton(AF_INET, text(0).c_str(), &node) != 1) continue;
      const int i = RackIndex(node, machines_);
      if (i < 0) continue;
      const std::string event = text(3);
      const Kind kind = event.find("Heartbeat Lost") != std::string::npos ? Kind::kLost : Kind::kBack;
      std::lock_guard<std::mutex> lock(seen_->mutex);
      seen_->events.push_back({i, kind, Clock::now()});
    }
  }

  Seen* seen_;
  int machines_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// PET traps from 127.2.x.y at `rate` a second, paced in ticks of a
// millisecond, while on.
class PetFlow {
 public:
  PetFlow(Seen* seen, int port, int rate) : seen_(seen), port_(port), rate_(rate) {}
  ~PetFlow() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  bool Start() {
    fd_ = benchsupport::UdpSocket("127.0.0.1", 0, 0);
    if (fd_ < 0) return false;
    for (int i = 0; i < 256; ++i) traps_.push_back(Encode(i));
    thread_ = std::thread([this] { Main(); });
    return true;
  }
  void On(bool on) { on_ = on; }

 private:
  static std::vector<std::uint8_t> Encode(int i) {
    static BYTE community[] = "public";
    static BYTE record[] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD,
                            0xEE, 0xFF, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20, 0x50, 0x08, 0x00,
                            0x01, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x19};
    BYTE agent[4] = {127, 2, static_cast<BYTE>(i / 256), static_cast<BYTE>(i % 256)};
    snmpber::TrapMessage m;
    m.community = {community, 6, FALSE};
    m.agent_address = {agent, 4, FALSE};
    snmp::OidFromText(sentravo::kPetEnterpriseText, &m.enterprise);
    m.generic = 6;
    m.specific = kTemperatureSpecific;
    m.variables.list = static_cast<SnmpVarBind*>(SnmpUtilMemAlloc(sizeof(SnmpVarBind)));
    m.variables.len = 1;
    snmp::OidFromText(sentravo::kPetRecordVariableText, &m.variables.list[0].name);
    m.variables.list[0].value.asnType = ASN_OCTETSTRING;
    m.variables.list[0].value.asnValue.string = {record, sizeof record, FALSE};
    std::vector<std::uint8_t> datagram;
    snmpber::EncodeTrapMessage(m, &datagram);
    m.variables.list[0].value.asnValue.string = {};
    m.agent_address = {};
    m.community = {};
    return datagram;
  }
  void Main() {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port_));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const Clock::time_point start = Clock::now();
    std::uint64_t due = 0;
    std::uint64_t next = 0;
    for (std::uint64_t tick = 1; !stop_; ++tick) {
      std::this_thread::sleep_until(start + std::chrono::milliseconds(tick));
      due = tick * static_cast<std::uint64_t>(rate_) / 1000;
      if (!on_) {
        next = due;
        continue;
      }
      for (; next < due; ++next) {
        const std::vector<std::uint8_t>& trap = traps_[next % traps_.size()];
        if (::sendto(fd_, trap.data(), trap.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) > 0) {
          ++seen_->pet_sent;
        }
      }
    }
    ::close(fd_);
  }

  Seen* seen_;
  int port_;
  int rate_;
  int fd_ = -1;
  std::vector<std::vector<std::uint8_t>> traps_;
  std::atomic<bool> on_{true};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// ---------------------------------------------------------------- the rack

// The card's MIF with the rack's interval and the station as alert target.
bool WriteRackMif(const std::string& directory, int interval, std::vector<std::string>* mifs, std::string* why) {
  const std::string share = stationctl::ProgramDir() + "/../share/mif/";
  std::ifstream in(share + "zorv-nic.mif");
  std::stringstream text;
  text << in.rdbuf();
  std::string mif = text.str();
  if (mif.empty()) return *why = "cannot read " + share + "zorv-nic.mif", false;
  auto set_after = [&](const std::string& name, const std::string& value) {
    const std::size_t at = mif.find("Name = \"" + name + "\"");
    const std::size_t v = at == std::string::npos ? at : mif.find("Value = ", at);
    const std::size_t end = v == std::string::npos ? v : mif.find('\n', v);
    if (end == std::string::npos) return false;
    mif.replace(v, end - v, "Value = " + value);
    return true;
  };
  if (!set_after("Alert Target IP Address", "\"\\x7F\\x00\\x00\\x01\"") ||
      !set_after("Heartbeat Alert Interval", std::to_string(interval))) {
    return *why = "the card's MIF has no alert target or heartbeat interval", false;
  }
  const std::string path = directory + "/rack-nic.mif";
  std::ofstream out(path);
  out << mif;
  if (!out) return *why = "cannot write " + path, false;
  *mifs = {share + "zorv-general.mif", path};
  return true;
}

class Rack {
 public:
  Rack(int machines, std::vector<std::string> mifs, std::string out)
      : machines_(machines), mifs_(std::move(mifs)), out_(std::move(out)) {}
  bool PowerOn() {
    std::vector<std::string> argv = {stationctl::ProgramDir() + "/cardsim", "--addresses",
                                     Dotted(RackAddress(0)) + "-" + Dotted(RackAddress(machines_ - 1))};
    for (const std::string& mif : mifs_) argv.insert(argv.end(), {"--mif", mif});
    // The station's root (its services file names the ports) goes with it.
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    return cards_.Start(argv, env, out_);
  }
  void PowerOff() { cards_.Stop(); }

 private:
  int machines_;
  std::vector<std::string> mifs_;
  std::string out_;
  Child cards_;
};

// ---------------------------------------------------------------- checks

struct Verdict {
  bool ok = true;
  void Check(bool holds, const std::string& what) {
    if (holds) return;
    ok = false;
    std::printf("  FAILED: %s\n", what.c_str());
  }
};

std::string Distribution(std::vector<double> seconds) {
  if (seconds.empty()) return "none";
  std::sort(seconds.begin(), seconds.end());
  auto at = [&](double q) {
    return seconds[std::min(seconds.size() - 1, static_cast<std::size_t>(q * seconds.size()))];
  };
  char text[160];
  std::snprintf(text, sizeof text, "min %.2f s, p50 %.2f s, p90 %.2f s, p99 %.2f s, max %.2f s", seconds.front(),
                at(0.5), at(0.9), at(0.99), seconds.back());
  return text;
}

// Waits until done() holds, or seconds pass; whether it held.
bool WaitFor(const std::function<bool()>& done, double seconds) {
  const Clock::time_point start = Clock::now();
  while (!done()) {
    if (SecondsSince(start) > seconds || OutOfTime()) return false;
    PauseMs(50);
  }
  return true;
}

std::vector<Event> EventsSince(Seen* seen, std::size_t first) {
  std::lock_guard<std::mutex> lock(seen->mutex);
  return {seen->events.begin() + static_cast<std::ptrdiff_t>(std::min(first, seen->events.size())), seen->events.end()};
}
std::size_t EventCount(Seen* seen) {
  std::lock_guard<std::mutex> lock(seen->mutex);
  return seen->events.size();
}

// Counts the events of one kind per machine since `first`.
std::vector<int> PerMachine(const std::vector<Event>& events, Kind kind, int machines) {
  std::vector<int> count(machines, 0);
  for (const Event& e : events) count[e.machine] += e.kind == kind ? 1 : 0;
  return count;
}

class Harness {
 public:
  Harness(const Options& options, const std::string& temp)
      : options_(options),
        temp_(temp),
        seen_(options.machines),
        subscriber_(&seen_, options.machines),
        sink_(&seen_, options.machines) {}

  bool Setup(std::string* why) {
    stationctl::StationPorts ports;
    if (!stationctl::PrepareRoot(why) || !stationctl::WriteNetworkFiles(&ports, why, kStationName)) return false;
    trap_port_ = ports.trap_port;
    const std::string programs = stationctl::ProgramDir();
    if (!stationctl::RegisterTrapRelay(why) || !stationctl::SetCheckInterval(1000, why) ||
        !stationctl::RegisterServices(programs, why) || !stationctl::InstallReceiver(programs, why)) {
      return false;
    }
    if (!sink_.Start(trap_port_)) return *why = "cannot bind the counting socket", false;
    for (const char* service : stationctl::kStationServices) {
      bool started = false;
      services_started_ = true;
      if (!stationctl::StartStationService(service, &started, why)) return false;
    }
    subscriber_.Start();
    // No PET trap goes before the receiver has subscribed: one the trap
    // service takes before has nobody to go to.
    if (!WaitForSubscription()) return *why = "AlertIntake did not subscribe to the trap service", false;
    std::vector<std::string> mifs;
    if (!WriteRackMif(temp_, options_.interval, &mifs, why)) return false;
    rack_ = std::make_unique<Rack>(options_.machines, mifs, temp_ + "/cardsim.out");
    if (!rack_->PowerOn()) return *why = "cardsim did not start", false;
    pets_ = std::make_unique<PetFlow>(&seen_, trap_port_, options_.rate);
    if (!pets_->Start()) return *why = "cannot open the PET sender's socket", false;
    // The station learns every machine from its card.
    const Clock::time_point start = Clock::now();
    std::size_t known = 0;
    if (!WaitFor(
            [&] {
              std::vector<pulsewatch::NodeRecordFields> nodes;
              std::string unused;
              known = 0;
              if (stationctl::ReadKnownNodes(&nodes, &unused)) {
                for (const auto& n : nodes) known += n.interval == options_.interval ? 1 : 0;
              }
              return known >= static_cast<std::size_t>(options_.machines);
            },
            120)) {
      return *why = "the station learned " + std::to_string(known) + " of the machines in 120 s", false;
    }
    std::printf("the station learned %d machines (interval %d s) in %.1f s\n", options_.machines, options_.interval,
                SecondsSince(start));
    // Every machine beats at least once more, so that each is watched.
    PauseMs((options_.interval + 1) * 1000);
    return true;
  }

  ~Harness() {
    pets_.reset();
    if (rack_) rack_->PowerOff();
    subscriber_.Stop();
    if (services_started_) {
      for (auto it = std::rbegin(stationctl::kStationServices); it != std::rend(stationctl::kStationServices); ++it) {
        bool stopped = false;
        std::string why;
        if (!stationctl::StopStationService(*it, &stopped, &why)) std::fprintf(stderr, "rackdark: %s\n", why.c_str());
      }
    }
  }

  // The rack goes dark: each machine reported lost once, timed from its last
  // heartbeat.
  void Dark(const std::string& phase, Verdict* verdict) {
    std::printf("%s: %d machines go dark (%d PET traps/s flow)\n", phase.c_str(), options_.machines, options_.rate);
    const std::size_t first = EventCount(&seen_);
    AnswerPings(false);
    rack_->PowerOff();
    const double bound = 4.0 * options_.interval + 5;
    WaitFor([&] { return Complete(first, Kind::kLost); }, bound + 10);
    // Room for a second report of any machine: the next checks.
    PauseMs(3000);
    std::vector<Event> events = EventsSince(&seen_, first);
    std::vector<double> times;
    {
      std::lock_guard<std::mutex> lock(seen_.mutex);
      for (const Event& e : events) {
        if (e.kind == Kind::kLost) times.push_back(Seconds(e.at - seen_.last_heartbeat[e.machine]));
      }
    }
    Judge(events, Kind::kLost, times, bound, "lost", verdict);
  }

  // Power back: each machine reported back once, timed from its first
  // heartbeat.
  void Back(const std::string& phase, Verdict* verdict) {
    std::printf("%s: power back\n", phase.c_str());
    const std::size_t first = EventCount(&seen_);
    {
      std::lock_guard<std::mutex> lock(seen_.mutex);
      seen_.since = Clock::now();
      std::fill(seen_.first_heartbeat_since.begin(), seen_.first_heartbeat_since.end(), Clock::time_point{});
    }
    AnswerPings(true);
    if (!rack_->PowerOn()) verdict->Check(false, "cardsim did not start again");
    WaitFor([&] { return Complete(first, Kind::kBack); }, options_.interval + 30);
    PauseMs(2000);
    std::vector<Event> events = EventsSince(&seen_, first);
    std::vector<double> times;
    {
      std::lock_guard<std::mutex> lock(seen_.mutex);
      for (const Event& e : events) {
        if (e.kind == Kind::kBack && seen_.first_heartbeat_since[e.machine] != Clock::time_point{}) {
          times.push_back(Seconds(e.at - seen_.first_heartbeat_since[e.machine]));
        }
      }
      seen_.since = {};
    }
    Judge(events, Kind::kBack, times, kBackWithinSeconds, "back", verdict);
  }

  // The receiver restarted (the PET flow paused meanwhile, so that no trap
  // comes while nobody takes it); then nothing about the rack may be
  // reported for 4 intervals + 5 s.
  void RestartReceiver(const std::string& phase, Verdict* verdict) {
    std::printf("%s: AlertIntake restarted\n", phase.c_str());
    pets_->On(false);
    bool unused = false;
    std::string why;
    const bool restarted = stationctl::StopStationService(stationctl::kReceiverServiceName, &unused, &why) &&
                           stationctl::StartStationService(stationctl::kReceiverServiceName, &unused, &why);
    verdict->Check(restarted, "AlertIntake did not restart: " + why);
    verdict->Check(WaitForSubscription(), "AlertIntake did not subscribe again");
    pets_->On(true);
    const std::size_t first = EventCount(&seen_);
    PauseMs((4 * options_.interval + 5) * 1000);
    const std::vector<Event> events = EventsSince(&seen_, first);
    std::printf("  reports about the rack in the %d s after the restart: %zu\n", 4 * options_.interval + 5,
                events.size());
    verdict->Check(events.empty(), "machines were reported again after the restart");
  }

  // No PET trap the trap service took is lost: what it handed on is
  // forwarded (checked when the flow is quiet for a moment).
  void PetLosses(const std::string& phase, Verdict* verdict) {
    WaitFor([&] { return seen_.pet_forwarded >= seen_.pet_taken; }, 2);
    const std::uint64_t taken = seen_.pet_taken, forwarded = seen_.pet_forwarded;
    std::printf("  PET traps so far: %llu sent, %llu taken by the trap service, %llu forwarded\n",
                static_cast<unsigned long long>(seen_.pet_sent.load()), static_cast<unsigned long long>(taken),
                static_cast<unsigned long long>(forwarded));
    verdict->Check(forwarded >= taken, phase + ": " + std::to_string(taken - forwarded) + " PET traps taken were lost");
  }

  // `stationctl down` under the flow: everything the trap service took is
  // forwarded.
  void Down(Verdict* verdict) {
    std::printf("down: stationctl down under %d PET traps/s\n", options_.rate);
    const std::uint64_t taken_before = seen_.pet_taken, forwarded_before = seen_.pet_forwarded;
    const int ended_before = seen_.connections_ended;
    const std::string command = stationctl::ProgramDir() + "/stationctl down > " + temp_ + "/down.out 2>&1";
    const int status = std::system(command.c_str());
    verdict->Check(status == 0, "stationctl down failed: " + Log(temp_ + "/down.out", true));
    services_started_ = false;
    PauseMs(500);
    pets_.reset();
    // Everything the trap service handed on has been read here once it has
    // closed the connection.
    verdict->Check(WaitFor([&] { return seen_.connections_ended > ended_before; }, 10),
                   "the trap service did not close its subscribers' connections");
    WaitFor([&] { return seen_.pet_forwarded >= seen_.pet_taken; }, 10);
    const std::uint64_t taken = seen_.pet_taken - taken_before, forwarded = seen_.pet_forwarded - forwarded_before;
    const std::string log = Log("snmptrapsvc.log");
    const std::size_t at = log.find("stopped after ");
    const long long service_count = at == std::string::npos ? -1 : std::atoll(log.c_str() + at + 14);
    std::printf("  during the stop: %llu PET traps taken, %llu forwarded: %lld taken but not forwarded\n",
                static_cast<unsigned long long>(taken), static_cast<unsigned long long>(forwarded),
                static_cast<long long>(taken) - static_cast<long long>(forwarded));
    std::printf("  the trap service took %lld datagrams in all; its subscriber here was handed %llu\n", service_count,
                static_cast<unsigned long long>(seen_.datagrams_taken.load()));
    verdict->Check(taken == forwarded, "traps taken at the port were not forwarded");
    verdict->Check(service_count == static_cast<long long>(seen_.datagrams_taken.load()),
                   "the trap service took datagrams it did not hand on");
  }

  void Stalls(Verdict* verdict) {
    const std::string log = Log("AlertIntake.log") + Log("AlertIntake.log.1");
    const std::regex line("the longest one held up the listening thread ([0-9]+) us");
    long long longest = -1;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it) {
      longest = std::max(longest, std::stoll((*it)[1]));
    }
    std::printf("the longest a trap held up the listening thread: %lld us\n", longest);
    verdict->Check(longest >= 0 && longest < kLongestStallUs, "a trap held up the listening thread");
  }

 private:
  // Waits until the running AlertIntake has subscribed to the trap service.
  static bool WaitForSubscription() {
    const std::string subscribed = "(pid " + std::to_string(benchsupport::ServicePid("AlertIntake")) + ") connected";
    return WaitFor([&] { return Log("snmptrapsvc.log").find(subscribed) != std::string::npos; }, 30);
  }
  static double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }
  static std::string Log(const std::string& name, bool path = false) {
    std::ifstream in(path ? name : station::TempDir() + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  bool Complete(std::size_t first, Kind kind) {
    const std::vector<int> count = PerMachine(EventsSince(&seen_, first), kind, options_.machines);
    return std::all_of(count.begin(), count.end(), [](int c) { return c >= 1; });
  }
  void Judge(const std::vector<Event>& events, Kind kind, const std::vector<double>& times, double bound,
             const char* what, Verdict* verdict) {
    const std::vector<int> count = PerMachine(events, kind, options_.machines);
    const auto never = std::count(count.begin(), count.end(), 0);
    const auto twice = std::count_if(count.begin(), count.end(), [](int c) { return c > 1; });
    const auto late = std::count_if(times.begin(), times.end(), [&](double t) { return t > bound; });
    const std::size_t other = events.size() - static_cast<std::size_t>(std::accumulate(count.begin(), count.end(), 0));
    std::printf(
        "  reported %s: %zu of %d machines; never %ld, more than once %ld, later than %.1f s %ld; other "
        "reports %zu\n  report times: %s\n",
        what, static_cast<std::size_t>(options_.machines - never), options_.machines, static_cast<long>(never),
        static_cast<long>(twice), bound, static_cast<long>(late), other, Distribution(times).c_str());
    verdict->Check(never == 0 && twice == 0 && late == 0 && other == 0,
                   std::string("every machine reported ") + what + " exactly once in time");
  }

  Options options_;
  std::string temp_;
  Seen seen_;
  Subscriber subscriber_;
  Sink sink_;
  std::unique_ptr<Rack> rack_;
  std::unique_ptr<PetFlow> pets_;
  int trap_port_ = 0;
  bool services_started_ = false;
};

int Usage() {
  std::fputs(
      "usage: rackdark [--machines N] [--interval SECONDS] [--rate TRAPS_PER_SECOND] [--limit SECONDS] [--keep]\n",
      stderr);
  return 2;
}

bool ParseInt(const char* text, long min, long max, int* value) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < min || v > max) return false;
  *value = static_cast<int>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    int limit = 0;
    if (arg == "--keep") {
      options.keep = true;
    } else if (i + 1 >= argc) {
      return Usage();
    } else if (arg == "--machines") {
      if (!ParseInt(argv[++i], 1, 65000, &options.machines)) return Usage();
    } else if (arg == "--interval") {
      if (!ParseInt(argv[++i], 1, 3600, &options.interval)) return Usage();
    } else if (arg == "--rate") {
      if (!ParseInt(argv[++i], 1, 100000, &options.rate)) return Usage();
    } else if (arg == "--limit") {
      if (!ParseInt(argv[++i], 10, 86400, &limit)) return Usage();
      options.limit_seconds = limit;
    } else {
      return Usage();
    }
  }
  // Before any thread: the namespace is the calling thread's, and what it
  // starts inherits it.
  std::string why;
  if (!EnterOwnNetwork(&why)) {
    std::fprintf(stderr, "rackdark: a network namespace of its own is needed (run as root): %s\n", why.c_str());
    return 1;
  }
  benchsupport::SetTimeLimit(options.limit_seconds);
  benchsupport::InstallStopSignals();
  benchsupport::TempDir temp("rackdark");
  if (!temp.ok()) return 1;
  if (options.keep) temp.Keep();
  ::setenv("SENTRAVO_ROOT", (temp.path() + "/station").c_str(), 1);
  const char* bin = std::getenv("SENTRAVO_BIN");
  if ((bin == nullptr || *bin == '\0') && !ProgramDirDefault().empty()) {
    ::setenv("SENTRAVO_BIN", ProgramDirDefault().c_str(), 1);
  }
  std::printf("rackdark: %d machines beating every %d s, %d PET traps/s; station root %s\n", options.machines,
              options.interval, options.rate, (temp.path() + "/station").c_str());
  std::fflush(stdout);

  Verdict verdict;
  {
    Harness harness(options, temp.path());
    if (!harness.Setup(&why)) {
      std::fprintf(stderr, "rackdark: %s\n", why.c_str());
      return 1;
    }
    harness.Dark("dark", &verdict);
    harness.PetLosses("dark", &verdict);
    harness.Back("back", &verdict);
    harness.PetLosses("back", &verdict);
    harness.Dark("dark+restart", &verdict);
    harness.RestartReceiver("dark+restart", &verdict);
    harness.Back("dark+restart", &verdict);
    harness.RestartReceiver("back+restart", &verdict);
    harness.PetLosses("restarts", &verdict);
    harness.Down(&verdict);
    harness.Stalls(&verdict);
  }
  std::printf("rackdark: %s\n", verdict.ok ? "every check held" : "some checks FAILED (see above)");
  return verdict.ok ? 0 : 1;
}
