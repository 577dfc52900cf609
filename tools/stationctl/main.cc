// stationctl: the whole station on one command.
//
//   stationctl up [--console] [--cards N] [--heartbeat SECONDS] [--check-interval MS]
//   stationctl setup [--console]
//   stationctl status [--json]
//   stationctl down
//   stationctl card start|stop N
//
// up prepares the station root named by SENTRAVO_ROOT (a fresh temporary one
// when it is unset, with the line to follow it printed), registers and starts
// the services SNMPTRAP, SNMP and AlertIntake, and starts N emulated machines
// on 127.0.0.11 upwards whose cards send their alerts to the station. down
// stops all of it. The suite itself (TrapRelay's registration, the receiver's
// service, the console's registrations) is installed by "sentravo-setup
// install" beside stationctl. With --console, up also sets up the station's
// console (object database, process manager, event stream) before the suite
// is installed into it, and starts it after. setup does what up does before
// it starts anything, for a station whose services systemd runs: the root
// named by SENTRAVO_ROOT (/var/lib/sentravo when unset), its services
// registered with the trap service on every address, the suite installed;
// its network files stay as they are, so the trap port is the system's
// unless the station's own services file names another. Exit codes: 0 done,
// 1 something failed (up stops again what it started), 2 a bad command line.
#include <signal.h>
#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/stats/station_statistics.h"
#include "platform/base/usage.h"
#include "platform/console/console_paths.h"
#include "platform/console/objdb/database.h"
#include "platform/net/net.h"
#include "platform/services/services.h"
#include "platform/station/station.h"
#include "program_usage.h"
#include "tools/json/json_text.h"
#include "tools/stationctl/cards.h"
#include "tools/stationctl/console.h"
#include "tools/stationctl/station_setup.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// The console as the suite's setup finds it (when asked for), so that setup
// adds the suite's registrations to it; then the suite, its setup's lines
// printed.
bool PrepareConsoleAndInstallSuite(const std::string& program_dir, bool with_console, std::string* why) {
  if (with_console && !stationctl::PrepareConsole(program_dir, why)) {
    *why = "the console: " + *why;
    return false;
  }
  std::string report;
  if (!stationctl::InstallSuite(program_dir, &report, why)) return false;
  std::istringstream setup_lines(report);
  for (std::string line; std::getline(setup_lines, line);) std::printf("  setup: %s\n", line.c_str());
  return true;
}

int Usage(const std::string& problem = "") {
  if (!problem.empty()) std::fprintf(stderr, "stationctl: %s\n", problem.c_str());
  std::fputs(program_usage::kSynopsis, stderr);
  return kExitUsage;
}

int Fail(const std::string& why) {
  std::fprintf(stderr, "stationctl: %s\n", why.c_str());
  return kExitFailure;
}

bool ParseNumber(const std::string& text, long min, long max, long* value) {
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < min || v > max) return false;
  *value = v;
  return true;
}

const char* StateText(DWORD state) {
  switch (state) {
    case 0:
      return "not installed";
    case SERVICE_STOPPED:
      return "stopped";
    case SERVICE_START_PENDING:
      return "starting";
    case SERVICE_STOP_PENDING:
      return "stopping";
    case SERVICE_RUNNING:
      return "running";
    case SERVICE_PAUSED:
      return "paused";
    default:
      return "pending";
  }
}

// The last line of a file, without its line end; empty when there is none.
std::string LastLine(const std::string& path) {
  std::ifstream in(path);
  std::string line, last;
  while (std::getline(in, line)) {
    if (!line.empty()) last = line;
  }
  return last;
}

std::string LogsLine() {
  return "Logs: " + station::TempDir() +
         " (AlertIntake.log, PulseWatch.log, snmpsvc.log, the services' "
         "<name>.out, cardsim-<address>.out)";
}

// What up started, to be stopped again when a later step fails.
struct Started {
  std::vector<std::string> services;  // in start order
  std::vector<int> cards;
  bool console = false;

