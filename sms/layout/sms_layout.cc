/*
 * Maps the inventory server's backslash paths onto this station: JoinWindowsPath builds a path in
 * the server's own form, and StationPath puts any path with a drive or a leading backslash under
 * the station root.
 */
#include "sms/layout/sms_layout.h"

#include "platform/station/station.h"

namespace sms {

std::string JoinWindowsPath(std::string_view dir, std::string_view name) {
  std::string joined(dir);
  if (joined.empty() || joined.back() != '\\') joined += '\\';
  joined += name;
  return joined;
}

std::string StationPath(std::string_view path) {
  std::string unix_path(path);
  for (char& c : unix_path) {
    if (c == '\\') c = '/';
  }
  bool drive = unix_path.size() >= 2 && unix_path[1] == ':' &&
               ((unix_path[0] >= 'A' && unix_path[0] <= 'Z') || (unix_path[0] >= 'a' && unix_path[0] <= 'z'));
  bool rooted = !path.empty() && path[0] == '\\';
  if (!drive && !rooted) return unix_path;
  std::string_view rest(unix_path);
  // With a drive, "C:\SMS\Sms.ini" becomes "C:/SMS/Sms.ini", then "/SMS/Sms.ini" once the drive is
  // dropped, then "SMS/Sms.ini" joined to the root.
  rest.remove_prefix(drive ? 2 : 0);
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  return station::JoinPath(station::Root(), std::string(rest));
}

}  // namespace sms
