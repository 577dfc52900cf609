// Profile files on disk: where a file name leads, reading a whole file, and
// changing one so that it is always whole (see profile.h for the rules).
#pragma once

#include <functional>
#include <string>

#include "platform/base/windef.h"
#include "platform/profile/profile_text.h"

namespace profile {

// The path of a profile file: a name without a directory ('/') is in the
// Windows directory, any other name is used as it is. Empty (with errno set)
// when the Windows directory cannot be made.
std::string ResolvePath(const char* file);

// Reads the whole file into *text. ERROR_FILE_NOT_FOUND when it does not
// exist, another error code when it cannot be read.
DWORD ReadProfileFile(const std::string& path, std::string* text);

// Changes the file: edit gets the current document (empty when the file does
// not exist yet) and returns whether it changed it. A changed document is
// written to a new file in the same directory, synced and renamed over the
// file, with the old file's permissions; on any failure the old file stays as
// it was and the error code is returned. Writers of one directory take turns
// (a lock on the directory), so no change of another process is lost.
DWORD EditProfileFile(const std::string& path, const std::function<bool(Document* doc)>& edit);

}  // namespace profile
