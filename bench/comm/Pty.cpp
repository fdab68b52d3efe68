/*
 * Creates pty pairs and opens slave ends in raw mode, throwing Failure with errno at the first
 * failed step.
 */
#include "bench/comm/Pty.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>

#include "bench/comm/Failure.h"

namespace vantiro::bench {

PtyPair OpenPty() {
  PtyPair pty;
  pty.master.Reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!pty.master.Valid()) FailWithErrno("posix_openpt");
  // Both calls must succeed before the slave path can be opened.
  if (::grantpt(pty.master.Get()) != 0 || ::unlockpt(pty.master.Get()) != 0) FailWithErrno("grantpt/unlockpt");
  char name[128];
  // Fills a buffer the caller owns, rather than the shared static buffer ptsname uses.
  if (::ptsname_r(pty.master.Get(), name, sizeof name) != 0) FailWithErrno("ptsname_r");
  pty.slavePath = name;
  return pty;
}

UniqueFd OpenRawSlave(const std::string& path) {
  UniqueFd slave(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!slave.Valid()) FailWithErrno("open " + path);
  termios settings{};
  if (::tcgetattr(slave.Get(), &settings) != 0) FailWithErrno("tcgetattr " + path);
  ::cfmakeraw(&settings);
  if (::tcsetattr(slave.Get(), TCSANOW, &settings) != 0) FailWithErrno("tcsetattr " + path);
  return slave;
}

}  // namespace vantiro::bench
