// TrapGate install | uninstall: the suite's trap filters in the site server's
// configuration. Speaks only through message boxes; the exit code is 0.
#include "platform/base/usage.h"
#include "program_usage.h"
#include "sms/trapgate/trapgate.h"

int main(int argc, char** argv) {
  if (int code = usage::HandleHelp(argc, argv, program_usage::kUsage); code >= 0) return code;
  return trapgate::RunTrapGate(argc, argv);
}
