// Where a help file is: a name without '/' is looked for in the station's
// Windows directory, where the suite's help files are installed; a path with
// '/' is taken as it stands.
#pragma once

#include <string>

namespace help {

// The help file the suite's programs open when they name none.
inline constexpr const char* kDefaultHelpFile = "Sentravo.hlp";

std::string HelpFilePath(const std::string& name);

}  // namespace help
