// mapstorm: how many formatted traps a second MapSync takes from a station
// of 1,000 nodes with every node's status right and nothing lost, and what
// it spends when idle.
//
//   mapstorm [--nodes N] [--rates R1,R2,...] [--step-seconds S]
//            [--idle-seconds S] [--limit SECONDS] [--default-wait]
//
// In a fresh station root of its own (a temporary directory, free loopback
// ports) it sets the station up as "stationctl up --console" does: the
// services registered, the console prepared, the suite installed by
// sentravo-setup (so MapSync waits MapSyncIdleWaitMs once its sweep is done,
// as on a station the suite brought up; --default-wait takes the setting
// away for the storm). It adds N nodes (1,000) to the
// object database, named in the station's hosts file on 127.0.20.1 and up,
// then starts the trap service and the console (the process manager, ovtrapd
// and MapSync). The harness holds the hidden window of class
// "MapPainterAppClass" that MapSync notifies (1026 with the node's object
// ID), and an event session that takes the re-issued traps.
//
// The storm is the station's own formatted traps, sent to its trap port:
// WireSend's (one binding, the card's address as agent: no severity, so the
// node keeps its status and the window is not told) and
// TrapRelay's 21-variable form (the node's address in the first binding,
// the PET severity in the 12th: heartbeat lost 0x10, back 0x04, and the
// other severities of the table), for the nodes in turn, at each rate for S
// seconds (10), open loop in ticks of a millisecond. Each node's last trap of
// a step decides its expected status. After each step the harness waits
// until nothing more comes, then counts: every trap re-issued once, under
// its node's address with specific S - 12 in the order sent, for each node
// with traps of a severity at least one 1026 for its object and no more than
// it had such traps (MapSync tells the window once per pass of its loop), and
// every node's "Zorv Device Status" that of its last trap with a severity.
// Per step it prints those counts, where ovtrapd dropped
// events (for MapSync's session, for the harness's), and the CPU per trap of
// MapSync, ovtrapd and the trap service, and the rate MapSync got through
// (re-issued traps over the time from the first send until the last came
// out). Then the highest rate that was right and lossless with every lower
// rate (ovtrapd holds up to 4,096 events for a session that is behind, so a
// step may be lossless and still leave MapSync draining for a while), the
// highest at which MapSync also kept pace (all out within a second of the
// last send), and the most it got through.
//
// Then MapSync's CPU when idle over S seconds (10), from /proc/<pid>/stat:
// just after the storm, then restarted through the process manager with
// the default wait (no MapSyncIdleWaitMs: 2 us per pass) and with the
// setting as sentravo-setup writes it (200 ms). Idle is measured once the
// start-up sweep of the nodes is over: the harness listens on the last
// node's DMI port, the sweep's last check.
//
// Every wait is bounded, --limit (900 s) bounds the whole run, a rate whose
// counts were wrong twice in a row ends the storm, and everything the
// harness started is stopped and its directory removed, also on failure or
// on SIGINT/SIGTERM. Exit code 0 when the run completed, 1 when something
// could not be set up or started, 2 for a bad command line.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "bench/support/bench_support.h"
#include "common/keys/registry_keys.h"
#include "common/pet/pet_constants.h"
#include "common/trapinfo/trapinfo.h"
#include "emitters/agent/trap_variables.h"
#include "emitters/wiresend/trap_encoder.h"
#include "platform/console/console_paths.h"
#include "platform/console/events/link.h"
#include "platform/console/events/wire.h"
#include "platform/console/objdb/database.h"
#include "platform/console/ovsnmp.h"
#include "platform/console/ovw.h"
#include "platform/console/spm/control.h"
#include "platform/net/net.h"
#include "platform/registry/registry.h"
#include "platform/snmpber/ber.h"
#include "platform/winmsg/winuser.h"
#include "tools/stationctl/console.h"
#include "tools/stationctl/station_setup.h"

