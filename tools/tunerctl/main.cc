// tunerctl: see tunerctl_cli.h.
#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "platform/base/usage.h"
#include "program_usage.h"
#include "tools/tunerctl/tunerctl_cli.h"

int main(int argc, char** argv) {
  if (int code = usage::HandleHelp(argc, argv, program_usage::kUsage); code >= 0) return code;
  tunerctl::ParsedCommand parsed = tunerctl::ParseCommand(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed.ok) {
    std::fprintf(stderr, "tunerctl: %s\n%s", parsed.error.c_str(), program_usage::kUsage);
    // A bad command line prints the reason and the full usage to standard error.
    return tunerctl::kExitUsage;
  }
  if (parsed.command.verb == tunerctl::Command::Verb::kHelp) {
    std::fputs(program_usage::kUsage, stdout);
    return tunerctl::kExitOk;
  }
  ::signal(SIGPIPE, SIG_IGN);
  // Progress is shown only when standard error is a terminal. With SIGPIPE ignored just above,
  // writing to a closed pipe fails the write instead of ending the process.
  return tunerctl::Run(parsed.command, stdout, stderr, ::isatty(STDERR_FILENO) == 1);
}
