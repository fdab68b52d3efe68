#pragma once
// Waiting for events (and, later, any waitable object). Waits block in the kernel; they never
// poll on a timer. A wait that a comm device's pending operation can end also carries that
// operation, so the device wakes the waiter directly.

#include "serial/platform/Types.h"

namespace serial::platform {

// Waits until the object is signalled (WAIT_OBJECT_0) or the time-out in milliseconds has passed
// (WAIT_TIMEOUT); INFINITE waits for ever, 0 only tests. A signalled automatic-reset event is
// reset by the wait that it ends. A handle that names no waitable object: WAIT_FAILED with
// ERROR_INVALID_HANDLE.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);

// Waits until any of the objects is signalled and returns WAIT_OBJECT_0 + i for the lowest
// signalled index i; only that object is taken (an automatic-reset event at a higher index stays
// signalled). WAIT_TIMEOUT when the time-out passes first. Fails with WAIT_FAILED and
// ERROR_INVALID_PARAMETER for 0 or more than MAXIMUM_WAIT_OBJECTS handles or a null array,
// ERROR_NOT_SUPPORTED when waitAll is TRUE (waiting for all is not offered), and
// ERROR_INVALID_HANDLE when any handle names no waitable object.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

}  // namespace serial::platform