namespace {

using benchsupport::Clock;
using benchsupport::Interrupted;
using benchsupport::OutOfTime;
using benchsupport::PauseMs;
using benchsupport::SecondsSince;
using benchsupport::UseOf;

constexpr char kMapSync[] = "MapSync";
constexpr char kOvtrapd[] = "ovtrapd";
constexpr char kEntity[] = "mapstorm";
constexpr char kPainterClass[] = "MapPainterAppClass";
constexpr UINT kStatusChanged = WM_USER + 2;
constexpr char kStatusField[] = "Zorv Device Status";
// What sentravo-setup install writes as MapSync's idle wait.
constexpr DWORD kSetupIdleWaitMs = 200;
constexpr int kMaxNodes = 20000;

struct Options {
  int nodes = 1000;
  std::vector<long> rates = {50, 100, 150, 200, 300, 500, 1000, 2000};
  double step_seconds = 10;
  double idle_seconds = 10;
  double limit_seconds = 900;
  bool default_wait = false;  // the storm without MapSyncIdleWaitMs
};

// ----------------------------------------------------------------- the traps

// The formatted traps of the storm. WireSend's carry one binding and no
// severity, so MapSync leaves their nodes' status as it is; TrapRelay's carry
// the severity.
constexpr int kKeepsStatus = -1;
struct TrapKind {
  bool relay_form;  // the 21-variable form
  int specific;
  std::uint8_t severity;
  int status;  // what MapSync makes of it (kKeepsStatus: nothing)
  const char* source;
  const char* event;
};

constexpr TrapKind kKinds[] = {
    {false, 13, 0, kKeepsStatus, "Temperature IPMI NIC", "Lower Critical - going low"},
    {true, 24, 0x10, 7, "PulseWatch", "Heartbeat Lost, Machine Down."},
    {true, 24, 0x04, 2, "PulseWatch", "Heartbeat Lost, Machine Up."},
    {false, 24, 0, kKeepsStatus, "Processor IPMI NIC", "Processor Presence detected"},
    {true, 20, 0x08, 6, "PulseWatch", "Non-critical"},
    {true, 17, 0x20, 4, "PulseWatch", "Non-recoverable"},
    {true, 15, 0x02, 3, "PulseWatch", "Information"},
    {true, 14, 0x01, 3, "PulseWatch", "Monitor"},
};
constexpr std::size_t kKindCount = sizeof kKinds / sizeof kKinds[0];

std::string NodeName(int n) {
  char name[32];
  std::snprintf(name, sizeof name, "mapnode-%04d", n + 1);
  return name;
}

in_addr NodeAddress(int n) {
  in_addr address{};
  const unsigned third = 20u + static_cast<unsigned>(n) / 250, fourth = 1u + static_cast<unsigned>(n) % 250;
  address.s_addr = htonl((127u << 24) | (third << 8) | fourth);
  return address;
}

std::vector<std::uint8_t> WireSendTrap(const TrapKind& kind, const std::string& node, std::uint32_t time_stamp) {
  sentravo::TrapInfo info{};
  info.generic = 6;
  info.specific = kind.specific;
  info.time_stamp = time_stamp;
  sentravo::CopyTextField(info.agent_address, node.c_str());
  sentravo::CopyTextField(info.category, "Temperature");
  sentravo::CopyTextField(info.source, kind.source);
  sentravo::CopyTextField(info.event, kind.event);
  BYTE out[sentravo::wiresend::kMessageBufferSize];
  const std::size_t size = sentravo::wiresend::EncodeFormattedTrap(info, "public", out);
  return {out, out + size};
}

// As the SNMP service sends TrapRelay's trap: the station's own address as
// agent, the node's in the first binding.
std::vector<std::uint8_t> RelayTrap(const TrapKind& kind, const std::string& node, std::uint32_t time_stamp) {
  sentravo::ChannelTrapInfo record{};
  record.generic = 6;
  record.specific = kind.specific;
  sentravo::CopyTextField(record.agent_address, node.c_str());
  sentravo::CopyTextField(record.category, "Heartbeat");
  sentravo::CopyTextField(record.source, kind.source);
  sentravo::CopyTextField(record.event, kind.event);
  record.pet_record[sentravo::kPetSeverityPosition] = kind.severity;
  static BYTE community[] = "public";
  static BYTE station[4] = {127, 0, 0, 1};
  snmpber::TrapMessage m;
  m.community = {community, 6, FALSE};
  m.agent_address = {station, 4, FALSE};
  snmp::OidFromText(sentravo::kProductEnterpriseText, &m.enterprise);
  m.generic = 6;
  m.specific = kind.specific;
  m.time_stamp = time_stamp;
  sentravo::traprelay::BuildFormattedVariables(record, &m.variables);
  std::vector<std::uint8_t> datagram;
  snmpber::EncodeTrapMessage(m, &datagram);
  m.community = {};
  m.agent_address = {};
  return datagram;
}

// Which trap goes out as trap i of a step: node i mod N, and the kinds in
// turn, shifted per node and per step so that statuses change.
std::size_t KindOf(int step, std::uint64_t i, int nodes) {
  const std::uint64_t n = i % static_cast<std::uint64_t>(nodes);
  return static_cast<std::size_t>((i / static_cast<std::uint64_t>(nodes) + n + static_cast<std::uint64_t>(step)) %
                                  kKindCount);
}

class Storm {
 public:
  ~Storm() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Open(int nodes, int trap_port, std::string* why) {
    nodes_ = nodes;
    for (int n = 0; n < nodes; ++n) {
      const std::string address = net::AddressText(NodeAddress(n));
      for (const TrapKind& kind : kKinds) {
        traps_.push_back(kind.relay_form ? RelayTrap(kind, address, static_cast<std::uint32_t>(n))
                                         : WireSendTrap(kind, address, static_cast<std::uint32_t>(n)));
        if (traps_.back().empty()) return *why = "cannot encode the formatted traps", false;
      }
    }
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(trap_port));
    to.sin_addr.s_addr = inet_addr(stationctl::kStationAddress);
    int size = 4 << 20;
    if (fd_ >= 0) ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      *why = std::string("cannot aim at the station's trap port: ") + std::strerror(errno);
      return false;
    }
    return true;
  }
  // Traps first .. first+count-1 of a step. False when a send failed.
  bool Send(int step, std::uint64_t first, std::uint64_t count) {
    for (std::uint64_t i = first; i < first + count; ++i) {
      const auto& trap = traps_[(i % static_cast<std::uint64_t>(nodes_)) * kKindCount + KindOf(step, i, nodes_)];
      // A full send buffer is waited out; anything else ends the step.
      while (::send(fd_, trap.data(), trap.size(), 0) != static_cast<ssize_t>(trap.size())) {
        if (Interrupted() || (errno != EINTR && errno != ENOBUFS && errno != EAGAIN)) return false;
        if (errno != EINTR) PauseMs(1);
      }
    }
    return true;
  }

 private:
  int nodes_ = 0;
  int fd_ = -1;
  std::vector<std::vector<std::uint8_t>> traps_;  // node-major, kKindCount per node
};

// ------------------------------------------------------- what comes out