  void Undo() {
    for (auto card = cards.rbegin(); card != cards.rend(); ++card) {
      bool stopped = false;
      std::string why;
      if (stationctl::StopCard(*card, &stopped, &why)) {
        std::fprintf(stderr, "stationctl: stopped card %d again\n", *card);
      } else {
        std::fprintf(stderr, "stationctl: %s\n", why.c_str());
      }
    }
    if (console) {
      bool stopped = false;
      std::string why;
      if (stationctl::DownConsole(&stopped, &why)) {
        std::fprintf(stderr, "stationctl: stopped the console again\n");
      } else {
        std::fprintf(stderr, "stationctl: %s\n", why.c_str());
      }
    }
    for (auto name = services.rbegin(); name != services.rend(); ++name) {
      bool stopped = false;
      std::string why;
      if (stationctl::StopStationService(*name, &stopped, &why)) {
        std::fprintf(stderr, "stationctl: stopped %s again\n", name->c_str());
      } else {
        std::fprintf(stderr, "stationctl: %s\n", why.c_str());
      }
    }
  }
};

int Up(const std::vector<std::string>& args) {
  long cards = 0, heartbeat = 0, check_interval = 0;
  bool with_console = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& option = args[i];
    if (option == "--console") {
      with_console = true;
      continue;
    }
    if (i + 1 >= args.size()) return Usage(option + " needs a value");
    const std::string& value = args[++i];
    if (option == "--cards") {
      if (!ParseNumber(value, 0, stationctl::kMaxCards, &cards)) {
        return Usage("--cards takes 0 to " + std::to_string(stationctl::kMaxCards));
      }
    } else if (option == "--heartbeat") {
      if (!ParseNumber(value, 1, 86400, &heartbeat)) return Usage("--heartbeat takes 1 to 86400 seconds");
    } else if (option == "--check-interval") {
      if (!ParseNumber(value, 10, 86400000, &check_interval)) {
        return Usage("--check-interval takes 10 to 86400000 milliseconds");
      }
    } else {
      return Usage("unknown option " + option);
    }
  }

  const char* root = std::getenv("SENTRAVO_ROOT");
  if (root == nullptr || *root == '\0') {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/sentravo-station-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      return Fail("cannot make a station root from " + pattern + ": " + std::strerror(errno));
    }
    ::setenv("SENTRAVO_ROOT", pattern.c_str(), 1);
    std::printf(
        "A fresh station root; to follow it in this shell:\nexport "
        "SENTRAVO_ROOT=%s\n",
        pattern.c_str());
  }
  std::printf("Station root: %s\n", station::Root().c_str());

  const std::string program_dir = stationctl::ProgramDir();
  std::string why;
  stationctl::StationPorts ports;
  if (!stationctl::PrepareRoot(&why) || !stationctl::WriteNetworkFiles(&ports, &why)) return Fail(why);
  std::printf("Station %s at %s: trap port %d/udp, cards' DMI port %d/tcp (%s)\n", net::StationHostName().c_str(),
              stationctl::kStationAddress, ports.trap_port, ports.dmi_port, net::ServicesFile().c_str());
  if (check_interval > 0) {
    if (!stationctl::SetCheckInterval(static_cast<DWORD>(check_interval), &why)) return Fail(why);
    std::printf("Heartbeat checks every %ld ms\n", check_interval);
  }
  if (!stationctl::RegisterServices(program_dir, &why)) return Fail(why);
  if (!PrepareConsoleAndInstallSuite(program_dir, with_console, &why)) return Fail(why);
  std::printf(
      "Services registered: SNMPTRAP, SNMP with TrapRelay, AlertIntake "
      "(programs from %s, the suite installed by sentravo-setup)\n",
      program_dir.c_str());

  Started started;
  std::vector<bool> running_before;
  for (const char* name : stationctl::kStationServices) {
    running_before.push_back(stationctl::ServiceState(name) != SERVICE_STOPPED);
  }
  // One at a time, each after the services it needs, so that a failure
  // names the service that failed and what it said.
  for (const char* name : stationctl::kStationServices) {
    bool unused = false;
    if (!stationctl::StartStationService(name, &unused, &why)) {
      const std::string output = station::TempDir() + name + ".out";
      const std::string said = LastLine(output);
      if (!said.empty()) why += ": \"" + said + "\"";
      std::fprintf(stderr, "stationctl: %s (its output: %s)\n", why.c_str(), output.c_str());
      for (std::size_t i = 0; i < running_before.size(); ++i) {
        if (!running_before[i] && stationctl::ServiceState(stationctl::kStationServices[i]) != SERVICE_STOPPED) {
          started.services.push_back(stationctl::kStationServices[i]);
        }
      }
      started.Undo();
      return kExitFailure;
    }
  }
  for (std::size_t i = 0; i < running_before.size(); ++i) {
    const char* name = stationctl::kStationServices[i];
    if (!running_before[i]) started.services.push_back(name);
    std::printf("%s %s (%s)\n", running_before[i] ? "Running already:" : "Started",
                stationctl::DisplayName(name).c_str(), name);
  }

  if (with_console) {
    const bool was_running = stationctl::ConsoleSetUp() && stationctl::ConsoleRunning();
    if (!stationctl::StartConsole(program_dir, &why)) {
      std::fprintf(stderr, "stationctl: the console: %s\n", why.c_str());
      started.Undo();
      return kExitFailure;
    }
    if (!was_running) started.console = true;
    std::string processes;
    for (const char* name : stationctl::kConsoleProcesses)
      processes += (processes.empty() ? "" : ", ") + std::string(name);
    std::printf("%s the console: object database %s, the process manager and what it runs (%s)\n",
                was_running ? "Running already:" : "Started", console::DatabaseFile().c_str(), processes.c_str());
  }

  stationctl::CardStart card_settings;
  card_settings.heartbeat_seconds = static_cast<int>(heartbeat);
  for (int number = 1; number <= cards; ++number) {
    bool card_started = false;
    pid_t pid = 0;
    if (!stationctl::StartCard(program_dir, number, card_settings, &card_started, &pid, &why)) {
      std::fprintf(stderr, "stationctl: %s\n", why.c_str());
      started.Undo();
      return kExitFailure;
    }
    if (card_started) started.cards.push_back(number);
    const std::string address = stationctl::CardAddress(number);
    std::printf("%s card %d at %s: %s (pid %d)\n", card_started ? "Started" : "Running already:", number,
                address.c_str(), stationctl::DescribeCardSettings(address).c_str(), static_cast<int>(pid));
  }
  std::printf("%s\n", LogsLine().c_str());
  std::printf(
      "The station is up: \"stationctl status\" shows it, \"stationctl "
      "down\" stops it.\n");
  return kExitOk;
}

