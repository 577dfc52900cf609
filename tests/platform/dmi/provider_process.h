// A dmisp process for a test: started with its arguments, ready once it says
// it is serving, stopped with SIGTERM.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace sentravo::testing {

// The card's MIF files in the source tree.
std::string NicMif();      // the card's settings component
std::string GeneralMif();  // the inventory component (class "aZorv|General|")

class ProviderProcess {
 public:
  ProviderProcess() = default;
  ~ProviderProcess();
  ProviderProcess(const ProviderProcess&) = delete;
  ProviderProcess& operator=(const ProviderProcess&) = delete;

  // Starts build/bin/dmisp with args and waits (at most 20 s) until it is
  // serving. False when it ended or did not come up; err() then tells why.
  bool Start(const std::vector<std::string>& args);
  // SIGTERM, then the exit code (-1 when it had to be killed).
  int Stop();

  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  void Drain(int timeout_ms);

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_;
  std::string err_;
};

}  // namespace sentravo::testing