// The counts of one step, kept by the window's and the session's threads.
class Tally {
 public:
  explicit Tally(int nodes) : reissued_(static_cast<std::size_t>(nodes)), notices_(static_cast<std::size_t>(nodes)) {}

  void AddNode(int n, std::uint32_t address, OVwObjectId id) {
    by_address_[address] = n;
    by_object_[id] = n;
  }
  void BeginStep(int step) {
    std::lock_guard lock(mutex_);
    step_ = step;
    std::fill(reissued_.begin(), reissued_.end(), 0);
    std::fill(notices_.begin(), notices_.end(), 0);
    reissued_total_ = reissued_wrong_ = reissued_others_ = notices_total_ = notices_others_ = 0;
  }
  // A re-issued trap: the k-th of its node in this step must carry the
  // specific number of the node's k-th trap, less 12.
  void Reissued(std::uint32_t agent, int specific) {
    std::lock_guard lock(mutex_);
    ++reissued_total_;
    auto it = by_address_.find(agent);
    if (it == by_address_.end()) {
      ++reissued_others_;
      return;
    }
    const int n = it->second;
    const std::uint64_t k = reissued_[static_cast<std::size_t>(n)]++;
    const std::uint64_t i = k * reissued_.size() + static_cast<std::uint64_t>(n);
    if (specific != kKinds[KindOf(step_, i, static_cast<int>(reissued_.size()))].specific - 12) ++reissued_wrong_;
  }
  void Notice(WPARAM object, LPARAM lparam) {
    std::lock_guard lock(mutex_);
    ++notices_total_;
    auto it = by_object_.find(static_cast<OVwObjectId>(object));
    if (it == by_object_.end() || lparam != 0) {
      ++notices_others_;
      return;
    }
    ++notices_[static_cast<std::size_t>(it->second)];
  }
  std::uint64_t reissued_total() {
    std::lock_guard lock(mutex_);
    return reissued_total_;
  }
  std::uint64_t notices_total() {
    std::lock_guard lock(mutex_);
    return notices_total_;
  }
  // The nodes told at least once in this step.
  int nodes_told() {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count_if(notices_.begin(), notices_.end(), [](std::uint64_t v) { return v > 0; }));
  }
  struct Counts {
    std::uint64_t reissued = 0, reissued_wrong = 0, reissued_others = 0, notices = 0, notices_others = 0;
    int reissued_nodes_off = 0;  // nodes whose count is not what was sent for them
    int notice_nodes_off = 0;
  };
  // What was sent for each node, and how many of those carry a severity.
  // MapSync tells the window of a node once per pass of its loop, however
  // many traps of the node the pass took: a node with traps of a severity
  // is told at least once and at most once each.
  Counts Check(const std::vector<std::uint64_t>& sent_per_node, const std::vector<std::uint64_t>& notices_per_node) {
    std::lock_guard lock(mutex_);
    Counts c;
    c.reissued = reissued_total_;
    c.reissued_wrong = reissued_wrong_;
    c.reissued_others = reissued_others_;
    c.notices = notices_total_;
    c.notices_others = notices_others_;
    for (std::size_t n = 0; n < sent_per_node.size(); ++n) {
      if (reissued_[n] != sent_per_node[n]) ++c.reissued_nodes_off;
      if ((notices_per_node[n] > 0 && notices_[n] == 0) || notices_[n] > notices_per_node[n]) ++c.notice_nodes_off;
    }
    return c;
  }

 private:
  std::unordered_map<std::uint32_t, int> by_address_;  // filled before the threads start
  std::unordered_map<OVwObjectId, int> by_object_;
  std::mutex mutex_;
  int step_ = 0;
  std::vector<std::uint64_t> reissued_;
  std::vector<std::uint64_t> notices_;
  std::uint64_t reissued_total_ = 0, reissued_wrong_ = 0, reissued_others_ = 0;
  std::uint64_t notices_total_ = 0, notices_others_ = 0;
};

Tally* g_tally = nullptr;  // for the window procedure

LRESULT CALLBACK PainterProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kStatusChanged) {
    g_tally->Notice(wparam, lparam);
    return 0;
  }
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcA(hwnd, message, wparam, lparam);
}

// The map painter's hidden window, on a thread of its own.
class PainterWindow {
 public:
  ~PainterWindow() { Stop(); }
  bool Start(std::string* why) {
    std::atomic<int> state{0};  // 1 ready, -1 failed
    thread_ = std::thread([&] {
      WNDCLASSA window_class{};
      window_class.style = CS_OWNDC | CS_HREDRAW | CS_VREDRAW;
      window_class.lpfnWndProc = PainterProc;
      window_class.hIcon = LoadIconA(nullptr, IDI_APPLICATION);
      window_class.hCursor = LoadCursorA(nullptr, IDC_ARROW);
      window_class.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<std::uintptr_t>(COLOR_WINDOW + 1));
      window_class.lpszClassName = kPainterClass;
      if (RegisterClassA(&window_class) != 0) {
        hwnd_ =
            CreateWindowA(kPainterClass, "Zorv Map Manager Application", WS_OVERLAPPEDWINDOW | WS_HSCROLL | WS_VSCROLL,
                          0, 0, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);
      }
      if (hwnd_ == nullptr) {
        error_ = GetLastError();
        state = -1;
        return;
      }
      state = 1;
      MSG msg;
      while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
    });
    while (state == 0) PauseMs(5);
    if (state < 0) {
      thread_.join();
      *why =
          "cannot make the window of class " + std::string(kPainterClass) + " (error " + std::to_string(error_) + ")";
      return false;
    }
    return true;
  }
  void Stop() {
    if (!thread_.joinable()) return;
    PostMessageA(hwnd_, WM_CLOSE, 0, 0);
    thread_.join();
  }

 private:
  std::thread thread_;
  HWND hwnd_ = nullptr;
  DWORD error_ = 0;
};

