// A kobj_peer process driven by a test: its command line, its output line by
// line, its standard input held open until the test lets it go.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kobj_test {

// How long a test waits for something that must happen.
constexpr int kPatience = 5000;

class Peer {
 public:
  // Starts kobj_peer with these commands (see kobj_peer.cc).
  explicit Peer(const std::vector<std::string>& commands);
  ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  bool started() const { return pid_ > 0; }

  // Its next output line, without the line feed; "" when none came within
  // timeout_ms or its output ended.
  std::string ReadLine(int timeout_ms = kPatience);

  // Ends its standard input, which lets a "hold" command go on.
  void CloseInput();

  // Waits for it to end and returns its exit code: -1 when it was killed, or
  // did not end within timeout_ms (it is killed then).
  int Wait(int timeout_ms = kPatience);

  // Kills it with SIGKILL and returns once it is gone.
  void Kill();

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
  int exit_code_ = -1;
};

}  // namespace kobj_test
