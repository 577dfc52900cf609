// Test and benchmark support without GoogleTest: a fresh station root, and
// small file and process helpers.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace sentravo::testing {

// Makes a new empty station root in the system's temporary directory, points
// SENTRAVO_ROOT at it for this process (and the children it starts), and
// removes it afterwards.
class StationRoot {
 public:
  StationRoot();
  ~StationRoot();
  StationRoot(const StationRoot&) = delete;
  StationRoot& operator=(const StationRoot&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string previous_;
  bool had_previous_ = false;
};

// Directory of the suite's programs and libraries (SENTRAVO_BIN, set by CTest).
std::string BinDir();

// Reads a whole file; empty when it cannot be read.
std::string ReadFile(const std::string& path);
// Writes a whole file, replacing it. Returns false on failure.
bool WriteFile(const std::string& path, const std::string& data);

// Result of a finished child process.
struct RunResult {
  int exit_code = -1;  // -1 when killed by a signal or not started
  std::string out;
  std::string err;
};

// Runs a program (argv[0] is looked up on PATH when it has no '/') with the
// given standard input, waiting at most timeout_ms. A child still running
// then is killed and reported with exit_code -1.
RunResult Run(const std::vector<std::string>& argv, const std::string& input = "", int timeout_ms = 30000);

// A UDP or TCP port on 127.0.0.1 that was free a moment ago.
int FreeLoopbackPort(bool udp);

// Two distinct UDP ports of 127.0.0.1 that were free a moment ago (a
// station's trap port and its SNMP service's agent port); false when two
// cannot be had.
bool FreeLoopbackUdpPorts(int* first, int* second);

// Checks condition every 20 ms until it holds or timeout passes; whether it
// held.
bool PollUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

// Counts the occurrences of text in s.
int Occurrences(const std::string& s, const std::string& text);

// Waits until the file at path holds `text`, watching its directory for
// changes (no polling by time); false when it does not within the timeout.
bool WaitForFileText(const std::string& path, const std::string& text, std::chrono::milliseconds timeout);

// Whether the process has ended: gone, or a zombie nobody has reaped yet (as
// far as the station cares, that is gone too).
bool ProcessEnded(pid_t pid);

}  // namespace sentravo::testing
