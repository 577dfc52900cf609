/*
 * Finds the console's install directory and derives its subdirectories, files and daemon socket
 * paths from it. The install directory is the registry value, made absolute against the station
 * root, or else a default directory under the root. Each directory getter creates its directory
 * and reports the outcome through an optional status.
 */
#include "platform/console/console_paths.h"

#include "platform/registry/registry.h"
#include "platform/station/station.h"

namespace console {
namespace {

// The install directory's text from the registry: an absolute path as it
// stands, a relative one from the station root; empty when unset.
std::string RegisteredInstallDir() {
  char value[1024];
  DWORD size = sizeof(value);
  DWORD type = 0;
  if (RegGetValueA(HKEY_LOCAL_MACHINE, kConsoleKey, kConsolePathValue, RRF_RT_REG_SZ, &type, value, &size) !=
      ERROR_SUCCESS) {
    return {};
  }
  std::string dir(value);
  if (dir.empty()) return {};
  // A relative value such as "nnm" becomes <root>/nnm.
  if (dir.front() != '/') dir = station::JoinPath(station::Root(), dir);
  return dir;
}

std::string EnsureDir(std::string path, os::Status* status) {
  // The returned path always ends in '/', and MakeDirs gets it without that slash: "<root>/X" is
  // returned as "<root>/X/" and "<root>/X" is created.
  if (path.back() != '/') path += '/';
  os::Status made;
  if (!station::MakeDirs(path.substr(0, path.size() - 1), 0755)) made = os::Status::FromErrno("create " + path);
  // On success *status is set to ok, which replaces anything an earlier call wrote there.
  if (status != nullptr) *status = made;
  return path;
}

}  // namespace

std::string InstallDir(os::Status* status) {
  std::string dir = RegisteredInstallDir();
  if (dir.empty()) dir = station::Root() + "/OpenView";
  return EnsureDir(dir, status);
}

// InstallDir's outcome is written to status first and then replaced by the subdirectory's own, so
// status reports only the last directory made.
std::string ConfDir(os::Status* status) { return EnsureDir(InstallDir(status) + "conf/C", status); }
std::string LrfDir(os::Status* status) { return EnsureDir(InstallDir(status) + "lrf", status); }
std::string FieldsDir(os::Status* status) { return EnsureDir(InstallDir(status) + "fields", status); }
std::string RegistrationDir(os::Status* status) { return EnsureDir(InstallDir(status) + "registration/C", status); }
std::string DatabaseDir(os::Status* status) { return EnsureDir(InstallDir(status) + "databases", status); }

// These call the getters without a status, so a directory that could not be made goes unreported
// here.
std::string DatabaseFile() { return DatabaseDir() + "console.db"; }
std::string EventDatabaseFile() { return DatabaseDir() + "events.db"; }
std::string TrapdConfFile() { return ConfDir() + "trapd.conf"; }
std::string EventSocket() { return station::JoinPath(station::RunDir(), "ovtrapd.sock"); }
std::string ProcessManagerSocket() { return station::JoinPath(station::RunDir(), "ovspmd.sock"); }
std::string MapSessionSocket() { return station::JoinPath(station::RunDir(), "ovw.sock"); }

}  // namespace console
