#include "app/check/PortRun.h"

#include <sstream>

#include "app/check/CheckPort.h"
#include "app/check/ExitCodes.h"
#include "app/check/JsonReport.h"
#include "app/check/PinTest.h"
#include "app/check/Sweep.h"
#include "app/check/TextReport.h"
#include "serial/ComPort.h"

namespace app::check {

namespace {

// What a failed byte test shows in a few words.
std::string ByteTestReason(const ByteTestResult& result) {
  if (result.Passed()) return {};
  if (result.stop != Stop::None) return StopName(result.stop);
  std::string reason;
  const auto add = [&](const char* what, std::int64_t count) {
    if (count > 0) reason += (reason.empty() ? "" : ", ") + std::to_string(count) + ' ' + what;
  };
  add("lost", result.bytes.lost);
  add("corrupted", result.bytes.corrupted);
  add("extra", result.bytes.extra);
  add("late", result.bytes.late);
  add("line errors", result.LineErrorTotal());
  return reason.empty() ? "no frame came back" : reason;
}

template <class Result>
void Keep(PortOutcome& outcome, const Options& options, const Result& result,
          std::string (*document)(const Options&, const Result&, int),
          void (*text)(std::ostream&, const Options&, const Result&)) {
  outcome.code = result.Passed() ? kExitPass : kExitFail;
  outcome.document = document(options, result, outcome.code);
  std::ostringstream written;
  text(written, options, result);
  outcome.text = written.str();
}

void RunBytes(serial::TComPort& port, const Options& options, serial::platform::HANDLE stop,
              const PortProgressSink& progress, PortOutcome& outcome) {
  ByteTestProgressSink sink;
  if (progress) sink = [&](const ByteTestProgress& state) { progress("", state); };
  const ByteTestResult result = RunByteTest(port, options.plan, options.line, options.queueSize, stop, sink);
  outcome.figures.Add(result);
  outcome.reason = ByteTestReason(result);
  Keep(outcome, options, result, ByteTestDocument, WriteByteTestText);
}

void RunPins(serial::TComPort& port, PinEvents& events, const Options& options, serial::platform::HANDLE stop,
             PortOutcome& outcome) {
  const PinTestResult result =
      RunPinTest(port, events, options.line, options.settleMs, options.plan.timeoutMs, options.queueSize, stop);
  outcome.figures.Add(result.dataProbe);
  if (!result.Passed()) outcome.reason = std::string("plug ") + PlugKindName(result.plug);
  Keep(outcome, options, result, PinTestDocument, WritePinTestText);
}

void RunSweeps(serial::TComPort& port, const Options& options, serial::platform::HANDLE stop,
               const PortProgressSink& progress, PortOutcome& outcome) {
  std::function<void(std::int32_t, const ByteTestProgress&)> sink;
  if (progress) {
    sink = [&](std::int32_t rate, const ByteTestProgress& state) { progress(std::to_string(rate) + " bps", state); };
  }
  const SweepResult result = RunSweep(port, options, stop, sink);
  for (const SweepStep& step : result.steps) {
    if (step.refused.empty()) outcome.figures.Add(step.result);
  }
  if (!result.Passed()) outcome.reason = result.interrupted ? "interrupted" : "no rate passed";
  Keep(outcome, options, result, SweepDocument, WriteSweepText);
}

}  // namespace

void PortFigures::Add(const ByteTestResult& result) {
  bytes += result.bytes.sent;
  lost += result.bytes.lost;
  corrupted += result.bytes.corrupted;
  lineErrors += result.LineErrorTotal();
  if (result.roundTripUs) p99Us = std::max(p99Us.value_or(0), result.roundTripUs->p99);
  good_ += result.bytes.sent - result.bytes.lost - result.bytes.corrupted - result.bytes.late;
  seconds_ += result.seconds;
  bytesPerSecond = seconds_ > 0 ? static_cast<double>(good_) / seconds_ : 0;
}

PortOutcome RunPortTest(const Options& options, serial::platform::HANDLE stop, const PortProgressSink& progress) {
  PortOutcome outcome;
  outcome.port = options.port;
  const auto failed = [&](std::string text) {
    outcome.code = kExitPortFailure;
    outcome.error = std::move(text);
    outcome.reason = outcome.error;
    outcome.document = ErrorDocument(options, outcome.error, outcome.code);
    return outcome;
  };
  if (const auto refused = RefusedTarget(options.port)) return failed(*refused);
  LineSettings first = options.line;
  if (options.mode == Mode::Sweep) first.rate = SweepRates(options.extraRates).front();

  // The events outlive the port, whose event thread delivers to them until it is closed.
  PinEvents events;
  serial::TComPort port(nullptr);
  try {
    port.SetPort(PortName(options.port));
    Configure(port, first, options.queueSize, options.plan.timeoutMs);
    if (options.mode == Mode::Pins) ConfigureForPins(port, events);
    port.Open();
    port.ClearBuffer(true, true);
    port.LastErrors();
  } catch (const std::exception& failure) {
    return failed(FailureText(failure));
  }
  switch (options.mode) {
    case Mode::Pins: RunPins(port, events, options, stop, outcome); break;
    case Mode::Sweep: RunSweeps(port, options, stop, progress, outcome); break;
    default: RunBytes(port, options, stop, progress, outcome); break;
  }
  try {
    port.Close();
  } catch (const std::exception&) {
    // The report is made; a port that failed during the run already says so there.
  }
  return outcome;
}

}  // namespace app::check
