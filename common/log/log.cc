/*
 * Keeps one function-local LogFile per module behind C-style calls. OpenLog places the file in the
 * temporary directory; it returns 0 when there is no name or the path exceeds 256 bytes.
 */
#include "common/log/log.h"

#include <cstdarg>

#include "platform/station/station.h"

namespace {

sentravo::LogFile& ModuleLog() {
  static sentravo::LogFile log;
  return log;
}

}  // namespace

int OpenLog(const char* file_name) {
  if (file_name == nullptr) return 0;
  char temp[256];
  DWORD n = GetTempPathA(sizeof temp, temp);
  if (n == 0 || n >= sizeof temp) return 0;
  return ModuleLog().Open(temp, file_name) ? 1 : 0;
}

int WriteLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int result = ModuleLog().Write(format, args);
  va_end(args);
  return result;
}

int CloseLog() { return ModuleLog().Close() ? 1 : 0; }
