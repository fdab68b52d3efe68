/*
 * Waits on one descriptor until it is ready or a deadline passes, and builds a full write on that
 * wait. Every retry after EAGAIN spends the same deadline, not a fresh one.
 */
#include "tests/support/FdWaits.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace serial::testing_support {

bool AwaitReady(int fd, short events, const Deadline& deadline) {
  for (;;) {
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, deadline.PollTimeoutMs());
    if (ready > 0) return true;
    // A zero from poll means the timeout ran out. Only EINTR loops, and the timeout is worked out
    // again from the deadline.
    if (ready == 0 || errno != EINTR) return false;
  }
}

bool WriteAll(int fd, const void* data, std::size_t size, const Deadline& deadline) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = ::write(fd, bytes, size);
    if (written > 0) {
      bytes += written;
      size -= static_cast<std::size_t>(written);
    } else if (written < 0 && errno != EAGAIN && errno != EINTR) {
      return false;
    } else if (!AwaitReady(fd, POLLOUT, deadline)) {
      // AwaitReady also fails when poll itself fails, so ETIMEDOUT is set only when the deadline
      // is the cause.
      if (deadline.Expired()) errno = ETIMEDOUT;
      return false;
    }
  }
  return true;
}

}  // namespace serial::testing_support
