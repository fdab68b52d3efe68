#include "bench/comm/ComponentStreams.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "bench/comm/ComponentVariants.h"
#include "bench/comm/Failure.h"
#include "bench/comm/StreamCheck.h"
#include "serial/ComPort.h"
#include "serial/platform/MessageWindows.h"

namespace vantiro::bench {

namespace {

namespace sp = serial::platform;
using serial::TComPort;
using Clock = std::chrono::steady_clock;

constexpr std::int32_t kInputQueue = 1 << 20;
constexpr std::int32_t kOutputQueue = 64 * 1024;
// Bytes written but not yet back that a writer allows. The device drains the pty into its input
// queue whatever the reading side does, so this, kept well under the queue's size, is what
// stops a slow reader from overflowing it.
constexpr std::size_t kWindow = kInputQueue / 2;
// The one-thread path writes what the raw one-thread loop writes per call.
constexpr std::size_t kOneThreadWriteChunk = 64 * 1024;
constexpr auto kGuardMs = static_cast<sp::DWORD>(std::chrono::milliseconds(kHangGuard).count());

// A port on `path` for streaming: a queue that holds the window, and a write that gives up after
// the hang guard (so a stalled line shows as a short write instead of a hang).
void Prepare(TComPort& port, const std::string& path) {
  port.SetPort(PortName(path));
  port.Buffer().SetInputSize(kInputQueue);
  port.Buffer().SetOutputSize(kOutputQueue);
  port.Timeouts().SetWriteTotalMultiplier(0);
  port.Timeouts().SetWriteTotalConstant(static_cast<std::int32_t>(kGuardMs));
}

void WriteChunk(TComPort& port, const std::vector<std::uint8_t>& pattern, std::size_t& sent, std::size_t chunk,
                const char* who) {
  const auto count = static_cast<std::int32_t>(std::min(chunk, pattern.size() - sent));
  if (port.Write(pattern.data() + sent, count) != count) throw Failure(std::string(who) + ": Write wrote short");
  sent += static_cast<std::size_t>(count);
}

// Line errors are also counted by the device; a lost byte has already failed the check.
void CheckAndClose(TComPort& port, const char* who) {
  if (!port.LastErrors().Empty()) throw Failure(std::string(who) + ": the device reported line errors");
  port.Close();
}

// What the receiving side has checked, and the first failure it met (a handler cannot throw to
// the writer, so the writer rethrows it).
class Progress {
 public:
  explicit Progress(const std::vector<std::uint8_t>& pattern) : verifier_(pattern) {}

  // Runs where OnRxBuf runs.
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

  // Waits until at most `inFlight` of the `sent` bytes are not back: on a condition variable, or
  // serving the thread's queue, where OnRxBuf runs when it is delivered to this thread. Throws
  // Failure on a check that failed, or when nothing came back for the hang guard.
  void WaitUntilBack(std::size_t sent, std::size_t inFlight, bool serving, const char* who) {
    std::unique_lock lock(mutex_);
    const auto done = [&] { return failure_ || sent - verifier_.Received() <= inFlight; };
    while (!done()) {
      const std::size_t seen = verifier_.Received();
      if (serving) {
        lock.unlock();
        sp::WaitServingMessages(
            [&] {
              std::lock_guard again(mutex_);
              return done();
            },
            kGuardMs);
        lock.lock();
      } else {
        changed_.wait_until(lock, Clock::now() + kHangGuard, done);
      }
      if (!done() && verifier_.Received() == seen) throw verifier_.Stalled(who);
    }
    if (failure_) throw Failure(std::string(who) + ": " + *failure_);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  Verifier verifier_;
  std::optional<std::string> failure_;
};

}  // namespace

double ComponentOneThreadStream(const std::string& path, const std::vector<std::uint8_t>& pattern) {
  const char* who = "component one thread";
  TComPort port(nullptr);
  Prepare(port, path);
  port.SetEvents({});
  port.Open();
  Verifier verifier(pattern);
  std::vector<std::uint8_t> in(kInputQueue);
  std::size_t sent = 0;
  const auto start = Clock::now();
  while (!verifier.Complete()) {
    const bool mayWrite = sent < pattern.size() && sent - verifier.Received() + kOneThreadWriteChunk <= kWindow;
    if (mayWrite) WriteChunk(port, pattern, sent, kOneThreadWriteChunk, who);
    const std::int32_t queued = port.InputCount();
    if (queued > 0) {
      const std::int32_t got = port.Read(in.data(), queued);
      verifier.Take(in.data(), static_cast<std::size_t>(got));
    } else if (!mayWrite) {
      // The wait reports arrivals after it starts; what came before is queued and read above.
      serial::TComEvents events{serial::evRxChar};
      port.WaitForEvent(events, 0, static_cast<std::int32_t>(kGuardMs));
      if (events.Empty()) throw verifier.Stalled(who);
    }
  }
  const auto span = Clock::now() - start;
  CheckAndClose(port, who);
  return MiBPerSecond(pattern.size(), span);
}

double ComponentEventStream(const std::string& path, const std::vector<std::uint8_t>& pattern,
                            serial::TSyncMethod method) {
  const char* who = method == serial::smNone ? "component smNone" : "component smThreadSync";
  const bool serving = method != serial::smNone;
  Progress progress(pattern);
  TComPort port(nullptr);
  Prepare(port, path);
  port.SetEvents({serial::evRxChar});
  port.SetTriggersOnRxChar(false);
  port.SetSyncMethod(method);
  port.SetOnRxBuf(
      [&progress](serial::TObject*, const void* bytes, std::int32_t count) { progress.Take(bytes, count); });
  port.Open();

  const auto start = Clock::now();
  std::size_t sent = 0;
  while (sent < pattern.size()) {
    progress.WaitUntilBack(sent, kWindow - kComponentWriteChunk, serving, who);
    WriteChunk(port, pattern, sent, kComponentWriteChunk, who);
  }
  progress.WaitUntilBack(sent, 0, serving, who);
  const auto span = Clock::now() - start;
  CheckAndClose(port, who);
  return MiBPerSecond(pattern.size(), span);
}

}  // namespace vantiro::bench
