// A dmisp process for a test: started with its arguments, ready once it says
// it is serving, stopped with SIGTERM.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/support/background_program.h"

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

  const std::string& out() const;
  const std::string& err() const;

 private:
  std::unique_ptr<BackgroundProgram> program_;
};

}  // namespace sentravo::testing