void OnReissued(int, OVsnmpSession*, OVsnmpPdu* pdu, void*) { g_tally->Reissued(pdu->agent_addr, pdu->specific_type); }

// The harness's event session for the re-issued traps (specific 1 to 12),
// run as a program's select loop on a thread of its own.
class ReissueSession {
 public:
  ~ReissueSession() { Stop(); }
  bool Start(std::string* why) {
    std::atomic<int> state{0};
    thread_ = std::thread([&] {
      const std::string filter = std::string(".") + sentravo::kProductEnterpriseText + ".0.1-12";
      OVsnmpSession* session = OVsnmpEventOpen(nullptr, kEntity, OnReissued, nullptr, filter.c_str());
      if (session == nullptr) {
        error_ = OVsnmpErrorMessage();
        state = -1;
        return;
      }
      state = 1;
      while (!stop_) {
        fd_set readset;
        FD_ZERO(&readset);
        timeval wait{0, 100000};
        const int width = OVsnmpGetRetryInfo(&readset, &wait);
        if (width == 0) break;
        if (::select(width, &readset, nullptr, nullptr, &wait) < 0) FD_ZERO(&readset);
        OVsnmpRead(&readset);
        OVsnmpDoRetry();
        dropped_ = session->dropped;
      }
      OVsnmpClose(session);
    });
    while (state == 0) PauseMs(5);
    if (state < 0) {
      thread_.join();
      *why = "cannot open an event session: " + error_;
      return false;
    }
    return true;
  }
  void Stop() {
    if (!thread_.joinable()) return;
    stop_ = true;
    thread_.join();
  }
  // Events ovtrapd dropped for this session.
  std::uint64_t dropped() const { return dropped_; }

 private:
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> dropped_{0};
  std::string error_;
};

// Accepts (and closes at once) the DMI connections to one address: the last
// node of MapSync's sweep, so that each sweep's end is seen.
class SweepWatch {
 public:
  ~SweepWatch() {
    if (thread_.joinable()) {
      std::uint64_t one = 1;
      [[maybe_unused]] ssize_t n = ::write(stop_, &one, sizeof one);
      thread_.join();
    }
    if (fd_ >= 0) ::close(fd_);
    if (stop_ >= 0) ::close(stop_);
  }
  bool Start(in_addr address, int port, std::string* why) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    stop_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<std::uint16_t>(port));
    local.sin_addr = address;
    int on = 1;
    if (fd_ >= 0) ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (fd_ < 0 || stop_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::listen(fd_, 16) != 0) {
      *why = "cannot listen on " + net::AddressText(address) + ":" + std::to_string(port) + ": " + std::strerror(errno);
      return false;
    }
    thread_ = std::thread([this] {
      for (;;) {
        pollfd fds[2] = {{stop_, POLLIN, 0}, {fd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
        if (fds[0].revents != 0) return;
        for (;;) {
          int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
          if (client < 0) break;
          ::close(client);
          ++connections_;
        }
      }
    });
    return true;
  }
  std::uint64_t connections() const { return connections_; }

 private:
  int fd_ = -1;
  int stop_ = -1;
  std::thread thread_;
  std::atomic<std::uint64_t> connections_{0};
};

// ------------------------------------------------------------- the station

// The process manager's row of a process: its state and pid.
bool ProcessRow(const std::string& name, std::string* state, pid_t* pid) {
  spm::ControlMessage reply;
  std::string why;
  if (!spm::SendRequest(spm::Verb::kStatus, name, &reply, &why)) return false;
  std::istringstream lines(reply.text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string first, second, third;
    words >> first;
    if (first != name) continue;
    words >> second;
    if (second == "NOT") {
      std::string rest;
      words >> rest;
      second += " " + rest;
    }
    words >> third;
    *state = second;
    *pid = static_cast<pid_t>(std::atoi(third.c_str()));
    return true;
  }
  return false;
}

// Waits until the process manager shows the process RUNNING; its pid, or 0.
pid_t WaitUntilRunning(const std::string& name, double seconds) {
  const auto start = Clock::now();
  while (!OutOfTime() && SecondsSince(start) < seconds) {
    std::string state;
    pid_t pid = 0;
    if (ProcessRow(name, &state, &pid) && state == "RUNNING" && pid > 0) return pid;
    PauseMs(50);
  }
  return 0;
}

// ovtrapd's counters ("name value" lines; the sessions as "session ENTITY
// dropped N waiting M").
struct StreamCounters {
  std::uint64_t service_drops = 0;
  std::uint64_t port_drops = 0;
  std::uint64_t session_drops = 0;
  std::uint64_t mapsync_drops = 0;  // for MapSync's sessions
  std::uint64_t harness_drops = 0;
};

bool ReadStreamCounters(StreamCounters* counters) {
  console::events::Link link;
  console::events::LinkError error;
  std::string text;
  if (!link.Open(kEntity, "", console::events::kOpenSendOnly, &error) || !link.Status(&text, &error)) return false;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string name;
    std::uint64_t value = 0;
    words >> name;
    if (name == "session") {
      std::string entity, dropped;
      words >> entity >> dropped >> value;
      if (entity == kMapSync) counters->mapsync_drops += value;
      if (entity == kEntity) counters->harness_drops += value;
      continue;
    }
    words >> value;
    if (name == "service_drops") counters->service_drops = value;
    if (name == "port_drops") counters->port_drops = value;
    if (name == "session_drops") counters->session_drops = value;
  }
  return true;
}

