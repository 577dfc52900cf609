// Test support: a program (daemon, emulator, watcher) started in the
// background, its standard output and error collected while it runs, with
// bounded waits for what it prints and for its end.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace sentravo::testing {

// A program started in the background with its standard output and error
// collected. It is stopped (SIGTERM, then SIGKILL) when the object goes away.
class BackgroundProgram {
 public:
  BackgroundProgram() = default;
  ~BackgroundProgram();
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;

  // Starts argv (argv[0] a path). False when it could not be started.
  bool Start(const std::vector<std::string>& argv);

  // Waits until the collected standard output contains text (at least
  // `times` times), or the program ends, or timeout passes. True when seen.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout, int times = 1);

  // How often text occurs in the standard output collected so far.
  int CountOutput(const std::string& text) const;

  // Sends SIGTERM and waits for the end (SIGKILL after timeout). Returns the
  // exit code, -1 when it ended by a signal or was killed.
  int Stop(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // Waits for the program to end on its own. -1 when it did not in time (it
  // is then still running) or ended by a signal.
  int Wait(std::chrono::milliseconds timeout);

  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  void Collect(int timeout_ms);
  int Reap(bool block);

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  int exit_code_ = -1;
  std::string out_;
  std::string err_;
};

}  // namespace sentravo::testing
