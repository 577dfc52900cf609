#include "platform/log/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <ctime>

#include "platform/station/station.h"

namespace sentravo {

LogFile::~LogFile() { Close(); }

bool LogFile::Open(const std::string& directory, const std::string& name) {
  Close();
  if (directory.empty()) return false;
  std::string path = station::JoinPath(directory, name);

  // O_NOFOLLOW: a link planted at the log's path must not redirect our writes.
  // O_NONBLOCK only so that a FIFO planted there cannot block the open.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::ftruncate(fd, 0) != 0 || ::fchmod(fd, 0600) != 0 ||
      ::fcntl(fd, F_SETFL, 0) != 0) {
    ::close(fd);
    return false;
  }
  std::FILE* file = ::fdopen(fd, "w");
  if (file == nullptr) {
    ::close(fd);
    return false;
  }
  MutexLock lock(mutex_);
  file_ = file;
  path_ = path;
  return true;
}

int LogFile::Write(const char* format, va_list args) {
  MutexLock lock(mutex_);
  if (file_ == nullptr) return 0;

  std::time_t now = std::time(nullptr);
  struct tm local;
  char time_text[16] = "00:00:00";
  if (::localtime_r(&now, &local) != nullptr) std::strftime(time_text, sizeof time_text, "%H:%M:%S", &local);

  std::fprintf(file_, "TIME: %s\t", time_text);
  std::vsnprintf(message_, sizeof message_, format, args);
  std::fprintf(file_, "%s\n", message_);
  return std::fflush(file_);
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
  if (file_ == nullptr) return false;
  std::fclose(file_);
  file_ = nullptr;
  path_.clear();
  return true;
}

bool LogFile::is_open() const {
  MutexLock lock(mutex_);
  return file_ != nullptr;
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