bool SetIdleWait(bool set, std::string* why) {
  HKEY key = nullptr;
  LONG result = RegOpenKeyExA(HKEY_LOCAL_MACHINE, sentravo::keys::kProductKey, 0, KEY_ALL_ACCESS, &key);
  if (result == ERROR_SUCCESS) {
    if (set) {
      const DWORD value = kSetupIdleWaitMs;
      result = RegSetValueExA(key, sentravo::keys::kMapSyncIdleWaitValue, 0, REG_DWORD,
                              reinterpret_cast<const BYTE*>(&value), sizeof value);
    } else {
      result = RegDeleteValueA(key, sentravo::keys::kMapSyncIdleWaitValue);
      if (result == ERROR_FILE_NOT_FOUND) result = ERROR_SUCCESS;
    }
    RegCloseKey(key);
  }
  if (result != ERROR_SUCCESS) {
    *why = "cannot " + std::string(set ? "set" : "delete") + " " + sentravo::keys::kMapSyncIdleWaitValue + " (error " +
           std::to_string(result) + ")";
    return false;
  }
  return true;
}

std::string ProgramDirDefault() {
#ifdef MAPSTORM_BIN_DIR
  return MAPSTORM_BIN_DIR;
#else
  return {};
#endif
}

// The station with its console; what was started is stopped when this goes.
class Station {
 public:
  ~Station() { Stop(); }

  // The station set up as "stationctl up --console" does, and the nodes in
  // its hosts file and object database.
  bool SetUp(int nodes, Tally* tally, std::string* why) {
    const std::string programs = stationctl::ProgramDir();
    stationctl::StationPorts ports;
    if (!stationctl::PrepareRoot(why) || !stationctl::WriteNetworkFiles(&ports, why)) return false;
    trap_port_ = ports.trap_port;
    dmi_port_ = ports.dmi_port;
    {
      std::ofstream hosts(net::HostsFile(), std::ios::app);
      for (int n = 0; n < nodes; ++n) hosts << net::AddressText(NodeAddress(n)) << " " << NodeName(n) << "\n";
      if (!hosts.flush()) return *why = "cannot write " + net::HostsFile(), false;
    }
    if (!stationctl::RegisterServices(programs, why) || !stationctl::PrepareConsole(programs, why)) return false;
    std::string report;
    if (!stationctl::InstallSuite(programs, &report, why)) return false;
    std::unique_ptr<console::ObjectDb> db;
    console::DbResult opened = console::ObjectDb::Open(console::DatabaseFile(), &db);
    if (!opened.ok()) return *why = "the object database: " + opened.message, false;
    for (int n = 0; n < nodes && !OutOfTime(); ++n) {
      OVwObjectId id = kOVwNullObjectId;
      console::DbResult added = db->AddNode(NodeName(n), NodeName(n), {}, &id);
      if (!added.ok()) return *why = "cannot add " + NodeName(n) + ": " + added.message, false;
      tally->AddNode(n, NodeAddress(n).s_addr, id);
      ids_.push_back(id);
    }
    return !OutOfTime();
  }

  bool Start(std::string* why) {
    bool started = false;
    services_started_ = true;
    if (!stationctl::StartStationService(stationctl::kTrapServiceName, &started, why)) return false;
    console_started_ = true;
    return stationctl::StartConsole(stationctl::ProgramDir(), why);
  }

  void Stop() {
    std::string why;
    if (console_started_) {
      console_started_ = false;
      bool stopped = false;
      if (!stationctl::DownConsole(&stopped, &why)) std::fprintf(stderr, "mapstorm: %s\n", why.c_str());
    }
    if (services_started_) {
      services_started_ = false;
      bool stopped = false;
      if (!stationctl::StopStationService(stationctl::kTrapServiceName, &stopped, &why)) {
        std::fprintf(stderr, "mapstorm: %s\n", why.c_str());
      }
    }
  }

  int trap_port() const { return trap_port_; }
  int dmi_port() const { return dmi_port_; }
  const std::vector<OVwObjectId>& ids() const { return ids_; }

 private:
  int trap_port_ = 0;
  int dmi_port_ = 0;
  bool services_started_ = false;
  bool console_started_ = false;
  std::vector<OVwObjectId> ids_;
};

// Waits until the sweep watch has seen one more connection than `before`;
// the seconds it took, or -1.
double WaitForSweep(const SweepWatch& watch, std::uint64_t before, double seconds) {
  const auto start = Clock::now();
  while (!OutOfTime() && SecondsSince(start) < seconds) {
    if (watch.connections() > before) return SecondsSince(start);
    PauseMs(20);
  }
  return -1;
}

// A process's CPU over a while, as a share of one core; -1 when unknown.
double CpuShare(pid_t pid, double seconds) {
  const auto start = Clock::now();
  const benchsupport::ProcessUse before = UseOf(pid);
  while (!OutOfTime() && SecondsSince(start) < seconds) PauseMs(100);
  const benchsupport::ProcessUse after = UseOf(pid);
  const double wall = SecondsSince(start);
  if (before.cpu_seconds < 0 || after.cpu_seconds < 0 || wall <= 0) return -1;
  return (after.cpu_seconds - before.cpu_seconds) / wall;
}

