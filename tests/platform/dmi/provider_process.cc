/*
 * Runs the dmisp binary as a child process for a test, through a BackgroundProgram that each Start
 * creates anew and that Stop, out() and err() then use.
 */
#include "tests/platform/dmi/provider_process.h"

#include <chrono>

#include "tests/support/station_fixture.h"

namespace sentravo::testing {

std::string NicMif() { return std::string(SENTRAVO_MIF_DIR) + "/zorv-nic.mif"; }
std::string GeneralMif() { return std::string(SENTRAVO_MIF_DIR) + "/zorv-general.mif"; }

ProviderProcess::~ProviderProcess() { Stop(); }

bool ProviderProcess::Start(const std::vector<std::string>& args) {
  // Stopping first lets a second Start replace a process that is still running.
  Stop();
  program_ = std::make_unique<BackgroundProgram>();
  std::vector<std::string> argv = {BinDir() + "/dmisp"};
  argv.insert(argv.end(), args.begin(), args.end());
  if (!program_->Start(argv)) return false;
  // Readiness is the word "serving" in the output; on a timeout the process is stopped rather than
  // left running.
  if (program_->WaitForOutput("serving", std::chrono::seconds(20))) return true;
  program_->Stop();
  return false;
}

int ProviderProcess::Stop() {
  if (program_ == nullptr || !program_->running()) return -1;
  return program_->Stop();
}

const std::string& ProviderProcess::out() const {
  // Before any Start there is no program, so a static empty string gives the reference something
  // to point at.
  static const std::string none;
  return program_ != nullptr ? program_->out() : none;
}

const std::string& ProviderProcess::err() const {
  static const std::string none;
  return program_ != nullptr ? program_->err() : none;
}

}  // namespace sentravo::testing
