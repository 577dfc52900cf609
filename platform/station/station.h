// The station root: one directory that holds everything the management station
// keeps in system places (Windows and system directories, temporary directory,
// registry file, live kernel objects). It is named by SENTRAVO_ROOT; when that
// is unset, kDefaultStationRoot is used.
//
// Directories are created on demand, private to the owner where they hold the
// station's logs and live objects.
#pragma once

#include <string>

#include "platform/base/status.h"
#include "platform/base/windef.h"

namespace station {

inline constexpr const char* kDefaultStationRoot = "/var/lib/sentravo";

// The root directory, without a trailing separator.
std::string Root();

// Absolute paths under the root, each ending with '/', never empty. The
// directory is created when missing; when that fails the path is still
// given (so a file named in it is never one at the file-system root) and
// *status, when asked for, says why. Callers that go on without looking
// meet the failure at their own file calls.
std::string WindowsDir(os::Status* status = nullptr);  // <root>/Windows/
std::string SystemDir(os::Status* status = nullptr);   // <root>/Windows/System32/
std::string TempDir(os::Status* status = nullptr);     // <root>/Temp/          (mode 0700)
std::string RunDir(os::Status* status = nullptr);      // <root>/run/           (mode 0700)
std::string EtcDir(os::Status* status = nullptr);      // <root>/Windows/System32/drivers/etc/

// <root>/registry.reg (the root exists afterwards).
std::string RegistryFile();

// Joins a directory and a name, with no second separator when the directory
// already ends with one ("a/" + "b" and "a" + "b" both give "a/b").
std::string JoinPath(const std::string& dir, const std::string& name);

// Creates a directory and its parents. Returns false and sets errno on failure.
bool MakeDirs(const std::string& path, unsigned mode = 0755);

}  // namespace station

// Windows-shaped calls: the text is copied into the buffer with its NUL and
// its length (without the NUL) returned; when the buffer is too small nothing
// is copied and the size needed (with the NUL) is returned; 0 on failure.
UINT GetWindowsDirectoryA(char* buffer, UINT size);
UINT GetSystemDirectoryA(char* buffer, UINT size);
// Note the argument order of the original: size first.
DWORD GetTempPathA(DWORD size, char* buffer);
