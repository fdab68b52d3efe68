// Open + close of a pty slave through CreateFileW / CloseHandle, against plain open / close of
// the same slave, alternating in blocks. This process holds the master and nobody else holds
// the slave, so every open is a first open and every close a last one, as with a real port.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "bench/comm/Failure.h"
#include "bench/comm/PlatformPort.h"
#include "bench/comm/Sections.h"
#include "serial/platform/detail/Handles.h"
#include "tests/support/LatencyStats.h"
#include "tests/support/PtyPair.h"

namespace vantiro::bench {

namespace {

namespace sp = serial::platform;
using Clock = std::chrono::steady_clock;
using serial::testing_support::PtyPair;

constexpr int kBlock = 100;

}  // namespace

void RunOpenCloseSection(const Options& options, Targets& targets) {
  PrintSection("open + close of a pty slave (" + std::to_string(options.openClose) + " each, alternating blocks)");
  const PtyPair pty;
  if (!pty.Valid()) FailWithErrno("posix_openpt");
  LatencyStats raw;
  LatencyStats platform;
  for (int done = 0; done < options.openClose;) {
    const int count = std::min(kBlock, options.openClose - done);
    for (int i = 0; i < count; ++i) {
      const auto start = Clock::now();
      const int fd = ::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) FailWithErrno("open " + pty.SlavePath());
      ::close(fd);
      raw.Add(Clock::now() - start);
    }
    for (int i = 0; i < count; ++i) {
      const auto start = Clock::now();
      const HANDLE port = OpenPortHandle(pty.SlavePath());
      if (port == sp::INVALID_HANDLE_VALUE) FailWithLastError("CreateFileW " + pty.SlavePath());
      if (!sp::CloseHandle(port)) FailWithLastError("CloseHandle");
      platform.Add(Clock::now() - start);
    }
    done += count;
  }
  std::printf("%-36s %9s %9s %9s\n", "", "median us", "p99 us", "mean us");
  std::printf("%-36s %9.1f %9.1f %9.1f\n", "raw open + close", raw.Median(), raw.P99(), raw.Mean());
  std::printf("%-36s %9.1f %9.1f %9.1f\n", "CreateFileW + CloseHandle", platform.Median(), platform.P99(),
              platform.Mean());
  targets.AtMost("open + close of a pty through the platform, median", platform.Median(), 1000.0, " us");
}

}  // namespace vantiro::bench
