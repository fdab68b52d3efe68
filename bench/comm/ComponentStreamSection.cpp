// Throughput through the serial component: the main thread writes the stream pattern with Write
// in small chunks, the echo comes back through OnRxBuf on the event thread (smNone) and is checked
// there byte by byte; runs alternate with the raw references (one thread, and the same work split
// over two threads) on the same far end.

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

// The streamed paths, each a run through the pty at `slave`, in MiB/s.
enum { kRawOne, kRawTwo, kComponent, kPaths };
constexpr const char* kPathNames[kPaths] = {"raw one thread, poll/read/write", "raw two threads, 4 KiB writes",
                                            "component Write / OnRxBuf"};
constexpr const char* kProfileNames[kPaths] = {"raw-stream", "raw-two-stream", "component-stream"};

double Stream(int path, const std::string& slave, const std::vector<std::uint8_t>& pattern) {
  switch (path) {
    case kRawOne: return RawStream(slave, pattern);
    case kRawTwo: return RawTwoThreadStream(slave, pattern, kWriteChunk);
    default: return ComponentStream(slave, pattern);
  }
}

}  // namespace

bool RunComponentStreamProfile(const Options& options) {
  const auto* name = std::find(std::begin(kProfileNames), std::end(kProfileNames), options.profile);
  if (name == std::end(kProfileNames)) return false;
  const int path = static_cast<int>(name - std::begin(kProfileNames));
  const std::vector<std::uint8_t> pattern = Pattern(static_cast<std::size_t>(options.streamMiB) << 20);
  EchoFarEnd farEnd(1);
  PrintSection(std::string("profile: ") + kPathNames[path]);
  try {
    for (int run = 0; run < kRuns; ++run) std::printf("%.1f MiB/s\n", Stream(path, farEnd.SlavePath(0), pattern));
  } catch (const serial::EComPort& failure) {
    throw Failure("component stream: " + std::string(failure.what()));
  }
  return true;
}

void RunComponentStreamSection(const Options& options, Targets& targets) {
  PrintSection(std::to_string(options.streamMiB) + " MiB through the component to the echoing far end and back: " +
               "Write of 4 KiB chunks, OnRxBuf on the event thread (smNone), every byte verified, against the " +
               "raw paths (" + std::to_string(kRuns) + " alternating runs each, median)");
  const std::vector<std::uint8_t> pattern = Pattern(static_cast<std::size_t>(options.streamMiB) << 20);
  EchoFarEnd farEnd(kPaths);
  std::vector<double> runs[kPaths];
  try {
    for (int run = 0; run < kRuns; ++run) {
      for (int path = 0; path < kPaths; ++path) runs[path].push_back(Stream(path, farEnd.SlavePath(path), pattern));
    }
  } catch (const serial::EComPort& failure) {
    throw Failure("component stream: " + std::string(failure.what()));
  }
  std::printf("%-36s %9s %9s %9s\n", "", "MiB/s", "min", "max");
  for (int path = 0; path < kPaths; ++path) {
    std::printf("%-36s %9.1f %9.1f %9.1f\n", kPathNames[path], Median(runs[path]),
                *std::min_element(runs[path].begin(), runs[path].end()),
                *std::max_element(runs[path].begin(), runs[path].end()));
  }
  std::printf("%-36s %8.1f%%\n", "component / raw two threads", 100.0 * Median(runs[kComponent]) / Median(runs[kRawTwo]));
  std::printf("%-36s %8.1f%%\n", "raw two threads / raw one thread", 100.0 * Median(runs[kRawTwo]) / Median(runs[kRawOne]));
  targets.AtLeast("component stream: " + std::to_string(options.streamMiB) +
                      " MiB through Write and OnRxBuf / raw throughput",
                  100.0 * Median(runs[kComponent]) / Median(runs[kRawOne]), 95.0, "%");
}

}  // namespace vantiro::bench
