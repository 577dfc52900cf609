// Every file-system call of the profile files goes through one table, so that
// tests can make a chosen call fail: "the 1st write fails with ENOSPC". The
// table is process-wide; change it only while no profile call runs.
#pragma once

#include "platform/base/file_calls.h"

namespace profile::os {

using Calls = sysfile::Calls;
using Call = sysfile::Call;

// The table in use; starts with the real calls.
Calls& Current();

// Makes the nth call of that kind from now on (1 = the next one) fail with
// errno err, and with persistent also every call after it. Calls that pass
// run the real function.
void FailCall(Call which, int nth, int err, bool persistent = false);

// Back to the real calls, all failures cleared.
void Reset();

}  // namespace profile::os
