// The diagnostic log of one deliverable: one log file (see LogFile) in the
// station's temporary directory.
//
// Each deliverable (program or shared library) has its own log: the module
// state lives in this static library, and every module that links it gets its
// own copy. A log that is not open is a valid state: writes are skipped.
#pragma once

#include "platform/log/log_file.h"

// The module's log, in the station's temporary directory.
// OpenLog returns 1 if the file is open, 0 otherwise.
int OpenLog(const char* file_name);
// Formats like printf and writes one line. Returns the result of the flush
// (0 on success) or 0 when no log is open; most callers ignore it.
int WriteLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Returns 1 when a log was open and is now closed, 0 when none was open.
int CloseLog();
