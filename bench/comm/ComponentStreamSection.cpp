// Throughput through the serial component: the main thread writes the stream pattern with Write
// in small chunks, the echo comes back through OnRxBuf on the event thread (smNone) and is checked
// there byte by byte; runs alternate with the raw reference on the same far end.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bench/comm/EchoFarEnd.h"
#include "bench/comm/Failure.h"
#include "bench/comm/Sections.h"
#include "bench/comm/StreamCheck.h"
#include "serial/ComPort.h"

namespace vantiro::bench {

namespace {

using serial::TComPort;
using Clock = std::chrono::steady_clock;

constexpr std::int32_t kWriteChunk = 4 * 1024;
constexpr std::int32_t kInputQueue = 1 << 20;
constexpr std::int32_t kOutputQueue = 64 * 1024;
// Bytes written but not yet back that the writer allows. The device drains the pty into its
// input queue whatever the event thread does, so this, kept well under the queue's size, is what
// stops a slow reader from overflowing it.
constexpr std::size_t kWindow = kInputQueue / 2;
constexpr int kRuns = 5;

// What the event thread has checked, and the first failure it met (it cannot throw to the main
// thread, so the main thread rethrows it).
class Progress {
 public:
  explicit Progress(const std::vector<std::uint8_t>& pattern) : verifier_(pattern) {}

  // Runs on the event thread.
  void Take(const void* bytes, std::int32_t count) {
    std::lock_guard lock(mutex_);
    if (failure_) return;
    try {
      verifier_.Take(static_cast<const std::uint8_t*>(bytes), static_cast<std::size_t>(count));
    } catch (const Failure& failure) {
      failure_ = failure.what();
    }
    changed_.notify_one();
  }

  // Waits until at most `inFlight` of the `sent` bytes are not back. Throws Failure on a check
  // that failed, or when nothing came back for the hang guard.
  void WaitUntilBack(std::size_t sent, std::size_t inFlight) {
    std::unique_lock lock(mutex_);
    std::size_t seen = verifier_.Received();
    auto deadline = Clock::now() + kHangGuard;
    while (!failure_ && sent - verifier_.Received() > inFlight) {
      if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
        if (verifier_.Received() == seen) throw verifier_.Stalled("component stream");
        seen = verifier_.Received();
        deadline = Clock::now() + kHangGuard;
      }
    }
    if (failure_) throw Failure("component stream: " + *failure_);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  Verifier verifier_;
  std::optional<std::string> failure_;
};

double ComponentStream(const std::string& path, const std::vector<std::uint8_t>& pattern) {
  Progress progress(pattern);
  TComPort port(nullptr);
  port.SetPort(serial::String(path.begin(), path.end()));
  port.SetEvents({serial::evRxChar});
  port.SetTriggersOnRxChar(false);
  port.SetSyncMethod(serial::smNone);
  port.Buffer().SetInputSize(kInputQueue);
  port.Buffer().SetOutputSize(kOutputQueue);
  port.SetOnRxBuf([&progress](serial::TObject*, const void* bytes, std::int32_t count) { progress.Take(bytes, count); });
  port.Open();

  const auto start = Clock::now();
  std::size_t sent = 0;
  while (sent < pattern.size()) {
    progress.WaitUntilBack(sent, kWindow - kWriteChunk);
    const auto count = static_cast<std::int32_t>(std::min<std::size_t>(kWriteChunk, pattern.size() - sent));
    if (port.Write(pattern.data() + sent, count) != count) throw Failure("component stream: Write wrote short");
    sent += static_cast<std::size_t>(count);
  }
  progress.WaitUntilBack(sent, 0);
  const auto span = Clock::now() - start;

  // Overruns are also counted by the device; the check above already failed on any lost byte.
  const serial::TComErrors errors = port.LastErrors();
  if (!errors.Empty()) throw Failure("component stream: the device reported line errors during the stream");
  port.Close();
  return MiBPerSecond(pattern.size(), span);
}

}  // namespace

bool RunComponentStreamProfile(const Options& options) {
  const bool raw = options.profile == "raw-stream";
  if (!raw && options.profile != "component-stream") return false;
  const std::vector<std::uint8_t> pattern = Pattern(static_cast<std::size_t>(options.streamMiB) << 20);
  EchoFarEnd farEnd(1);
  PrintSection(std::string("profile: ") + (raw ? "raw one thread stream" : "component Write / OnRxBuf stream"));
  try {
    for (int run = 0; run < kRuns; ++run) {
      const double speed = raw ? RawStream(farEnd.SlavePath(0), pattern) : ComponentStream(farEnd.SlavePath(0), pattern);
      std::printf("%.1f MiB/s\n", speed);
    }
  } catch (const serial::EComPort& failure) {
    throw Failure("component stream: " + std::string(failure.what()));
  }
  return true;
}

void RunComponentStreamSection(const Options& options, Targets& targets) {
  const std::size_t bytes = static_cast<std::size_t>(options.streamMiB) << 20;
  PrintSection(std::to_string(options.streamMiB) + " MiB through the component to the echoing far end and back: " +
               "Write of 4 KiB chunks, OnRxBuf on the event thread (smNone), every byte verified (" +
               std::to_string(kRuns) + " alternating runs each, median)");
  const std::vector<std::uint8_t> pattern = Pattern(bytes);
  EchoFarEnd farEnd(2);
  std::vector<double> raw;
  std::vector<double> component;
  try {
    for (int run = 0; run < kRuns; ++run) {
      raw.push_back(RawStream(farEnd.SlavePath(0), pattern));
      component.push_back(ComponentStream(farEnd.SlavePath(1), pattern));
    }
  } catch (const serial::EComPort& failure) {
    throw Failure("component stream: " + std::string(failure.what()));
  }
  std::printf("%-36s %9s %9s %9s\n", "", "MiB/s", "min", "max");
  for (const auto& [name, runs] : {std::pair{"raw one thread, poll/read/write", &raw},
                                   std::pair{"component Write / OnRxBuf", &component}}) {
    std::printf("%-36s %9.1f %9.1f %9.1f\n", name, Median(*runs), *std::min_element(runs->begin(), runs->end()),
                *std::max_element(runs->begin(), runs->end()));
  }
  targets.AtLeast("component stream: " + std::to_string(options.streamMiB) +
                      " MiB through Write and OnRxBuf / raw throughput",
                  100.0 * Median(component) / Median(raw), 95.0, "%");
}

}  // namespace vantiro::bench
