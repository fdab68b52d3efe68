/*
 * Runs the byte test once per rate, lowest first, on one open port. RunSweep takes the rates from
 * SweepRates, sizes each step with PlanForRate, reconfigures the port, runs RunSweepStep, then
 * asks EndsSweep whether to go on. Refused rates are recorded and skipped; a port failure or an
 * interruption ends the loop.
 */
#include "app/check/Sweep.h"

#include <algorithm>
#include <cmath>

#include "app/check/CheckPort.h"

namespace app::check {

namespace {

// Line time aimed for at each rate when the command line gave no amount.
constexpr double kSecondsPerRate = 0.5;

}  // namespace

std::optional<std::int32_t> SweepResult::HighestPass() const {
  std::optional<std::int32_t> highest;
  for (const SweepStep& step : steps) {
    // Refused steps carry no result, so only tested rates count; value_or(0) seeds the first
    // comparison.
    if (step.refused.empty() && step.result.Passed()) highest = std::max(highest.value_or(0), step.rate);
  }
  return highest;
}

std::vector<std::int32_t> SweepRates(const std::vector<std::int32_t>& extra) {
  std::vector<std::int32_t> rates(std::begin(kStandardRates), std::end(kStandardRates));
  rates.insert(rates.end(), extra.begin(), extra.end());
  std::sort(rates.begin(), rates.end());
  // Sorted first so unique drops every duplicate: extra {9600, 250000} leaves 9600 once and puts
  // 250000 after 230400.
  rates.erase(std::unique(rates.begin(), rates.end()), rates.end());
  return rates;
}

FramePlan PlanForRate(const Options& options, std::int32_t rate) {
  FramePlan plan = options.plan;
  if (options.amountGiven) return plan;
  LineSettings line = options.line;
  line.rate = rate;
  // For example, 11520 line bytes per second and 64-byte frames give ceil(0.5 * 11520 / 64) = 90
  // frames, then held between 1 and the plan's own count.
  const double frames = std::ceil(kSecondsPerRate * LineBytesPerSecond(line) / plan.frameSize);
  plan.frames = std::clamp<std::int64_t>(static_cast<std::int64_t>(frames), 1, plan.frames);
  return plan;
}

std::optional<ByteTestResult> RunSweepStep(serial::TComPort& port, const FramePlan& plan, const LineSettings& line,
                                           std::int32_t queueSize, serial::platform::HANDLE stop,
                                           const ByteTestProgressSink& progress, std::string& portFailure) {
  try {
    port.ClearBuffer(true, true);
    port.LastErrors();
  } catch (const std::exception& failure) {
    // A throw here becomes text and no result, so RunSweep stops without recording the step.
    portFailure = FailureText(failure);
    return std::nullopt;
  }
  return RunByteTest(port, plan, line, queueSize, stop, progress);
}

bool EndsSweep(const ByteTestResult& result, bool& interrupted, std::string& portFailure) {
  if (result.stop == Stop::Interrupted) interrupted = true;
  if (result.stop == Stop::PortFailed) portFailure = result.portFailure;
  // Other stops, such as silence or a held write, end only their own step; the next rate still
  // runs.
  return result.stop == Stop::Interrupted || result.stop == Stop::PortFailed;
}

SweepResult RunSweep(serial::TComPort& port, const Options& options, serial::platform::HANDLE stop,
                     const std::function<void(std::int32_t rate, const ByteTestProgress&)>& progress) {
  SweepResult sweep;
  for (const std::int32_t rate : SweepRates(options.extraRates)) {
    SweepStep step;
    step.rate = rate;
    step.plan = PlanForRate(options, rate);
    LineSettings line = options.line;
    line.rate = rate;
    // Every group again, so the write time-out follows the rate's character time.
    step.refused = Reconfigure(port, line, options.queueSize, options.plan.timeoutMs);
    if (!step.refused.empty()) {
      sweep.steps.push_back(std::move(step));
      continue;
    }
    ByteTestProgressSink sink;
    if (progress) sink = [&](const ByteTestProgress& state) { progress(rate, state); };
    std::optional<ByteTestResult> result =
        RunSweepStep(port, step.plan, line, options.queueSize, stop, sink, sweep.portFailure);
    // portFailure was already set by RunSweepStep; the failed step is not recorded.
    if (!result) break;
    step.result = std::move(*result);
    sweep.steps.push_back(std::move(step));
    if (EndsSweep(sweep.steps.back().result, sweep.interrupted, sweep.portFailure)) break;
  }
  return sweep;
}

}  // namespace app::check
