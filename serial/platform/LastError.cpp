/*
 * Keeps each thread's last Windows error number and turns errno values into such numbers for the
 * platform layer. A failing call goes through SetLastErrorFromErrno, which translates errno with
 * ErrorFromErrno and stores the result in the calling thread's slot.
 */
#include "serial/platform/LastError.h"

#include <cerrno>

namespace serial::platform {

namespace {
// Being thread_local, one thread's failures never overwrite another's; every thread starts at
// ERROR_SUCCESS.
thread_local DWORD lastError = ERROR_SUCCESS;
}

DWORD GetLastError() { return lastError; }

void SetLastError(DWORD error) { lastError = error; }

// Several errno values share one number, for example EBUSY and EWOULDBLOCK both give
// ERROR_ACCESS_DENIED; any errno not listed becomes ERROR_GEN_FAILURE.
DWORD ErrorFromErrno(int errnoValue) {
  switch (errnoValue) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EBUSY:
    case EWOULDBLOCK: return ERROR_ACCESS_DENIED;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENAMETOOLONG: return ERROR_INVALID_NAME;
    case ENOTTY:
    case ENODEV:
    case ENOSYS: return ERROR_INVALID_FUNCTION;
    case EOPNOTSUPP: return ERROR_NOT_SUPPORTED;
    case EIO:
    case ENXIO:
    case ECONNRESET: return ERROR_DEVICE_NOT_CONNECTED;
    case ECONNREFUSED: return ERROR_CONNECTION_REFUSED;
    case ENETUNREACH: return ERROR_NETWORK_UNREACHABLE;
    case EHOSTUNREACH: return ERROR_HOST_UNREACHABLE;
    case EPIPE: return ERROR_BROKEN_PIPE;
    case ETIMEDOUT: return ERROR_TIMEOUT;
    case ECANCELED: return ERROR_OPERATION_ABORTED;
    default: return ERROR_GEN_FAILURE;
  }
}

DWORD SetLastErrorFromErrno() {
  // errno is read before anything else runs that could change it.
  const DWORD error = ErrorFromErrno(errno);
  lastError = error;
  return error;
}

}  // namespace serial::platform
