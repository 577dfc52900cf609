#include "tests/support/trap_daemon.h"

#include <regex>

#include "tests/support/station_root.h"

namespace sentravo::testing {

namespace {

constexpr const char* kTrapDaemon = "/usr/sbin/snmptrapd";
constexpr const char* kTrapPrefix = "SNMPSVC-TRAP|";
// One line per v1 trap, every field named; the variables come last.
constexpr const char* kTrapFormat =
    "SNMPSVC-TRAP|%P|enterprise=%N|agent=%a|generic=%w|specific=%q|uptime=%T|vars=%v\\n";

// "+A:B": the items added to what net-snmp has of its own.
std::string Added(const std::vector<std::string>& items) {
  std::string list = "+";
  for (const auto& item : items) list += (list.size() > 1 ? ":" : "") + item;
  return list;
}

}  // namespace

bool TrapDaemon::Start(const std::string& directory, const std::string& address, int wanted_port, const Mibs& mibs) {
  std::string conf = directory + "/snmptrapd.conf";
  if (!WriteFile(conf, std::string("disableAuthorization yes\nformat1 ") + kTrapFormat + "\n")) return false;
  // No state outside the test's directory, no configuration but ours.
  std::map<std::string, std::string> env = {{"SNMP_PERSISTENT_DIR", directory + "/persist"},
                                            {"SNMPCONFPATH", directory},
                                            {"HOME", directory},
                                            {"MIBS", ""},
                                            {"MIBDIRS", "/dev/null"}};
  // A port that was free a moment ago may be taken by the time the daemon
  // binds it; another one is tried then.
  for (int attempt = 0; attempt < (wanted_port != 0 ? 1 : 3); ++attempt) {
    int port = wanted_port != 0 ? wanted_port : FreeLoopbackPort(true);
    process_ = std::make_unique<BackgroundProgram>();
    std::vector<std::string> argv = {kTrapDaemon, "-f", "-Lo", "-C", "-c", conf, "-n", "-X"};
    if (mibs.modules.empty()) {
      argv.insert(argv.end(), {"-M", "/dev/null", "-m", "", "-On"});
    } else {
      argv.insert(argv.end(), {"-M", Added(mibs.directories), "-m", Added(mibs.modules)});
    }
    argv.push_back("udp:" + address + ":" + std::to_string(port));
    if (port <= 0 || !process_->Start(argv, env)) {
      continue;
    }
    // It says its version once its port is open, and ends at once when it
    // cannot open it.
    if (process_->WaitForLine(std::regex("NET-SNMP version"), std::chrono::seconds(20))) {
      port_ = port;
      return true;
    }
  }
  return false;
}

std::optional<TrapDaemon::Trap> TrapDaemon::NextTrap(std::chrono::milliseconds timeout) {
  auto line = process_->WaitForLine(std::regex("^SNMPSVC-TRAP\\|"), timeout);
  if (!line) return std::nullopt;
  Trap trap;
  std::string rest = line->substr(std::string(kTrapPrefix).size());
  // %P comes first and has no name; the variables come last, separated by tabs.
  auto bar = rest.find('|');
  trap.fields["security"] = rest.substr(0, bar);
  for (std::size_t start = bar + 1; start != 0 && start < rest.size();) {
    auto equals = rest.find('=', start);
    std::string name = rest.substr(start, equals - start);
    if (name == "vars") {
      std::string vars = rest.substr(equals + 1);
      for (std::size_t from = 0; from < vars.size();) {
        auto tab = vars.find('\t', from);
        std::string binding = vars.substr(from, tab == std::string::npos ? std::string::npos : tab - from);
        auto separator = binding.find(" = ");
        trap.variables.emplace_back(binding.substr(0, separator),
                                    separator == std::string::npos ? "" : binding.substr(separator + 3));
        if (tab == std::string::npos) break;
        from = tab + 1;
      }
      break;
    }
    auto next = rest.find('|', equals);
    trap.fields[name] = rest.substr(equals + 1, next == std::string::npos ? std::string::npos : next - equals - 1);
    start = next + 1;
  }
  return trap;
}

}  // namespace sentravo::testing
