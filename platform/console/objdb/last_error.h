// The calling thread's last console error (OVwError, OVwErrorMsg), for the
// console's calls beyond the database's own (the map session's).
#pragma once

#include <string>

namespace console {

// Leaves code (0 or an OVwErrorCode / OVwMapErrorCode) and the text of what
// went wrong as the calling thread's last error; whether code is 0.
bool NoteError(int code, std::string message);

}  // namespace console
