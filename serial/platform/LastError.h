#pragma once
// The calling thread's last error: every failing operation of the platform layer returns its
// failure value and sets this to a Windows error number (see Types.h). Successful operations
// leave it as it was unless they say otherwise.

#include "serial/platform/Types.h"

namespace serial::platform {

// The last error of the calling thread; 0 on a thread that has had no failure.
DWORD GetLastError();
void SetLastError(DWORD error);

// The Windows error number for an errno value: the one table through which every failing
// system call of the layer is reported.
DWORD ErrorFromErrno(int errnoValue);

// Sets the last error from errno (read at the call) and returns it.
DWORD SetLastErrorFromErrno();

}  // namespace serial::platform
