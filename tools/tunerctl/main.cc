// tunerctl: see tunerctl_cli.h.
#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "tools/tunerctl/tunerctl_cli.h"

int main(int argc, char** argv) {
  tunerctl::ParsedCommand parsed = tunerctl::ParseCommand(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed.ok) {
    std::fprintf(stderr, "tunerctl: %s\n%s", parsed.error.c_str(), tunerctl::Usage().c_str());
    return tunerctl::kExitUsage;
  }
  ::signal(SIGPIPE, SIG_IGN);
  return tunerctl::Run(parsed.command, stdout, stderr, ::isatty(STDERR_FILENO) == 1);
}
