// Test support: a program (daemon, emulator, watcher) started in the
// background, its standard output and error collected while it runs, with
// bounded waits for what it prints and for its end.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace sentravo::testing {

// A program started in the background with its standard output and error
// collected, each on a pipe of its own. It dies with the test, and is
// stopped (SIGTERM, then SIGKILL) when the object goes away.
class BackgroundProgram {
 public:
  BackgroundProgram() = default;
  ~BackgroundProgram();
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;

  // Starts argv (argv[0] a path, or a name looked up on PATH) with this
  // process's environment changed by env_overrides, and input on its
  // standard input, which then ends (/dev/null when input is empty; keep it
  // small: it is written whole before Start returns). False when it could
  // not be started; a program that cannot be run ends with exit code 127.
  // Started again after it ended, the object collects the new run's output
  // only.
  bool Start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env_overrides = {},
             const std::string& input = "");

  // Wait until the collected standard output (standard error) contains text
  // at least `times` times, or the program ends, or timeout passes. True
  // when seen.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout, int times = 1);
  bool WaitForError(const std::string& text, std::chrono::milliseconds timeout, int times = 1);

  // How often text occurs in the standard output collected so far.
  int CountOutput(const std::string& text) const;

  // The next line of standard output or error that matches pattern (lines
  // passed over are not looked at again), waiting until timeout passes or
  // both streams end.
  std::optional<std::string> WaitForLine(const std::regex& pattern, std::chrono::milliseconds timeout);

  void Signal(int signal_number);

  // Sends SIGTERM and waits for the end (SIGKILL after timeout). Returns the
  // exit code, -1 when it ended by a signal, was killed or never started.
  int Stop(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // Waits for the program to end on its own. -1 when it did not in time (it
  // is then still running) or ended by a signal.
  int Wait(std::chrono::milliseconds timeout);

  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }
  // Standard output, then standard error: for failure messages.
  std::string output() const { return out_ + err_; }

 private:
  enum Stream { kOut = 0, kErr = 1 };

  bool WaitForText(Stream stream, const std::string& text, std::chrono::milliseconds timeout, int times);
  // Appends what the program writes within timeout_ms (less when it ends).
  void Collect(int timeout_ms);
  // Notes the end of the program, if it has ended; the exit code then.
  void Reap();
  bool streams_open() const { return fds_[kOut] >= 0 || fds_[kErr] >= 0; }

  pid_t pid_ = -1;
  int pid_fd_ = -1;  // readable once the program has ended
  int fds_[2] = {-1, -1};
  int exit_code_ = -1;
  std::string out_;
  std::string err_;
  std::size_t scanned_[2] = {0, 0};  // output before these has been searched for lines
};

}  // namespace sentravo::testing