double LoadAverage() {
  std::ifstream in("/proc/loadavg");
  double load = -1;
  in >> load;
  return load;
}

// ---------------------------------------------------------------- one step

struct Step {
  long rate = 0;
  std::uint64_t sent = 0;
  std::uint64_t notices_due = 0;  // the traps sent that carry a severity
  int nodes_due = 0;              // the nodes with such traps
  double achieved = 0;
  Tally::Counts counts;
  int status_right = 0;
  int status_wrong = 0;
  double send_seconds = 0;
  double drain_seconds = 0;  // after the last send, until all came out or nothing more came
  double mapsync_cpu = -1, ovtrapd_cpu = -1, trapsvc_cpu = -1;
  StreamCounters drops;  // in this step
  // What MapSync got through: the traps it re-issued over the time from the
  // first send until the last came out.
  double through() const { return static_cast<double>(counts.reissued) / std::max(1e-9, send_seconds + drain_seconds); }
  bool right() const {
    return sent > 0 && counts.reissued == sent && counts.reissued_wrong == 0 && counts.reissued_others == 0 &&
           counts.reissued_nodes_off == 0 && counts.notices <= notices_due && counts.notices_others == 0 &&
           counts.notice_nodes_off == 0 && status_wrong == 0;
  }
};

struct Pids {
  pid_t mapsync = 0, ovtrapd = 0, trapsvc = 0;
};

double CpuPerTrapUs(double before, double after, std::uint64_t sent) {
  if (before < 0 || after < 0 || sent == 0) return -1;
  return (after - before) * 1e6 / static_cast<double>(sent);
}

Step RunStep(int index, long rate, double seconds, int nodes, Storm& storm, Tally& tally, const Pids& pids,
             OVwFieldId status_field, const std::vector<OVwObjectId>& ids, std::vector<int>* expected) {
  Step step;
  step.rate = rate;
  tally.BeginStep(index);
  StreamCounters drops_before;
  ReadStreamCounters(&drops_before);
  const auto mapsync_before = UseOf(pids.mapsync), ovtrapd_before = UseOf(pids.ovtrapd),
             trapsvc_before = UseOf(pids.trapsvc);
  const std::uint64_t total = static_cast<std::uint64_t>(static_cast<double>(rate) * seconds);
  const auto give_up =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds * 2 + 2));
  const auto send_start = Clock::now();
  step.sent = benchsupport::SendInTicks(
      rate, total, give_up, [&](std::uint64_t first, std::uint64_t count) { return storm.Send(index, first, count); },
      &step.achieved);
  step.send_seconds = SecondsSince(send_start);

  // What was sent per node, how many of those carry a severity (a window
  // notice each), and each node's status after its last trap with one (a
  // node whose traps of this step carry none keeps what it had).
  std::vector<std::uint64_t> sent_per_node(static_cast<std::size_t>(nodes), 0);
  std::vector<std::uint64_t> notices_per_node(static_cast<std::size_t>(nodes), 0);
  std::uint64_t& notices_due = step.notices_due;
  for (std::uint64_t i = 0; i < step.sent; ++i) {
    const std::size_t n = static_cast<std::size_t>(i % static_cast<std::uint64_t>(nodes));
    ++sent_per_node[n];
    const TrapKind& kind = kKinds[KindOf(index, i, nodes)];
    if (kind.status == kKeepsStatus) continue;
    ++notices_per_node[n];
    ++notices_due;
    (*expected)[n] = kind.status;
  }
  step.nodes_due =
      static_cast<int>(std::count_if(notices_per_node.begin(), notices_per_node.end(), [](auto v) { return v > 0; }));

  // Until every trap has come out and every node due has been told, and
  // nothing more has come for a fifth of a second (the window hears of a
  // pass's nodes after the pass); or nothing more has come for three
  // seconds; at most five minutes.
  const auto drain_start = Clock::now();
  auto changed = Clock::now();
  std::uint64_t last = 0;
  while (!Interrupted() && SecondsSince(drain_start) < 300) {
    const std::uint64_t reissued = tally.reissued_total(), notices = tally.notices_total();
    if (reissued + notices != last) {
      last = reissued + notices;
      changed = Clock::now();
    } else if (SecondsSince(changed) >= 3 ||
               (reissued >= step.sent && tally.nodes_told() >= step.nodes_due && SecondsSince(changed) >= 0.2)) {
      break;
    }
    PauseMs(20);
  }
  step.drain_seconds = SecondsSince(drain_start);
  step.mapsync_cpu = CpuPerTrapUs(mapsync_before.cpu_seconds, UseOf(pids.mapsync).cpu_seconds, step.sent);
  step.ovtrapd_cpu = CpuPerTrapUs(ovtrapd_before.cpu_seconds, UseOf(pids.ovtrapd).cpu_seconds, step.sent);
  step.trapsvc_cpu = CpuPerTrapUs(trapsvc_before.cpu_seconds, UseOf(pids.trapsvc).cpu_seconds, step.sent);

  step.counts = tally.Check(sent_per_node, notices_per_node);
  for (int n = 0; n < nodes; ++n) {
    const int want = (*expected)[static_cast<std::size_t>(n)];
    if (want < 0) continue;  // no trap with a severity for it yet
    if (OVwDbGetFieldEnumByValue(ids[static_cast<std::size_t>(n)], status_field) == want) {
      ++step.status_right;
    } else {
      ++step.status_wrong;
    }
  }
  StreamCounters drops_after;
  ReadStreamCounters(&drops_after);
  step.drops.mapsync_drops = drops_after.mapsync_drops - drops_before.mapsync_drops;
  step.drops.harness_drops = drops_after.harness_drops - drops_before.harness_drops;
  step.drops.service_drops = drops_after.service_drops - drops_before.service_drops;
  step.drops.port_drops = drops_after.port_drops - drops_before.port_drops;
  return step;
}

