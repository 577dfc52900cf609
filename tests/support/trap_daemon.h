// net-snmp's snmptrapd for the integration tests: in the foreground on a
// loopback address, printing every v1 trap as one line the test reads as it
// comes.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/background_program.h"

namespace sentravo::testing {

// net-snmp's snmptrapd on a loopback address, printing every v1 trap as one line.
class TrapDaemon {
 public:
  struct Trap {
    std::map<std::string, std::string> fields;  // security, enterprise, agent, generic, specific, uptime
    std::vector<std::pair<std::string, std::string>> variables;  // OID (numeric without MIBs), value as printed
  };

  // MIB modules for it to load, so that it prints names: added to its own
  // (-m +MODULE), found in the directories given before its own (-M +DIR).
  // Without modules it loads none and prints every identifier in numbers.
  struct Mibs {
    std::vector<std::string> modules;
    std::vector<std::string> directories;
  };

  // Starts it with its own configuration and state under directory, on the
  // loopback address and port given, or on a free port of 127.0.0.1 when
  // port is 0 (tried again when the port is taken meanwhile). False, with
  // output() telling why, when it does not start.
  bool Start(const std::string& directory, const std::string& address = "127.0.0.1", int port = 0,
             const Mibs& mibs = {});
  int port() const { return port_; }

  // The next trap it prints; nullopt when none comes in time.
  std::optional<Trap> NextTrap(std::chrono::milliseconds timeout = std::chrono::seconds(20));

  std::string output() const { return process_->output(); }

 private:
  std::unique_ptr<BackgroundProgram> process_ = std::make_unique<BackgroundProgram>();
  int port_ = 0;
};

}  // namespace sentravo::testing
