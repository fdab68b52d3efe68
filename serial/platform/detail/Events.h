#pragma once
// Event objects: a signal state that waits observe. A manual-reset event stays signalled and
// releases every waiter until it is reset; an automatic-reset event releases exactly one waiter
// per set and goes back to non-signalled as it does.

#include "serial/platform/Types.h"

namespace serial::platform {

// A new unnamed event. securityAttributes is ignored; a name is not supported (FALSE with
// ERROR_NOT_SUPPORTED). Returns the handle, or 0 on failure.
HANDLE CreateEventW(const void* securityAttributes, BOOL manualReset, BOOL initialState, const WCHAR* name);

// Signals the event. A handle that is not an event: FALSE with ERROR_INVALID_HANDLE.
BOOL SetEvent(HANDLE event);

// Makes the event non-signalled. A handle that is not an event: FALSE with ERROR_INVALID_HANDLE.
BOOL ResetEvent(HANDLE event);

}  // namespace serial::platform
