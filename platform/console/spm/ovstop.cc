// ovstop [NAME]: stops the named process (the processes that depend on it
// first): command 6 to one that speaks the protocol, SIGTERM to one that
// does not, SIGTERM and then SIGKILL when it does not end in time (ovspmd's
// bounds). With no name, stops every process and then the manager, and
// waits until the manager has ended. Nothing to stop (no manager, or the
// process not running) is no error.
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
  if (!spm::ManagerRunning()) {
    std::printf("ovstop: ovspmd is not running\n");
    return 0;
  }
  spm::ControlMessage reply;
  std::string error;
  if (!spm::SendRequest(spm::Verb::kStop, argc == 2 ? argv[1] : "", &reply, &error)) {
    std::fprintf(stderr, "ovstop: %s\n", error.c_str());
    return 1;
  }
  std::fputs(reply.text.c_str(), reply.code == 0 ? stdout : stderr);
  if (argc == 1 && reply.code == 0 && !spm::WaitForManagerEnd(10000)) {
    std::fprintf(stderr, "ovstop: ovspmd has not ended\n");
    return 1;
  }
  return reply.code;
}