int Setup(const std::vector<std::string>& args) {
  bool with_console = false;
  for (const std::string& option : args) {
    if (option != "--console") return Usage("unknown option " + option);
    with_console = true;
  }
  std::printf("Station root: %s\n", station::Root().c_str());
  const std::string program_dir = stationctl::ProgramDir();
  std::string why;
  // The trap service takes the station's traps on every address: the cards
  // send them to the station's address on the network.
  if (!stationctl::PrepareRoot(&why) || !stationctl::RegisterServices(program_dir, &why, "")) return Fail(why);
  if (!PrepareConsoleAndInstallSuite(program_dir, with_console, &why)) return Fail(why);
  std::printf(
      "Services registered: SNMPTRAP, SNMP with TrapRelay, AlertIntake (programs from %s, the suite installed by "
      "sentravo-setup)%s; nothing was started\n",
      program_dir.c_str(), with_console ? ", and the console" : "");
  return kExitOk;
}

bool NeedRoot() {
  if (stationctl::RootExists()) return true;
  std::fprintf(stderr,
               "stationctl: there is no station at %s (set SENTRAVO_ROOT to "
               "the root \"stationctl up\" "
               "printed)\n",
               station::Root().c_str());
  return false;
}

int Status() {
  if (!NeedRoot()) return kExitFailure;
  std::printf("Station root: %s\n\nServices:\n", station::Root().c_str());
  for (const char* name : stationctl::kStationServices) {
    const DWORD state = stationctl::ServiceState(name);
    std::string notes;
    if (state != 0 && !stationctl::ServiceRegistered(name)) notes += ", no service record";
    if (const std::string unit = stationctl::SupervisingUnit(name); !unit.empty()) notes += ", systemd unit " + unit;
    if (!notes.empty()) notes = " (" + notes.substr(2) + ")";
    std::printf("  %-12s %-14s %s%s\n", name, StateText(state), stationctl::DisplayName(name).c_str(), notes.c_str());
  }
  std::printf("\nCards:\n");
  std::vector<stationctl::CardInfo> cards = stationctl::ListCards();
  if (cards.empty()) std::printf("  (none)\n");
  for (const stationctl::CardInfo& card : cards) {
    std::printf("  card %-3d %-12s %s", card.number, card.address.c_str(), card.running ? "running" : "not running");
    if (card.running) {
      std::printf(" (pid %d), %s", static_cast<int>(card.pid), stationctl::DescribeCardSettings(card.address).c_str());
    }
    std::printf("\n");
  }
  std::printf("\nNodes the heartbeat monitor knows (%s):\n", pulsewatch::NodeListPath().c_str());
  std::vector<pulsewatch::NodeRecordFields> nodes;
  std::string why;
  if (!stationctl::ReadKnownNodes(&nodes, &why)) {
    std::printf("  (%s)\n", why.c_str());
  } else if (nodes.empty()) {
    std::printf("  (none yet)\n");
  }
  for (const auto& node : nodes) {
    // A node's name comes from outside (a card's trap, the console's
    // objects): control characters in it are shown escaped.
    const std::string name = console::PrintableName(node.name);
    if (node.interval > 0) {
      std::printf("  %-15s interval %d s\n", name.c_str(), static_cast<int>(node.interval));
    } else {
      std::printf("  %-15s interval not known\n", name.c_str());
    }
  }
  std::printf("\nConsole:\n");
  std::istringstream table(stationctl::ConsoleStatus());
  for (std::string line; std::getline(table, line);) std::printf("  %s\n", line.c_str());
  std::printf("\n%s\n", LogsLine().c_str());
  return kExitOk;
}