void PrintStep(const Step& s) {
  auto n = [](std::uint64_t v) { return static_cast<unsigned long long>(v); };
  std::printf("  %6ld/s  sent %7llu (%6.0f/s)  re-issued %7llu", s.rate, n(s.sent), s.achieved, n(s.counts.reissued));
  if (s.counts.reissued_wrong + s.counts.reissued_others + static_cast<std::uint64_t>(s.counts.reissued_nodes_off) >
      0) {
    std::printf(" (%llu wrong specific, %llu not a node's, %d nodes short or over)", n(s.counts.reissued_wrong),
                n(s.counts.reissued_others), s.counts.reissued_nodes_off);
  }
  std::printf("  window %7llu of at most %llu", n(s.counts.notices), n(s.notices_due));
  if (s.counts.notices_others + static_cast<std::uint64_t>(s.counts.notice_nodes_off) > 0) {
    std::printf(" (%llu not a node's, %d nodes not told or told too often)", n(s.counts.notices_others),
                s.counts.notice_nodes_off);
  }
  std::printf("  statuses right %d wrong %d  drained in %.1fs (%.0f/s through)", s.status_right, s.status_wrong,
              s.drain_seconds, s.through());
  std::printf("  | MapSync %.0fus/trap  ovtrapd %.0fus/trap  trap service %.0fus/trap", s.mapsync_cpu, s.ovtrapd_cpu,
              s.trapsvc_cpu);
  if (s.drops.mapsync_drops + s.drops.harness_drops + s.drops.service_drops + s.drops.port_drops > 0) {
    std::printf(
        "  | dropped: by ovtrapd for MapSync %llu, for the harness %llu; by the trap service for ovtrapd %llu;"
        " at the trap port %llu",
        n(s.drops.mapsync_drops), n(s.drops.harness_drops), n(s.drops.service_drops), n(s.drops.port_drops));
  }
  std::printf("  %s\n", s.right() ? "ok" : "WRONG");
  std::fflush(stdout);
}

// -------------------------------------------------------------------- idle

// Restarts MapSync through the process manager and waits for its sweep of
// the nodes to end; its new pid, or 0 with *why.
pid_t RestartMapSync(const SweepWatch& watch, double* sweep_seconds, std::string* why) {
  spm::ControlMessage reply;
  if (!spm::SendRequest(spm::Verb::kStop, kMapSync, &reply, why)) return 0;
  if (reply.code != 0) return *why = "ovstop MapSync: " + reply.text, 0;
  const std::uint64_t before = watch.connections();
  if (!spm::SendRequest(spm::Verb::kStart, kMapSync, &reply, why)) return 0;
  if (reply.code != 0) return *why = "ovstart MapSync: " + reply.text, 0;
  const pid_t pid = WaitUntilRunning(kMapSync, 30);
  if (pid == 0) return *why = "MapSync did not run again", 0;
  *sweep_seconds = WaitForSweep(watch, before, 300);
  if (*sweep_seconds < 0) return *why = "MapSync's sweep of the nodes did not end", 0;
  return pid;
}

void PrintIdle(const char* what, double share, double seconds) {
  std::printf("  %-58s %6.2f%% of a core over %.0f s (load %.2f)\n", what, share * 100, seconds, LoadAverage());
  std::fflush(stdout);
}

// ------------------------------------------------------------------ the run

bool ParseOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    double number = 0;
    auto value = [&]() {
      if (i + 1 >= argc) return false;
      char* end = nullptr;
      number = std::strtod(argv[++i], &end);
      return *end == '\0' && number > 0;
    };
    if (a == "--rates" && i + 1 < argc) {
      if (!benchsupport::ParseRates(argv[++i], &o->rates)) return false;
    } else if (a == "--nodes" && value() && number <= kMaxNodes) {
      o->nodes = static_cast<int>(number);
    } else if (a == "--step-seconds" && value()) {
      o->step_seconds = number;
    } else if (a == "--idle-seconds" && value()) {
      o->idle_seconds = number;
    } else if (a == "--limit" && value()) {
      o->limit_seconds = number;
    } else if (a == "--default-wait") {
      o->default_wait = true;
    } else {
      return false;
    }
  }
  return true;
}

int Fail(const std::string& why) {
  std::fprintf(stderr, "mapstorm: %s\n", why.c_str());
  return 1;
}

