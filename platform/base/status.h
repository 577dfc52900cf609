// How the platform's own calls fail: a Status carries the errno of the
// failure and a short text of what was being done ("create <root>/Temp").
// Internal calls hand it back; only the calls with Windows shapes turn it
// into an error code (SetLastError or their return value).
#pragma once

#include <cerrno>
#include <string>
#include <utility>

#include "platform/base/windef.h"

namespace os {

class [[nodiscard]] Status {
 public:
  // Success.
  Status() = default;
  // A failure with errno err (0 is taken as EIO: a failure always has a code).
  Status(int err, std::string context) : error_(err != 0 ? err : EIO), context_(std::move(context)) {}
  // The failure errno names now.
  static Status FromErrno(std::string context);

  bool ok() const { return error_ == 0; }
  int error() const { return error_; }
  const std::string& context() const { return context_; }

  // The Windows error code of the failure (ERROR_SUCCESS when there is none).
  DWORD WindowsError() const { return ErrorFromErrno(error_); }
  // Sets the calling thread's last error to WindowsError().
  void SetLastErrorFromIt() const { SetLastError(WindowsError()); }

  // "context: strerror text", or "ok".
  std::string ToString() const;

 private:
  int error_ = 0;
  std::string context_;
};

}  // namespace os