// The services' states and the station's statistics as one JSON object, for
// scripts: the same counters the statistics agent serves, each source's
// only while it runs.
int StatusJson() {
  if (!NeedRoot()) return kExitFailure;
  using jsontext::JsonString;
  std::string json = "{\"root\":" + JsonString(station::Root()) + ",\"services\":[";
  bool first = true;
  for (const char* name : stationctl::kStationServices) {
    const DWORD state = stationctl::ServiceState(name);
    const std::string unit = stationctl::SupervisingUnit(name);
    json += std::string(first ? "" : ",") + "{\"name\":" + JsonString(name) +
            ",\"display_name\":" + JsonString(stationctl::DisplayName(name)) +
            ",\"state\":" + JsonString(StateText(state)) +
            ",\"registered\":" + (stationctl::ServiceRegistered(name) ? "true" : "false") +
            ",\"systemd_unit\":" + (unit.empty() ? "null" : JsonString(unit)) + "}";
    first = false;
  }
  json += "],\"statistics\":{";
  const sentravo::stats::StationCounters counters = sentravo::stats::ReadStationCounters();
  first = true;
  for (const sentravo::stats::SourceInfo& source : sentravo::stats::kSources) {
    const sentravo::stats::SourceCounters& read = counters[static_cast<std::size_t>(source.source)];
    json +=
        std::string(first ? "" : ",") + JsonString(source.key) + ":{\"running\":" + (read.running ? "true" : "false");
    first = false;
    if (!read.error.empty()) json += ",\"error\":" + JsonString(read.error);
    for (const sentravo::stats::Statistic& statistic : sentravo::stats::kStatistics) {
      if (statistic.source != source.source || !read.running) continue;
      if (std::optional<std::uint64_t> value = read.Find(statistic.counter)) {
        json += "," + JsonString(statistic.key) + ":" + std::to_string(*value);
      }
    }
    json += "}";
  }
  json += "}}\n";
  std::fputs(json.c_str(), stdout);
  return kExitOk;
}

