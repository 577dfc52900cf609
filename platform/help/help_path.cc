/*
 * A name with '/' is returned as given; any other name is joined to the station's Windows
 * directory.
 */
#include "platform/help/help_path.h"

#include "platform/station/station.h"

namespace help {

std::string HelpFilePath(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  return station::JoinPath(station::WindowsDir(), name);
}

}  // namespace help
