// What the station's load harnesses share (trapstorm, mapstorm): the run's
// time limit and its stop signals, the CPU and memory of the processes they
// measure, programs they start, UDP sockets, traffic paced in ticks of a
// millisecond, and a temporary directory that goes with the run.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace benchsupport {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start);
void PauseMs(int ms);

// SIGINT and SIGTERM end the run: they only set a flag that every loop of
// the harness looks at, so that everything it started is stopped on the way
// out. SIGPIPE is ignored. The time limit bounds the whole run.
void InstallStopSignals();
bool Interrupted();
void SetTimeLimit(double seconds);
// Interrupted, or past the time limit.
bool OutOfTime();

// CPU seconds (user + system) and resident kilobytes of a process; -1 when
// they cannot be read.
struct ProcessUse {
  double cpu_seconds = -1;
  long rss_kb = -1;
  long switches = -1;  // context switches of all its threads, voluntary or not
};

// The context switches of every thread of a process (each thread's own
// status counts only its own); -1 when they cannot be read.
long SwitchesOf(pid_t pid);
// From /proc/<pid>/stat (and its threads' status for the switches).
ProcessUse UseOf(pid_t pid);

// A program started by the harness, stopped (SIGTERM, then SIGKILL) when
// this goes.
class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { Stop(); }
  // Standard input from /dev/null, standard output and error to the file out.
  bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& out);
  bool Running();
  void Stop();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = 0;
};

// The process id of a running service of the station (0 when it does not run).
pid_t ServicePid(const std::string& name);

// A UDP socket bound to address:port (port 0: any), with a receive buffer of
// at least receive_buffer bytes when that is above 0; -1 on failure (errno).
int UdpSocket(const std::string& address, int port, int receive_buffer);
// The port a socket is bound to; 0 when unknown.
int BoundPort(int fd);

// A comma-separated list of rates above 0 ("2000,4000"), sorted; false for
// anything else.
bool ParseRates(const std::string& text, std::vector<long>* rates);

// Sends items 0 .. total-1 at `rate` a second, open loop, in ticks of a
// millisecond: what fell due in a tick goes at once through send(first,
// count), which returns false when a send failed. Stops early when
// interrupted, when send fails, or at give_up. every_5s, when given, is
// called every five seconds of sending with the seconds sent so far. Returns
// how many were sent; *achieved (when given) gets the rate reached.
std::uint64_t SendInTicks(long rate, std::uint64_t total, Clock::time_point give_up,
                          const std::function<bool(std::uint64_t first, std::uint64_t count)>& send,
                          double* achieved = nullptr, const std::function<void(double)>& every_5s = nullptr);

// A fresh directory under /tmp named after the harness, removed with all it
// holds when this goes, unless kept.
class TempDir {
 public:
  explicit TempDir(const std::string& harness);
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  // Leaves the directory and what it holds when this goes (for its logs).
  void Keep() { keep_ = true; }

 private:
  std::string path_;
  bool keep_ = false;
};

}  // namespace benchsupport
