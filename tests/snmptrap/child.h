// Test helper: a long-running child process (a daemon or a watcher) whose
// standard output and error are collected while it runs, with bounded waits
// for what it prints and for its end. The destructor kills what is left.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace sentravo::testing {

class Child {
 public:
  Child() = default;
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool Start(const std::vector<std::string>& argv);
  // Waits until the output (stdout when !err) contains text; false after ms.
  bool WaitFor(const std::string& text, int ms, bool err = false);
  // Waits until text occurs `times` times in the output.
  bool WaitForCount(const std::string& text, int times, int ms, bool err = false);
  void Signal(int signal_number);
  // Waits for the end; the exit code, 128+signal when killed, -1 after ms.
  int Wait(int ms);
  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  // Reads what is there, waiting at most ms; false when both pipes ended.
  bool Pump(int ms);

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_;
  std::string err_;
};

// Counts the occurrences of text in s.
int Occurrences(const std::string& s, const std::string& text);

}  // namespace sentravo::testing
