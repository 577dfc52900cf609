// Diagnostic logs: one plain-text file in the station's temporary directory,
// started afresh when it is opened (the previous one kept as <name>.1), one
// time-stamped line per message
// ("TIME: HH:MM:SS<TAB>message"), flushed at once.
//
// The platform's layers and daemons write their diagnostics through
// PlatformLog, into whatever sink the program plugs in (its own log file
// usually); with no sink plugged in they are not written.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/base/os.h"
#include "platform/base/thread_annotations.h"

namespace sentravo {

// Where log lines go.
class LogSink {
 public:
  virtual ~LogSink() = default;
  // Writes one line made from a printf format. Returns 0 when it was written
  // (or there was nowhere to write it), EOF when writing failed.
  virtual int Write(const char* format, va_list args) __attribute__((format(printf, 2, 0))) = 0;
};

// One log file. Thread-safe: each Write produces one whole line. A log that
// is not open is a valid state: writes are skipped.
class LogFile : public LogSink {
 public:
  static constexpr std::size_t kMessageBuffer = 2048;  // messages are cut to 2047 characters

  LogFile();
  ~LogFile() override;
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Opens <directory>/<name> for writing, starting it afresh: a log with
  // something in it is first renamed to <name>.1 (replacing the copy kept
  // before), so that the lines of a run that ended, killed or not, outlive
  // the next start. The log stays locked (flock) while it is open; a log
  // another running program holds is written on after its lines instead,
  // neither emptied nor moved. The file is created
  // readable and writable by its owner only, and a symbolic link (or anything
  // but a regular file) at that path is refused rather than followed.
  // Returns true when the file is open. A log already open is closed first.
  bool Open(const std::string& directory, const std::string& name);

  // Writes one line; does nothing when no file is open. Returns the result of
  // flushing (0 on success, EOF on failure), or 0 when nothing is open.
  int Write(const char* format, va_list args) override __attribute__((format(printf, 2, 0)));
  int WriteLine(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // Closes the file. Returns true when a file was open.
  bool Close();

  bool is_open() const;
  // The path of the open file (empty when none is open).
  std::string path() const;

 private:
  mutable Mutex mutex_;
  os::UniqueFd fd_ GUARDED_BY(mutex_);
  std::string path_ GUARDED_BY(mutex_);
  char message_[kMessageBuffer] GUARDED_BY(mutex_);
};

// Plugs the sink that the platform's diagnostics go to for the whole process
// (nullptr: none), and returns the one plugged in before. The sink must stay
// alive until it is unplugged.
LogSink* SetPlatformLog(LogSink* sink);

// Writes one line of the platform's diagnostics to the plugged sink. Returns
// the sink's answer, or 0 when none is plugged in.
int PlatformLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace sentravo
