// The diagnostic log of one deliverable: one plain-text file in the station's
// temporary directory, emptied when it is opened, one time-stamped line per
// message ("TIME: HH:MM:SS<TAB>message"), flushed at once.
//
// Each deliverable (program or shared library) has its own log: the module
// state lives in this static library, and every module that links it gets its
// own copy. A log that is not open is a valid state: writes are skipped.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/base/thread_annotations.h"

namespace sentravo {

// One log file. Thread-safe: each Write produces one whole line.
class LogFile {
 public:
  static constexpr std::size_t kMessageBuffer = 2048;  // messages are cut to 2047 characters

  LogFile() = default;
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Opens <directory>/<name> for writing, emptying it. The file is created
  // readable and writable by its owner only, and a symbolic link (or anything
  // but a regular file) at that path is refused rather than followed.
  // Returns true when the file is open. A log already open is closed first.
  bool Open(const std::string& directory, const std::string& name);

  // Writes one line; does nothing when no file is open. Returns the result of
  // flushing (0 on success, EOF on failure), or 0 when nothing is open.
  int Write(const char* format, va_list args) __attribute__((format(printf, 2, 0)));
  int WriteLine(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // Closes the file. Returns true when a file was open.
  bool Close();

  bool is_open() const;
  // The path of the open file (empty when none is open).
  std::string path() const;

 private:
  mutable Mutex mutex_;
  std::FILE* file_ GUARDED_BY(mutex_) = nullptr;
  std::string path_ GUARDED_BY(mutex_);
  char message_[kMessageBuffer] GUARDED_BY(mutex_);
};

}  // namespace sentravo

// The module's log, in the station's temporary directory.
// OpenLog returns 1 if the file is open, 0 otherwise.
int OpenLog(const char* file_name);
// Formats like printf and writes one line. Returns the result of the flush
// (0 on success) or 0 when no log is open; most callers ignore it.
int WriteLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Returns 1 when a log was open and is now closed, 0 when none was open.
int CloseLog();
