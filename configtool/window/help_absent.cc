// A platform without its help viewer yet: the help cannot be opened, and the
// sheet says so.
#include "configtool/window/alert_tuner_app.h"
#include "platform/base/windef.h"

namespace alerttuner {

bool OpenSuiteHelp(const std::string& /*help_file*/, DWORD /*context*/) {
  SetLastError(ERROR_FILE_NOT_FOUND);
  return false;
}

}  // namespace alerttuner
