// Daemons the integration tests start: the SNMP service and net-snmp's
// snmptrapd, each in the foreground with its output on a pipe the test reads
// as it comes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace sentravo::testing {

class ChildProcess {
 public:
  using Clock = std::chrono::steady_clock;

  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Ends a child still running (SIGKILL).
  ~ChildProcess();

  // Starts argv[0] (a path) with this process's environment, changed by
  // env_overrides, standard output and error both on the pipe. The child
  // dies with the test. False when it cannot be started.
  bool Start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env_overrides = {});

  // The next output line that matches, waiting for it until the time is up
  // or the output closes.
  std::optional<std::string> WaitForLine(const std::regex& pattern, Clock::duration timeout);

  // Sends SIGTERM and waits for the end (SIGKILL after the time-out). The
  // exit code, or -1 when it was killed or had not been started.
  int Terminate(Clock::duration timeout = std::chrono::seconds(10));

  pid_t pid() const { return pid_; }
  // Everything the child has written so far (as far as it has been read).
  const std::string& output() const { return output_; }

 private:
  // Appends what the child writes next. False when the time is up or the
  // output has closed.
  bool ReadMore(Clock::time_point deadline);

  pid_t pid_ = -1;
  int out_ = -1;
  std::string output_;
  std::size_t scanned_ = 0;  // output before this has been searched
};

// Waits until the file at path holds `text`, watching its directory for
// changes (no polling by time); false when it does not within the timeout.
bool WaitForFileText(const std::string& path, const std::string& text, std::chrono::milliseconds timeout);

// net-snmp's snmptrapd on a loopback address, printing every v1 trap as one line.
class TrapDaemon {
 public:
  struct Trap {
    std::map<std::string, std::string> fields;  // security, enterprise, agent, generic, specific, uptime
    std::vector<std::pair<std::string, std::string>> variables;  // numeric OID, value as printed
  };

  // Starts it with its own configuration and state under directory, on the
  // loopback address and port given, or on a free port of 127.0.0.1 when
  // port is 0 (tried again when the port is taken meanwhile). False, with
  // output() telling why, when it does not start.
  bool Start(const std::string& directory, const std::string& address = "127.0.0.1", int port = 0);
  int port() const { return port_; }

  // The next trap it prints; nullopt when none comes in time.
  std::optional<Trap> NextTrap(std::chrono::milliseconds timeout = std::chrono::seconds(20));

  const std::string& output() const { return process_->output(); }

 private:
  std::unique_ptr<ChildProcess> process_ = std::make_unique<ChildProcess>();
  int port_ = 0;
};

}  // namespace sentravo::testing
