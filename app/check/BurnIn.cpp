#include "app/check/BurnIn.h"

#include <chrono>

#include "app/check/CheckPort.h"
#include "serial/platform/detail/Waits.h"

namespace app::check {

namespace {

namespace sp = serial::platform;
using Seconds = std::chrono::duration<double>;

// What a changed input says: "DSR wired, now not wired".
std::string PinChange(const PinTestResult& first, const PinTestResult& now) {
  for (std::size_t i = 0; i < now.inputs.size() && i < first.inputs.size(); ++i) {
    if (now.inputs[i].state != first.inputs[i].state) {
      return std::string(now.inputs[i].input) + " " + PinStateName(first.inputs[i].state) + " in cycle 1, now " +
             PinStateName(now.inputs[i].state);
    }
  }
  return {};
}

bool Stopped(sp::HANDLE stop, Clock::duration wait) {
  if (stop == 0) {
    std::this_thread::sleep_for(wait);
    return false;
  }
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
  return sp::WaitForSingleObject(stop, static_cast<sp::DWORD>(std::max<long long>(ms, 0))) == sp::WAIT_OBJECT_0;
}

}  // namespace

std::int64_t BurnInResult::Failed() const {
  std::int64_t failed = 0;
  for (const CycleResult& cycle : cycles) failed += cycle.Passed() || cycle.failure == "interrupted" ? 0 : 1;
  return failed;
}

std::optional<std::int64_t> BurnInResult::FirstFailure() const {
  for (const CycleResult& cycle : cycles) {
    if (!cycle.Passed() && cycle.failure != "interrupted") return cycle.number;
  }
  return std::nullopt;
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
    if (plan.cycles && number > *plan.cycles) break;
    if (plan.totalSeconds && Seconds(Clock::now() - start).count() >= *plan.totalSeconds) break;
    const Clock::time_point cycleStart = Clock::now();
    CycleResult cycle;
    cycle.number = number;
    FramePlan data = options.plan;
    data.durationSeconds = plan.cycleSeconds * plan.dutyPercent / 100.0;
    ByteTestProgressSink sink;
    if (progress) sink = [&](const ByteTestProgress& state) { progress(number, state); };
    try {
      port.ClearBuffer(true, true);
      port.LastErrors();
    } catch (const std::exception& failure) {
      burnIn.portFailure = FailureText(failure);
      break;
    }
    cycle.data = RunByteTest(port, data, options.line, options.queueSize, stop, sink);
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
    if (cycle.failure.empty() || cycle.failure.starts_with("data")) {
      const PinTestResult pins = RunPinTest(port, events, options.line, options.settleMs, options.plan.timeoutMs,
                                            options.queueSize, stop);
      if (pins.interrupted) {
        if (cycle.failure.empty()) cycle.failure = "interrupted";
      } else if (!pins.portFailure.empty()) {
        burnIn.portFailure = pins.portFailure;
        if (cycle.failure.empty()) cycle.failure = "the port failed";
      } else if (pins.linesReadable) {
        cycle.plug = pins.plug;
        if (!firstPins) firstPins = pins;
        const std::string change = PinChange(*firstPins, pins);
        if (!change.empty() && cycle.failure.empty()) cycle.failure = "pins: " + change;
      }
    }
    const bool interrupted = cycle.failure == "interrupted";
    burnIn.cycles.push_back(std::move(cycle));
    if (cycleEnded) cycleEnded(burnIn.cycles.back());
    if (interrupted) {
      burnIn.interrupted = true;
      break;
    }
    if (!burnIn.portFailure.empty()) break;
    const Clock::time_point cycleEnd = cycleStart + cycleTime;
    if (Clock::now() < cycleEnd && Stopped(stop, cycleEnd - Clock::now())) {
      burnIn.interrupted = true;
      break;
    }
  }
  return burnIn;
}

}  // namespace app::check
