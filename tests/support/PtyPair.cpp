/*
 * Makes pty pairs and drives their master end. Writes go through WriteAll, and reads poll between
 * non-blocking reads; each call is bounded by one deadline. OpenRawSlave puts a slave into raw
 * mode.
 */
#include "tests/support/PtyPair.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "tests/support/FdWaits.h"

namespace serial::testing_support {

PtyPair::PtyPair() {
  master_.Reset(::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  char name[128] = {};
  if (!master_.Valid() || ::grantpt(master_.Get()) != 0 || ::unlockpt(master_.Get()) != 0 ||
      ::ptsname_r(master_.Get(), name, sizeof name) != 0) {
    // Any failed step drops the master, so Valid() is false and slavePath_ stays empty.
    master_.Reset();
    return;
  }
  slavePath_ = name;
}

bool PtyPair::Write(const std::string& bytes, std::chrono::milliseconds limit) const {
  return WriteAll(master_.Get(), bytes.data(), bytes.size(), Deadline::After(limit));
}

std::string PtyPair::Read(std::size_t count, std::chrono::milliseconds limit) const {
  const Deadline deadline = Deadline::After(limit);
  std::string bytes;
  char buffer[4096];
  while (bytes.size() < count) {
    // Asks for no more than is still wanted, so the master keeps any extra bytes for the next
    // Read.
    const std::size_t want = std::min(sizeof buffer, count - bytes.size());
    const ssize_t got = ::read(master_.Get(), buffer, want);
    if (got > 0) {
      bytes.append(buffer, static_cast<std::size_t>(got));
    } else if (got < 0 && errno != EAGAIN && errno != EINTR) {
      break;
    } else if (!AwaitReady(master_.Get(), POLLIN, deadline)) {
      break;
    }
  }
  return bytes;
}

UniqueFd OpenRawSlave(const std::string& path) {
  UniqueFd slave(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  termios settings{};
  if (!slave.Valid() || ::tcgetattr(slave.Get(), &settings) != 0) return UniqueFd();
  ::cfmakeraw(&settings);
  // TCSANOW applies the raw settings at once, before the slave is handed back.
  if (::tcsetattr(slave.Get(), TCSANOW, &settings) != 0) return UniqueFd();
  return slave;
}

}  // namespace serial::testing_support
