// ovstart [NAME]: starts the process manager when it is not running (in the
// background, detached), then the named process and what it depends on, or
// every registered process. Prints the started processes' status and ends
// with 0 when all of them came up, 1 otherwise, 2 for a usage error.
#include <cstdio>
#include <string>

#include "platform/base/usage.h"
#include "platform/console/spm/control.h"
#include "platform/console/spm/lrf.h"
#include "program_usage.h"

int main(int argc, char** argv) {
  if (int code = usage::HandleHelp(argc, argv, program_usage::kUsage); code >= 0) return code;
  if (argc > 2 || (argc == 2 && !spm::IsValidProcessName(argv[1]))) {
    std::fputs(program_usage::kSynopsis, stderr);
    return 2;
  }
  std::string error;
  if (!spm::StartManager(&error)) {
    std::fprintf(stderr, "ovstart: %s\n", error.c_str());
    return 1;
  }
  spm::ControlMessage reply;
  if (!spm::SendRequest(spm::Verb::kStart, argc == 2 ? argv[1] : "", &reply, &error)) {
    std::fprintf(stderr, "ovstart: %s\n", error.c_str());
    return 1;
  }
  std::fputs(reply.text.c_str(), reply.code == 0 ? stdout : stderr);
  return reply.code;
}
