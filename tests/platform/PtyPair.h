#pragma once
// A pseudo-terminal for tests: the test holds the master as the far end of the line, and the
// slave's path is what the code under test opens. Never a real serial device.

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <string>

#include "serial/platform/detail/Deadline.h"
#include "serial/platform/detail/UniqueFd.h"

namespace serial::platform {

class PtyPair {
 public:
  // Opens a master (non-blocking) and unlocks its slave. Valid() is false if that failed.
  PtyPair() {
    master_.Reset(::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    char name[128] = {};
    if (!master_.Valid() || ::grantpt(master_.Get()) != 0 || ::unlockpt(master_.Get()) != 0 ||
        ::ptsname_r(master_.Get(), name, sizeof name) != 0) {
      master_.Reset();
      return;
    }
    slavePath_ = name;
  }

  bool Valid() const { return master_.Valid(); }
  int Master() const { return master_.Get(); }
  const std::string& SlavePath() const { return slavePath_; }

  // Hangs up the slave's openers, as an unplugged device would.
  void CloseMaster() { master_.Reset(); }

  // Writes all of `bytes` into the master, waiting for room up to `limit` (a hang guard).
  // False when the limit passed or the write failed.
  bool Write(const std::string& bytes,
             std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    const Deadline deadline = Deadline::After(limit);
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t count = ::write(master_.Get(), bytes.data() + done, bytes.size() - done);
      if (count > 0) {
        done += static_cast<std::size_t>(count);
      } else if (count < 0 && errno != EAGAIN && errno != EINTR) {
        return false;
      } else if (!WaitFor(POLLOUT, deadline)) {
        return false;
      }
    }
    return true;
  }

  // Reads from the master until `count` bytes have come or `limit` has passed; returns what came.
  std::string Read(std::size_t count,
                   std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    const Deadline deadline = Deadline::After(limit);
    std::string bytes;
    char buffer[4096];
    while (bytes.size() < count) {
      const std::size_t want = std::min(sizeof buffer, count - bytes.size());
      const ssize_t got = ::read(master_.Get(), buffer, want);
      if (got > 0) {
        bytes.append(buffer, static_cast<std::size_t>(got));
      } else if (got < 0 && errno != EAGAIN && errno != EINTR) {
        break;
      } else if (!WaitFor(POLLIN, deadline)) {
        break;
      }
    }
    return bytes;
  }

 private:
  bool WaitFor(short events, const Deadline& deadline) const {
    for (;;) {
      pollfd entry{master_.Get(), events, 0};
      const int ready = ::poll(&entry, 1, deadline.PollTimeoutMs());
      if (ready > 0) return true;
      if (ready == 0) return false;
      if (errno != EINTR) return false;
    }
  }

  UniqueFd master_;
  std::string slavePath_;
};

}  // namespace serial::platform
