/*
 * Runs the echo loop on one pty master in a thread of its own. The destructor stops the loop by
 * signalling an eventfd.
 */
#include "tests/support/MasterEcho.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "tests/support/EchoLoop.h"

namespace serial::testing_support {

MasterEcho::MasterEcho(const PtyPair& pty)
    : slave_(OpenRawSlave(pty.SlavePath())), stop_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  // With no thread started, Valid() is false and the destructor returns at once.
  if (!pty.Valid() || !slave_.Valid() || !stop_.Valid()) return;
  const int masters[] = {pty.Master()};
  thread_ = std::thread([this, masters] { RunEchoLoop(masters, stop_.Get()); });
}

MasterEcho::~MasterEcho() {
  if (!thread_.joinable()) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(stop_.Get(), &one, sizeof one);
  thread_.join();
}

}  // namespace serial::testing_support
