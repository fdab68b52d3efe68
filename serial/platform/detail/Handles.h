#pragma once
// Handles name kernel objects (events, comm devices) and are 32-bit values; a failed open
// returns INVALID_HANDLE_VALUE, which no object ever has.

#include "serial/platform/Types.h"

namespace serial::platform {

// Releases the handle. The object lives on while an operation on another thread still uses it.
// A closed or never-issued handle: FALSE with ERROR_INVALID_HANDLE.
BOOL CloseHandle(HANDLE handle);

}  // namespace serial::platform
