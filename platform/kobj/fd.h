// Small helpers of the kernel-object layer: an owned descriptor and EINTR
// retry, both going through the layer's system-call table.
#pragma once

#include <cerrno>
#include <utility>

#include "platform/kobj/syscalls.h"

namespace kobj::internal {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  // close() is not retried on EINTR: Linux has released the descriptor.
  void Reset() {
    if (fd_ >= 0) {
      int saved = errno;
      RawCalls().close(fd_);
      errno = saved;
    }
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Calls f() again while it fails with EINTR.
template <typename F>
auto RetryOnEintr(F f) {
  for (;;) {
    auto result = f();
    if (!(result == -1 && errno == EINTR)) return result;
  }
}

}  // namespace kobj::internal
