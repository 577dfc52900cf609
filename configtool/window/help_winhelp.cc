// The suite's help through the platform's help viewer.
#include "configtool/window/alert_tuner_app.h"
#include "platform/help/winhelp.h"

namespace alerttuner {

bool OpenSuiteHelp(const std::string& help_file, DWORD context) {
  return WinHelpA(nullptr, help_file.c_str(), HELP_CONTEXT, context) != FALSE;
}

}  // namespace alerttuner
