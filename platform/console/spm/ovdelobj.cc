// ovdelobj FILE.lrf: removes the registration made from a registration file
// of that name (only its base name counts: the file need not exist any
// more). A running process is not stopped (ovstop does that); it is
// forgotten once it ends. Ends with 0, or 1 when no registration came from
// such a file.
#include <cstdio>
#include <string>

#include "platform/base/usage.h"
#include "platform/console/spm/lrf.h"
#include "platform/console/spm/registrations.h"
#include "program_usage.h"

int main(int argc, char** argv) {
  if (int code = usage::HandleHelp(argc, argv, program_usage::kUsage); code >= 0) return code;
  if (argc != 2) {
    std::fputs(program_usage::kSynopsis, stderr);
    return 2;
  }
  std::string file = spm::BaseName(argv[1]);
  std::string removed;
  std::string error;
  if (!spm::RemoveRegistration(file, &removed, &error)) {
    if (error.empty()) error = "no registration from " + file;
    std::fprintf(stderr, "ovdelobj: %s\n", error.c_str());
    return 1;
  }
  std::printf("ovdelobj: removed %s (%s)\n", removed.c_str(), file.c_str());
  return 0;
}
