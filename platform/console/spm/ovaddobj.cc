// ovaddobj FILE.lrf: registers the process the registration file describes
// (lrf.h) with the process manager, replacing the registration from a file
// of the same name and the one of the same process. The manager need not
// run; it reads the registrations when it acts on them. Ends with 0, or 1
// when the file is refused (the reason names the file and line).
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
  std::string path = argv[1];
  spm::Registration registration;
  spm::LrfError lrf_error;
  if (!spm::ReadLrfFile(path, &registration, &lrf_error)) {
    std::fprintf(stderr, "ovaddobj: %s\n", lrf_error.ToString().c_str());
    return 1;
  }
  std::string replaced;
  std::string error;
  if (!spm::AddRegistration(registration, &replaced, &error)) {
    std::fprintf(stderr, "ovaddobj: %s: %s\n", path.c_str(), error.c_str());
    return 1;
  }
  std::printf("ovaddobj: registered %s from %s", registration.name.c_str(), registration.lrf_file.c_str());
  if (!replaced.empty()) std::printf(" (replacing %s)", replaced.c_str());
  std::printf("\n");
  return 0;
}
