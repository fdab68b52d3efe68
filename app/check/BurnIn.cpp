/*
 * Runs the burn-in loop. Each cycle copies the options' frame plan, cuts its duration to the duty
 * share, and runs one sweep step of the byte test. When that data phase passed, or failed only on
 * data, a pin test follows, and its inputs are compared with those of the first cycle that could
 * read the lines. Each cycle goes to the cycleEnded sink and then into BurnInResult::Add. The loop
 * ends on a port failure from either phase, an interrupted cycle, the cycle or time limit, or a
 * stop during a cycle's idle rest.
 */
#include "app/check/BurnIn.h"

#include <chrono>

#include "app/check/CheckPort.h"
#include "app/check/Sweep.h"
#include "serial/platform/detail/Waits.h"

namespace app::check {

namespace {

namespace sp = serial::platform;
using Seconds = std::chrono::duration<double>;

// What a changed input says: "DSR wired, now not wired".
std::string PinChange(const PinTestResult& first, const PinTestResult& now) {
  // Compares only the inputs both results have and names the first that changed; an empty string
  // means none did.
  for (std::size_t i = 0; i < now.inputs.size() && i < first.inputs.size(); ++i) {
    if (now.inputs[i].state != first.inputs[i].state) {
      return std::string(now.inputs[i].input) + " " + PinStateName(first.inputs[i].state) + " in cycle 1, now " +
             PinStateName(now.inputs[i].state);
    }
  }
  return {};
}

// With no stop event (0) the idle rest is slept out and cannot be interrupted, so this returns
// false.
bool Stopped(sp::HANDLE stop, Clock::duration wait) {
  if (stop == 0) {
    std::this_thread::sleep_for(wait);
    return false;
  }
  // Rounds up so 0.4 ms waits 1 ms rather than 0; negatives clamp to 0.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
  return sp::WaitForSingleObject(stop, static_cast<sp::DWORD>(std::max<long long>(ms, 0))) == sp::WAIT_OBJECT_0;
}

}  // namespace

void BurnInResult::Add(CycleResult cycle) {
  ++cyclesRun;
  const ByteTestResult& data = cycle.data;
  totals.frames.sent += data.frames.sent;
  totals.frames.received += data.frames.received;
  totals.frames.lost += data.frames.lost;
  totals.frames.corrupted += data.frames.corrupted;
  totals.frames.late += data.frames.late;
  totals.bytes.sent += data.bytes.sent;
  totals.bytes.received += data.bytes.received;
  totals.bytes.lost += data.bytes.lost;
  totals.bytes.corrupted += data.bytes.corrupted;
  totals.bytes.extra += data.bytes.extra;
  totals.bytes.late += data.bytes.late;
  totals.unsentBytes += data.unsentBytes;
  for (std::size_t i = 0; i < totals.lineErrors.size(); ++i) totals.lineErrors[i] += data.lineErrors[i];
  if (data.roundTripUs && (!totals.roundTripUs || data.roundTripUs->p99 > totals.roundTripUs->p99)) {
    totals.roundTripUs = data.roundTripUs;
  }
  totals.seconds += data.seconds;
  // Throughput comes from the running sums: for example, 10000 sent with 200 lost over 5 s gives
  // 1960 bytes per second.
  const std::int64_t good = totals.bytes.sent - totals.bytes.lost - totals.bytes.corrupted - totals.bytes.late;
  totals.bytesPerSecond = totals.seconds > 0 ? static_cast<double>(good) / totals.seconds : 0;
  // The line rate is simply the latest cycle's.
  totals.lineBytesPerSecond = data.lineBytesPerSecond;
  if (cyclesRun == 1) plug = cycle.plug;
  if (cycle.Passed()) return;
  // An interrupted cycle is kept in failures but counts neither in failed nor as firstFailure.
  if (cycle.failure != "interrupted") {
    ++failed;
    if (!firstFailure) firstFailure = cycle.number;
  }
  if (failures.size() < kKeptFailures) failures.push_back(std::move(cycle));
}

BurnInResult RunBurnIn(serial::TComPort& port, PinEvents& events, const Options& options, serial::platform::HANDLE stop,
                       const std::function<void(std::int64_t, const ByteTestProgress&)>& progress,
                       const CycleSink& cycleEnded) {
  BurnInResult burnIn;
  const BurnInPlan& plan = options.burnIn;
  const Clock::time_point start = Clock::now();
  const auto cycleTime = std::chrono::duration_cast<Clock::duration>(Seconds(plan.cycleSeconds));
  std::optional<PinTestResult> firstPins;
  for (std::int64_t number = 1;; ++number) {
    // Both limits are optional; with neither set, only a stop or a port failure ends the loop.
    if (plan.cycles && number > *plan.cycles) break;
    if (plan.totalSeconds && Seconds(Clock::now() - start).count() >= *plan.totalSeconds) break;
    const Clock::time_point cycleStart = Clock::now();
    CycleResult cycle;
    cycle.number = number;
    FramePlan data = options.plan;
    // For example, a 60 s cycle at 25 percent duty sends frames for 15 s and idles for the
    // remaining 45 s.
    data.durationSeconds = plan.cycleSeconds * plan.dutyPercent / 100.0;
    ByteTestProgressSink sink;
    if (progress) sink = [&](const ByteTestProgress& state) { progress(number, state); };
    std::optional<ByteTestResult> ran =
        RunSweepStep(port, data, options.line, options.queueSize, stop, sink, burnIn.portFailure);
    if (!ran) break;
    cycle.data = std::move(*ran);
    if (cycle.data.stop == Stop::Interrupted) {
      cycle.failure = "interrupted";
    } else if (cycle.data.stop == Stop::PortFailed) {
      burnIn.portFailure = cycle.data.portFailure;
      cycle.failure = "the port failed";
    } else if (!cycle.data.Passed()) {
      cycle.failure = "data: " + std::to_string(cycle.data.bytes.lost) + " lost, " +
                      std::to_string(cycle.data.bytes.corrupted) + " corrupted, " +
                      std::to_string(cycle.data.LineErrorTotal()) + " line errors" +
                      (cycle.data.stop != Stop::None ? std::string(", ") + StopName(cycle.data.stop) : "");
    }
    // A pin failure text only fills an empty one, so a data failure is what the cycle reports.
    if (cycle.failure.empty() || cycle.failure.starts_with("data")) {
      const PinTestResult pins =
          RunPinTest(port, events, options.line, options.settleMs, options.plan.timeoutMs, options.queueSize, stop);
      if (pins.interrupted) {
        if (cycle.failure.empty()) cycle.failure = "interrupted";
      } else if (!pins.portFailure.empty()) {
        burnIn.portFailure = pins.portFailure;
        if (cycle.failure.empty()) cycle.failure = "the port failed";
      } else if (pins.linesReadable) {
        cycle.plug = pins.plug;
        // The first readable cycle becomes the reference for every later comparison.
        if (!firstPins) firstPins = pins;
        const std::string change = PinChange(*firstPins, pins);
        if (!change.empty() && cycle.failure.empty()) cycle.failure = "pins: " + change;
      }
    }
    // Read before the move into Add, after which the cycle's failure text has an unspecified
    // value.
    const bool interrupted = cycle.failure == "interrupted";
    if (cycleEnded) cycleEnded(cycle);
    burnIn.Add(std::move(cycle));
    if (interrupted) {
      burnIn.interrupted = true;
      break;
    }
    if (!burnIn.portFailure.empty()) break;
    const Clock::time_point cycleEnd = cycleStart + cycleTime;
    // The deadline runs from the cycle's start, so the idle wait shrinks by however long both
    // phases took.
    if (Clock::now() < cycleEnd && Stopped(stop, cycleEnd - Clock::now())) {
      burnIn.interrupted = true;
      break;
    }
  }
  return burnIn;
}

}  // namespace app::check
