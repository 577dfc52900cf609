// MapLauncher: the configuration launcher (maplauncher.h).
#include "openview/maplauncher/maplauncher.h"
#include "platform/base/usage.h"
#include "program_usage.h"

// A code of 0 or more from HandleHelp is the exit code; a negative one passes to Run.
int main(int argc, char** argv) {
  if (int code = usage::HandleHelp(argc, argv, program_usage::kUsage); code >= 0) return code;
  return maplauncher::Run(argc, argv);
}
