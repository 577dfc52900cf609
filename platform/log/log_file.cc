#include "platform/log/log_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>

#include "platform/base/os.h"
#include "platform/station/station.h"

namespace sentravo {

// Out of line, so that a program that makes a log reaches the class through
// the platform library and never carries a copy of its vtable.
LogFile::LogFile() = default;

LogFile::~LogFile() { Close(); }

bool LogFile::Open(const std::string& directory, const std::string& name) {
  Close();
  if (directory.empty()) return false;
  std::string path = station::JoinPath(directory, name);

  for (int attempt = 0; attempt < 2; ++attempt) {
    // O_NOFOLLOW: a link planted at the log's path must not redirect our
    // writes. O_NONBLOCK only so that a FIFO planted there cannot block the
    // open; it is cleared after, and O_APPEND set.
    os::UniqueFd fd(os::Sys().open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
    if (!fd.valid()) return false;
    struct stat st;
    if (os::Sys().fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || os::Sys().fchmod(fd.get(), 0600) != 0 ||
        os::Sys().fcntl(fd.get(), F_SETFL, O_APPEND) != 0) {
      return false;
    }
    // The program writing a log holds it locked. A log another running
    // program writes (a second instance refused at its start, say) is
    // written on after its lines, never emptied or moved from under it
    // (every writer appends, so the lines of both stay whole).
    const bool written_by_another = os::Sys().flock(fd.get(), LOCK_EX | LOCK_NB) != 0;
    if (!written_by_another) {
      // The previous run's log stays as <name>.1 (one copy): a program that
      // died leaves its last lines there when it is started again, and the
      // new log is made at the path. A failed rename leaves the log to be
      // emptied, as it always was.
      if (attempt == 0 && st.st_size > 0 && os::Sys().rename(path.c_str(), (path + ".1").c_str()) == 0) continue;
      if (os::Sys().ftruncate(fd.get(), 0) != 0) return false;
    }
    MutexLock lock(mutex_);
    fd_ = std::move(fd);
    path_ = path;
    return true;
  }
  return false;
}

int LogFile::Write(const char* format, va_list args) {
  MutexLock lock(mutex_);
  if (!fd_.valid()) return 0;

  std::time_t now = static_cast<std::time_t>(os::WallSeconds());
  struct tm local;
  char time_text[16] = "00:00:00";
  if (::localtime_r(&now, &local) != nullptr) std::strftime(time_text, sizeof time_text, "%H:%M:%S", &local);

  std::vsnprintf(message_, sizeof message_, format, args);
  std::string line = std::string("TIME: ") + time_text + "\t" + message_ + "\n";
  // Each line reaches the file whole before Write returns; EOF when it
  // cannot, as a failed flush gives.
  const int fd = fd_.get();
  std::size_t done = 0;
  while (done < line.size()) {
    ssize_t n = os::RetryOnEintr([&] { return os::Sys().write(fd, line.data() + done, line.size() - done); });
    if (n <= 0) return EOF;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

int LogFile::WriteLine(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int result = Write(format, args);
  va_end(args);
  return result;
}

bool LogFile::Close() {
  MutexLock lock(mutex_);
  if (!fd_.valid()) return false;
  fd_.reset();
  path_.clear();
  return true;
}

bool LogFile::is_open() const {
  MutexLock lock(mutex_);
  return fd_.valid();
}

std::string LogFile::path() const {
  MutexLock lock(mutex_);
  return path_;
}

namespace {

std::atomic<LogSink*> g_platform_log{nullptr};

}  // namespace

LogSink* SetPlatformLog(LogSink* sink) { return g_platform_log.exchange(sink); }

int PlatformLog(const char* format, ...) {
  LogSink* sink = g_platform_log.load();
  if (sink == nullptr) return 0;
  va_list args;
  va_start(args, format);
  int result = sink->Write(format, args);
  va_end(args);
  return result;
}

}  // namespace sentravo
