#include <dlfcn.h>

#include <cerrno>

#include "platform/base/windef.h"

// The last error is one per thread for the whole process, whichever module
// (program, extension agent, library) set it: an agent's call that fails in
// the host's kernel-object layer must be readable by the agent. Every module
// carries this code, so each finds the slot of the main program when the
// program exports it (programs that host agents are linked with exported
// symbols) and uses its own otherwise.
extern "C" __attribute__((visibility("default"))) DWORD* SentravoLastErrorSlot() {
  thread_local DWORD last_error = ERROR_SUCCESS;
  return &last_error;
}

namespace {

using SlotFunction = DWORD* (*)();

SlotFunction FindSlot() {
  void* program = ::dlopen(nullptr, RTLD_NOW | RTLD_NOLOAD);
  void* found = program != nullptr ? ::dlsym(program, "SentravoLastErrorSlot") : nullptr;
  if (program != nullptr) ::dlclose(program);
  return found != nullptr ? reinterpret_cast<SlotFunction>(found) : &SentravoLastErrorSlot;
}

DWORD& Slot() {
  static const SlotFunction slot = FindSlot();
  return *slot();
}

}  // namespace

DWORD GetLastError() { return Slot(); }

void SetLastError(DWORD code) { Slot() = code; }
DWORD ErrorFromErrno(int err) {
  switch (err) {
    case 0:
      return ERROR_SUCCESS;
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM:
    case EROFS:
    case ELOOP:
      return ERROR_ACCESS_DENIED;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case ENOSPC:
    case EDQUOT:
      return ERROR_HANDLE_DISK_FULL;
    case EEXIST:
      return ERROR_ALREADY_EXISTS;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case ENAMETOOLONG:
      return ERROR_INVALID_NAME;
    case EIO:
      return ERROR_WRITE_FAULT;
    default:
      return ERROR_NOT_SUPPORTED;
  }
}
