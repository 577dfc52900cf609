// The texts of the error codes that the services layer and the programs
// around it report, as the station's users know them from the original
// platform's messages. A code the layer gives a narrower meaning of its own
// gets a text that says what to do about it.
#pragma once

#include "platform/base/windef.h"

namespace services {

// The message text of an error code, without a line end; "" for a code it
// does not know.
const char* ErrorText(DWORD code);

}  // namespace services
