// Threads as waitable objects: a handle to a thread is signalled once its
// routine has returned, and stays signalled (a wait consumes nothing), so an
// owner can wait for its worker with the same calls it waits on events with.
#include <fcntl.h>
#include <poll.h>

#include <atomic>
#include <memory>
#include <system_error>
#include <thread>

#include "platform/base/os.h"
#include "platform/kobj/kobj.h"

namespace kobj::internal {
namespace {

// What the thread and its handles share: a pipe whose write end the thread
// closes when its routine returns, so the read end polls readable (end of
// file) from then on.
struct ThreadState {
  os::UniqueFd done_read;
  os::UniqueFd done_write;
  std::atomic<DWORD> exit_code{STILL_ACTIVE};
};

class ThreadObject final : public WaitableObject {
 public:
  explicit ThreadObject(std::shared_ptr<ThreadState> state) : state_(std::move(state)) {}

  int PollFd() const override { return state_->done_read.get(); }

  bool TryWait(bool* satisfied) override {
    struct pollfd p = {state_->done_read.get(), POLLIN, 0};
    int n = os::RetryOnEintr([&] { return os::Sys().poll(&p, 1, 0); });
    if (n < 0) return false;
    *satisfied = n > 0;
    return true;
  }

  DWORD exit_code() const { return state_->exit_code.load(); }

 private:
  std::shared_ptr<ThreadState> state_;
};

}  // namespace
}  // namespace kobj::internal

using kobj::internal::ThreadObject;
using kobj::internal::ThreadState;

HANDLE CreateThread(SECURITY_ATTRIBUTES* /*sa*/, std::size_t /*stack_size*/, LPTHREAD_START_ROUTINE start,
                    void* parameter, DWORD flags, DWORD* thread_id) {
  if (start == nullptr || flags != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  int fds[2];
  if (os::Sys().pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    SetLastError(ErrorFromErrno(errno));
    return nullptr;
  }
  auto state = std::make_shared<ThreadState>();
  state->done_read = os::UniqueFd(fds[0]);
  state->done_write = os::UniqueFd(fds[1]);
  HANDLE handle = kobj::RegisterHandle(std::make_shared<ThreadObject>(state));
  if (handle == nullptr) return nullptr;
  static std::atomic<DWORD> next_id{1};
  DWORD id = next_id.fetch_add(1);
  try {
    // Closing a thread's handles does not stop it: the thread owns its half
    // of the state and runs to its end.
    std::thread([state, start, parameter] {
      DWORD code = start(parameter);
      state->exit_code.store(code);
      state->done_write.reset();
    }).detach();
  } catch (const std::system_error&) {
    kobj::UnregisterHandle(handle);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (thread_id != nullptr) *thread_id = id;
  SetLastError(ERROR_SUCCESS);
  return handle;
}

BOOL GetExitCodeThread(HANDLE thread, DWORD* exit_code) {
  auto object = kobj::LookupHandleAs<ThreadObject>(thread);
  if (!object) return FALSE;
  if (exit_code != nullptr) *exit_code = object->exit_code();
  return TRUE;
}
