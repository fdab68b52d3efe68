// Throughput: a known pseudo-random pattern streamed through the pty to the echoing far end and
// back, every byte checked, raw and platform runs alternating.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/comm/Failure.h"
#include "bench/comm/PlatformPort.h"
#include "bench/comm/Sections.h"
#include "bench/comm/StreamCheck.h"
#include "serial/platform/LastError.h"
#include "serial/platform/detail/Waits.h"
#include "tests/support/EchoFarEnd.h"
#include "tests/support/PtyPair.h"

namespace vantiro::bench {

namespace {

namespace sp = serial::platform;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kChunk = 64 * 1024;
constexpr int kRuns = 5;

}  // namespace

// One thread with overlapped I/O: a ReadFile that ends as soon as bytes are queued and a WriteFile
// of the next chunk are kept pending together, and the thread waits for either. The wait's index
// says which ended (the read first when both have); the other is seen by the next wait.
double PlatformStream(const std::string& path, const std::vector<std::uint8_t>& pattern) {
  const auto guardMs = static_cast<DWORD>(std::chrono::milliseconds(kHangGuard).count());
  // Interval and multiplier MAXDWORD: a read returns once any byte is queued, or empty after the
  // constant, which here only ends a stalled stream.
  const COMMTIMEOUTS timeouts{sp::MAXDWORD, sp::MAXDWORD, guardMs, 0, 0};
  // The blocks and the buffer outlive the port, which completes what still pends as it closes.
  Overlapped read;
  Overlapped write;
  std::vector<std::uint8_t> in(kChunk);
  PlatformPort port(path, timeouts, sp::EV_RXCHAR | sp::EV_ERR);
  Verifier verifier(pattern);
  std::size_t sent = 0;
  bool reading = false;
  bool writing = false;
  const auto take = [&](DWORD count) {
    if (count == 0) throw verifier.Stalled("platform");
    verifier.Take(in.data(), count);
  };

  const auto start = Clock::now();
  while (!verifier.Complete()) {
    DWORD done = 0;
    if (!reading) {
      if (sp::ReadFile(port.Get(), in.data(), kChunk, &done, read.Get())) {
        take(done);
        continue;
      }
      if (sp::GetLastError() != sp::ERROR_IO_PENDING) FailWithLastError("ReadFile");
      reading = true;
    }
    if (!writing && sent < pattern.size()) {
      const auto count = static_cast<DWORD>(std::min(kChunk, pattern.size() - sent));
      if (sp::WriteFile(port.Get(), pattern.data() + sent, count, &done, write.Get())) {
        sent += done;
        continue;
      }
      if (sp::GetLastError() != sp::ERROR_IO_PENDING) FailWithLastError("WriteFile");
      writing = true;
    }
    HANDLE events[2] = {read.Event(), write.Event()};
    const DWORD waited = sp::WaitForMultipleObjects(writing ? 2 : 1, events, sp::FALSE, guardMs);
    if (waited == sp::WAIT_TIMEOUT) throw verifier.Stalled("platform");
    if (waited == sp::WAIT_OBJECT_0) {
      reading = false;
      take(read.Result(port.Get(), "ReadFile"));
    } else if (waited == sp::WAIT_OBJECT_0 + 1) {
      writing = false;
      sent += write.Result(port.Get(), "WriteFile");
    } else {
      FailWithLastError("WaitForMultipleObjects");
    }
  }
  const auto span = Clock::now() - start;
  DWORD errors = 0;
  if (!sp::ClearCommError(port.Get(), &errors, nullptr)) FailWithLastError("ClearCommError");
  if (errors != 0) {
    char text[80];
    std::snprintf(text, sizeof text, "platform: errors 0x%X (CE_*) during the stream", static_cast<unsigned>(errors));
    throw Failure(text);
  }
  return MiBPerSecond(pattern.size(), span);
}

void RunStreamSection(const Options& options, Targets& targets) {
  const std::size_t bytes = static_cast<std::size_t>(options.streamMiB) << 20;
  PrintSection(std::to_string(options.streamMiB) + " MiB through the pty to the echoing far end and back, " +
               "every byte verified (" + std::to_string(kRuns) + " alternating runs each, median)");
  const std::vector<std::uint8_t> pattern = Pattern(bytes);
  EchoFarEnd farEnd(2);
  Require(farEnd);
  std::vector<double> raw;
  std::vector<double> platform;
  for (int run = 0; run < kRuns; ++run) {
    raw.push_back(RawStream(farEnd.SlavePath(0), pattern));
    platform.push_back(PlatformStream(farEnd.SlavePath(1), pattern));
  }
  std::printf("%-36s %9s %9s %9s\n", "", "MiB/s", "min", "max");
  for (const auto& [name, runs] :
       {std::pair{"raw one thread, poll/read/write", &raw}, std::pair{"platform one thread, overlapped", &platform}}) {
    std::printf("%-36s %9.1f %9.1f %9.1f\n", name, Median(*runs), *std::min_element(runs->begin(), runs->end()),
                *std::max_element(runs->begin(), runs->end()));
  }
  targets.AtLeast("stream: platform / raw throughput", 100.0 * Median(platform) / Median(raw), 95.0, "%");
}

}  // namespace vantiro::bench