int Run(const Options& options, const std::string& temp) {
  const std::string root = temp + "/station";
  ::setenv("SENTRAVO_ROOT", root.c_str(), 1);
  const char* bin = std::getenv("SENTRAVO_BIN");
  if ((bin == nullptr || *bin == '\0') && !ProgramDirDefault().empty()) {
    ::setenv("SENTRAVO_BIN", ProgramDirDefault().c_str(), 1);
  }
  std::printf("mapstorm: %d nodes, rates %ld to %ld traps/s, %.1f s each; load %.2f; station root %s\n", options.nodes,
              options.rates.front(), options.rates.back(), options.step_seconds, LoadAverage(), root.c_str());
  std::fflush(stdout);

  std::string why;
  Tally tally(options.nodes);
  g_tally = &tally;
  Station station;
  const auto setup_start = Clock::now();
  if (!station.SetUp(options.nodes, &tally, &why)) {
    return Fail(Interrupted() ? "interrupted" : "cannot set the station up: " + why);
  }
  std::printf("  station set up with %d nodes in %.1f s\n", options.nodes, SecondsSince(setup_start));

  if (options.default_wait && !SetIdleWait(false, &why)) return Fail(why);
  Storm storm;
  if (!storm.Open(options.nodes, station.trap_port(), &why)) return Fail(why);
  SweepWatch watch;
  if (!watch.Start(NodeAddress(options.nodes - 1), station.dmi_port(), &why)) return Fail(why);
  PainterWindow window;
  if (!window.Start(&why)) return Fail(why);
  if (!station.Start(&why)) return Fail("the station did not start: " + why);
  Pids pids;
  pids.trapsvc = benchsupport::ServicePid(stationctl::kTrapServiceName);
  pids.ovtrapd = WaitUntilRunning(kOvtrapd, 30);
  pids.mapsync = WaitUntilRunning(kMapSync, 30);
  if (pids.trapsvc == 0 || pids.ovtrapd == 0 || pids.mapsync == 0) {
    return Fail("the console does not run:\n" + stationctl::ConsoleStatus());
  }
  const double sweep = WaitForSweep(watch, 0, 300);
  if (sweep < 0) return Fail("MapSync's sweep of the nodes did not end");
  std::printf("  MapSync (pid %d) swept the %d nodes in %.1f s; ovtrapd pid %d, trap service pid %d\n", pids.mapsync,
              options.nodes, sweep, pids.ovtrapd, pids.trapsvc);

  ReissueSession session;
  if (!session.Start(&why)) return Fail(why);
  if (OVwDbInit() != 0) return Fail(std::string("cannot open the object database: ") + OVwErrorMsg(OVwError()));
  const OVwFieldId status_field = OVwDbFieldNameToFieldId(kStatusField);
  if (OVwIsIdNull(status_field)) return Fail(std::string("no field \"") + kStatusField + "\"");

  if (options.default_wait) {
    std::printf("\nthe storm (no MapSyncIdleWaitMs: 2 us per pass)\n");
  } else {
    std::printf("\nthe storm (MapSyncIdleWaitMs %u, as sentravo-setup install writes it)\n",
                static_cast<unsigned>(kSetupIdleWaitMs));
  }
  std::fflush(stdout);
  std::vector<int> expected(static_cast<std::size_t>(options.nodes), -1);
  std::vector<Step> steps;
  int wrong_in_a_row = 0;
  for (std::size_t r = 0; r < options.rates.size() && !OutOfTime() && wrong_in_a_row < 2; ++r) {
    steps.push_back(RunStep(static_cast<int>(r), options.rates[r], options.step_seconds, options.nodes, storm, tally,
                            pids, status_field, station.ids(), &expected));
    PrintStep(steps.back());
    wrong_in_a_row = steps.back().right() ? 0 : wrong_in_a_row + 1;
  }
  // Lossless may still mean behind: ovtrapd holds up to 4,096 events for a
  // session. Kept pace: right, and all out within a second of the last send.
  long best = 0, paced = 0;
  bool pacing = true;
  double most_through = 0;
  for (const Step& s : steps) {
    most_through = std::max(most_through, s.through());
    if (!s.right()) break;
    best = s.rate;
    pacing = pacing && s.drain_seconds < 1;
    if (pacing) paced = s.rate;
  }
  std::printf(
      "\nhighest rate with every status right and nothing lost: %ld traps/s (steps of %.0f s); kept pace up to %ld "
      "traps/s; at most %.0f traps/s through (load %.2f)\n",
      best, options.step_seconds, paced, most_through, LoadAverage());
  std::fflush(stdout);

  std::printf("\nMapSync idle\n");
  if (!OutOfTime()) {
    PrintIdle(
        options.default_wait ? "after the storm (no MapSyncIdleWaitMs)" : "after the storm (MapSyncIdleWaitMs 200)",
        CpuShare(pids.mapsync, options.idle_seconds), options.idle_seconds);
  }
  const struct {
    bool set;
    const char* what;
  } idle_runs[] = {{false, "default (no MapSyncIdleWaitMs: 2 us per pass)"},
                   {true, "MapSyncIdleWaitMs 200 (as sentravo-setup install sets it)"}};
  for (const auto& run : idle_runs) {
    if (OutOfTime()) break;
    double sweep_seconds = 0;
    if (!SetIdleWait(run.set, &why)) return Fail(why);
    const pid_t pid = RestartMapSync(watch, &sweep_seconds, &why);
    if (pid == 0) return Fail(why);
    PrintIdle(run.what, CpuShare(pid, options.idle_seconds), options.idle_seconds);
  }
  if (Interrupted()) std::printf("(interrupted)\n");
  if (session.dropped() != 0) {
    std::printf("(the harness's own session was dropped %llu events: its counts understate MapSync)\n",
                static_cast<unsigned long long>(session.dropped()));
  }
  OVwDbDone();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    std::fprintf(stderr,
                 "usage: mapstorm [--nodes N] [--rates R1,R2,...] [--step-seconds S] [--idle-seconds S] "
                 "[--limit SECONDS] [--default-wait]\n");
    return 2;
  }
  benchsupport::SetTimeLimit(options.limit_seconds);
  benchsupport::InstallStopSignals();
  benchsupport::TempDir temp("mapstorm");
  if (!temp.ok()) {
    std::fprintf(stderr, "mapstorm: cannot make a temporary directory: %s\n", std::strerror(errno));
    return 1;
  }
  return Run(options, temp.path());
}
