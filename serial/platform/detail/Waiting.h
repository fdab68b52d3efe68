#pragma once
// The wait itself, on objects the layer already holds (comm devices wait on the objects behind
// the caller's handles without a second look-up).

#include <memory>
#include <span>

#include "serial/platform/Types.h"
#include "serial/platform/detail/Deadline.h"
#include "serial/platform/detail/KernelObject.h"

namespace serial::platform {

// WAIT_OBJECT_0 + the lowest signalled index, WAIT_TIMEOUT, or WAIT_FAILED with the last error
// set. Drivers attached to the objects get one chance to make progress even when the deadline
// has already passed.
DWORD WaitForAny(std::span<const std::shared_ptr<Waitable>> objects, Deadline deadline);

}  // namespace serial::platform
