#pragma once
// Waiting on one non-blocking descriptor (a pty end, a socket, a pipe), every wait bounded by a
// deadline that guards against a hang.

#include <cstddef>

#include "serial/platform/detail/Deadline.h"

namespace serial::testing_support {

using platform::Deadline;

// Whether `fd` reported one of `events` (or a hang-up or error) before the deadline; retries on
// EINTR. False when the deadline passed or poll failed.
bool AwaitReady(int fd, short events, const Deadline& deadline);

// Writes all bytes, waiting for room until the deadline. False when the write failed (errno
// tells why) or the deadline passed (errno ETIMEDOUT).
bool WriteAll(int fd, const void* data, std::size_t size, const Deadline& deadline);

}  // namespace serial::testing_support