int Down() {
  if (!NeedRoot()) return kExitFailure;
  bool all_stopped = true;
  {
    bool stopped = false;
    std::string why;
    if (!stationctl::DownConsole(&stopped, &why)) {
      std::fprintf(stderr, "stationctl: the console: %s\n", why.c_str());
      all_stopped = false;
    } else if (stopped) {
      std::printf("Stopped the console (the processes it ran, then the process manager)\n");
    }
  }
  {
    // The trap service closes its port first and hands on every trap it
    // took, so that the receiver, stopped next, forwards all of them: only
    // traps that come after the port closed are not taken.
    bool paused = false;
    std::string why;
    if (!stationctl::PauseStationService(stationctl::kTrapServiceName, &paused, &why)) {
      std::fprintf(stderr, "stationctl: %s; the traps it took may not all be forwarded\n", why.c_str());
    } else if (paused) {
      std::printf("Closed the trap port of %s (%s): the traps it took are handed on\n",
                  stationctl::DisplayName(stationctl::kTrapServiceName).c_str(), stationctl::kTrapServiceName);
    }
  }
  for (auto name = std::rbegin(stationctl::kStationServices); name != std::rend(stationctl::kStationServices); ++name) {
    bool stopped = false;
    std::string why;
    if (!stationctl::StopStationService(*name, &stopped, &why)) {
      std::fprintf(stderr, "stationctl: %s\n", why.c_str());
      all_stopped = false;
      continue;
    }
    std::string what = stationctl::DisplayName(*name) + " (" + *name + ")";
    if (std::string(*name) == stationctl::kReceiverServiceName && stopped) what += ", node list saved";
    std::printf("%s %s\n", stopped ? "Stopped" : "Not running:", what.c_str());
  }
  for (const stationctl::CardInfo& card : stationctl::ListCards()) {
    bool stopped = false;
    std::string why;
    if (!stationctl::StopCard(card.number, &stopped, &why)) {
      std::fprintf(stderr, "stationctl: %s\n", why.c_str());
      all_stopped = false;
      continue;
    }
    std::printf("%s card %d at %s\n", stopped ? "Stopped" : "Not running:", card.number, card.address.c_str());
  }
  if (!all_stopped) return Fail("the station is not wholly stopped: see above");
  std::printf("The station is down. %s\n", LogsLine().c_str());
  return kExitOk;
}

int Card(const std::vector<std::string>& args) {
  long number = 0;
  if (args.size() != 2 || (args[0] != "start" && args[0] != "stop")) return Usage();
  if (!ParseNumber(args[1], 1, stationctl::kMaxCards, &number)) {
    return Usage("cards are numbered 1 to " + std::to_string(stationctl::kMaxCards));
  }
  if (!NeedRoot()) return kExitFailure;
  const std::string address = stationctl::CardAddress(static_cast<int>(number));
  std::string why;
  if (args[0] == "stop") {
    bool stopped = false;
    if (!stationctl::StopCard(static_cast<int>(number), &stopped, &why)) return Fail(why);
    std::printf("%s card %ld at %s\n", stopped ? "Stopped" : "Not running:", number, address.c_str());
    return kExitOk;
  }
  bool started = false;
  pid_t pid = 0;
  if (!stationctl::StartCard(stationctl::ProgramDir(), static_cast<int>(number), {}, &started, &pid, &why)) {
    return Fail(why);
  }
  std::printf("%s card %ld at %s: %s (pid %d)\n", started ? "Started" : "Running already:", number, address.c_str(),
              stationctl::DescribeCardSettings(address).c_str(), static_cast<int>(pid));
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  if (int code = usage::HandleHelp(argc, argv, program_usage::kUsage); code >= 0) return code;
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return Usage();
  const std::string command = args[0];
  args.erase(args.begin());
  ::signal(SIGPIPE, SIG_IGN);
  if (command == "up") return Up(args);
  if (command == "setup") return Setup(args);
  if (command == "status" && args.empty()) return Status();
  if (command == "status" && args.size() == 1 && args[0] == "--json") return StatusJson();
  if (command == "down" && args.empty()) return Down();
  if (command == "card") return Card(args);
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(program_usage::kUsage, stdout);
    return kExitOk;
  }
  return Usage("unknown command " + command);
}
