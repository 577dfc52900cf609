#include <cerrno>

#include "platform/base/windef.h"

// The last error is one per thread for the whole process, whichever module
// (program, extension agent, library) set it: every module links this one
// platform library, so an agent's call that fails in the kernel-object layer
// leaves its error where the agent reads it.
namespace {

thread_local DWORD g_last_error = ERROR_SUCCESS;

}  // namespace

DWORD GetLastError() { return g_last_error; }

void SetLastError(DWORD code) { g_last_error = code; }

DWORD ErrorFromErrno(int err) {
  switch (err) {
    case 0:
      return ERROR_SUCCESS;
    // Files and paths.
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
    case EISDIR:  // opening a directory as a file is refused, as there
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
    case ESRCH:  // no such process: the identifier given is not one
      return ERROR_INVALID_PARAMETER;
    case ENAMETOOLONG:
      return ERROR_INVALID_NAME;
    case EIO:
      return ERROR_WRITE_FAULT;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case EXDEV:
      return ERROR_NOT_SAME_DEVICE;
    case EFBIG:
      return ERROR_FILE_TOO_LARGE;
    case ESPIPE:
      return ERROR_SEEK_ON_DEVICE;
    case ETXTBSY:
      return ERROR_SHARING_VIOLATION;
    case EBUSY:
      return ERROR_BUSY;
    case ENODEV:
      return ERROR_BAD_UNIT;
    case EOVERFLOW:
      return ERROR_ARITHMETIC_OVERFLOW;
    case ERANGE:
      return ERROR_INSUFFICIENT_BUFFER;
    case EFAULT:
      return ERROR_NOACCESS;
    case EDEADLK:
      return ERROR_POSSIBLE_DEADLOCK;
    // Pipes and processes.
    case EPIPE:
      return ERROR_BROKEN_PIPE;
    case ENXIO:  // a pipe opened for writing with no reader
      return ERROR_PIPE_NOT_CONNECTED;
    case ECHILD:
      return ERROR_WAIT_NO_CHILDREN;
    case EINTR:
      return ERROR_OPERATION_ABORTED;
    case ECANCELED:
      return ERROR_CANCELLED;
    case EAGAIN:  // also EWOULDBLOCK: a full queue, a lock held elsewhere
      return ERROR_RETRY;
    // Sockets.
    case ECONNREFUSED:
      return ERROR_CONNECTION_REFUSED;
    case EADDRINUSE:
      return ERROR_ADDRESS_ALREADY_ASSOCIATED;
    case ENOTCONN:
      return ERROR_CONNECTION_INVALID;
    case ECONNRESET:
      return ERROR_NETNAME_DELETED;
    case ECONNABORTED:
      return ERROR_CONNECTION_ABORTED;
    case ETIMEDOUT:
      return ERROR_TIMEOUT;
    case ENOBUFS:
      return ERROR_NO_SYSTEM_RESOURCES;
    case ENETUNREACH:
    case ENETDOWN:
      return ERROR_NETWORK_UNREACHABLE;
    case EHOSTUNREACH:
    case EHOSTDOWN:
      return ERROR_HOST_UNREACHABLE;
    case EMSGSIZE:
      return ERROR_BAD_LENGTH;
    // What this system does not offer.
    case ENOSYS:
    case EOPNOTSUPP:
    case EAFNOSUPPORT:
    case EPROTONOSUPPORT:
    case ENOLCK:
    default:
      return ERROR_NOT_SUPPORTED;
  }
}
