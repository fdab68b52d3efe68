/*
 * Runs one check on a port or a pair and turns its result into a PortOutcome: an exit code, a
 * document, a text report, a reason line, per-phase verdicts and summed figures. RunPortTest
 * refuses bad targets, opens the port (and peer) with the mode's settings, dispatches to one mode
 * runner and closes the ports afterwards. Each runner fills the outcome through Keep or its own
 * equivalent. PortByteTest splits a plain byte test into opening in its constructor and finishing
 * in End, for ports that share one loop. Failed gives the common shape of an outcome whose port
 * could not be used.
 */
#include "app/check/PortRun.h"

#include <sstream>

#include "app/check/BurnIn.h"
#include "app/check/CheckPort.h"
#include "app/check/ExitCodes.h"
#include "app/check/FormatSweep.h"
#include "app/check/JsonReport.h"
#include "app/check/PinTest.h"
#include "app/check/Sweep.h"
#include "app/check/TextReport.h"
#include "serial/ComPort.h"
#include "serial/platform/devices/TermiosDevice.h"

namespace app::check {

namespace {

// What a failed byte test shows in a few words.
std::string ByteTestReason(const ByteTestResult& result) {
  // Example: 3 lost and 2 late give "3 lost, 2 late". A stopped run gives only its stop's name,
  // and a failed run with no count above zero gives "no frame came back".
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

// A phase passes exactly when ByteTestReason finds nothing to say, and it carries the run's
// seconds.
PhaseOutcome ByteTestPhase(std::string name, const ByteTestResult& result) {
  const std::string reason = ByteTestReason(result);
  return {std::move(name), reason.empty() ? PhaseOutcome::Verdict::Pass : PhaseOutcome::Verdict::Fail, reason,
          result.seconds};
}

PhaseOutcome SkippedPhase(std::string name, std::string why) {
  return {std::move(name), PhaseOutcome::Verdict::Skipped, std::move(why), 0};
}

// The exit code is set first because the document takes it.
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

ByteTestProgressSink ByteTestSink(const PortProgressSink& progress) {
  if (!progress) return {};
  // The sink captures progress by reference, so it must not outlive it; no progress gives an empty
  // sink.
  return [&progress](const ByteTestProgress& state) { progress("", state); };
}

void KeepByteTest(const Options& options, const ByteTestResult& result, PortOutcome& outcome) {
  outcome.figures.Add(result);
  outcome.reason = ByteTestReason(result);
  outcome.phases.push_back(ByteTestPhase("bytes", result));
  Keep(outcome, options, result, ByteTestDocument, WriteByteTestText);
}

void RunBytes(serial::TComPort& port, const Options& options, serial::platform::HANDLE stop,
              const PortProgressSink& progress, PortOutcome& outcome) {
  const ByteTestProgressSink sink = ByteTestSink(progress);
  // The queue size doubles as the test's read size.
  KeepByteTest(options, RunByteTest(port, options.plan, options.line, options.queueSize, stop, sink), outcome);
}

void RunPins(serial::TComPort& port, PinEvents& events, const Options& options, serial::platform::HANDLE stop,
             PortOutcome& outcome) {
  const PinTestResult result =
      RunPinTest(port, events, options.line, options.settleMs, options.plan.timeoutMs, options.queueSize, stop);
  outcome.figures.Add(result.dataProbe);
  // A passing run leaves the reason empty, and the pins phase carries that empty reason; pins
  // record no seconds of their own.
  if (!result.Passed()) outcome.reason = std::string("plug ") + PlugKindName(result.plug);
  outcome.phases.push_back(
      {"pins", result.Passed() ? PhaseOutcome::Verdict::Pass : PhaseOutcome::Verdict::Fail, outcome.reason, 0});
  Keep(outcome, options, result, PinTestDocument, WritePinTestText);
}

void RunSweeps(serial::TComPort& port, const Options& options, serial::platform::HANDLE stop,
               const PortProgressSink& progress, PortOutcome& outcome) {
  std::function<void(std::int32_t, const ByteTestProgress&)> sink;
  if (progress) {
    // Progress is labelled with the step's rate, as in "9600 bps".
    sink = [&](std::int32_t rate, const ByteTestProgress& state) { progress(std::to_string(rate) + " bps", state); };
  }
  const SweepResult result = RunSweep(port, options, stop, sink);
  for (const SweepStep& step : result.steps) {
    const std::string name = std::to_string(step.rate) + " bps";
    // A refused rate becomes a skipped phase and adds nothing to the figures.
    if (step.refused.empty()) {
      outcome.figures.Add(step.result);
      outcome.phases.push_back(ByteTestPhase(name, step.result));
    } else {
      outcome.phases.push_back(SkippedPhase(name, step.refused));
    }
  }
  if (!result.Passed()) outcome.reason = result.interrupted ? "interrupted" : "no rate passed";
  Keep(outcome, options, result, SweepDocument, WriteSweepText);
}

// Opens a port for a test: the line, and the line-change events for a test that reads the
// handshake lines. Throws the component's failure.
void OpenForTest(serial::TComPort& port, const std::string& name, const LineSettings& line, const Options& options,
                 PinEvents* events) {
  port.SetPort(PortName(name));
  // The pin events are configured after Configure and before Open, as ConfigureForPins requires.
  // After opening, both buffers are cleared and the error state is read once, its value unused.
  Configure(port, line, options.queueSize, options.plan.timeoutMs);
  if (events != nullptr) ConfigureForPins(port, *events);
  port.Open();
  port.ClearBuffer(true, true);
  port.LastErrors();
}

void CloseAfterTest(serial::TComPort& port) {
  try {
    port.Close();
  } catch (const std::exception&) {
    // The report is made; a port that failed during the run already says so there.
  }
}

void RunFormats(serial::TComPort& port, const serial::platform::TtyProbe* probe, const Options& options,
                serial::platform::HANDLE stop, const PortProgressSink& progress, PortOutcome& outcome) {
  const FormatSweepResult result = RunFormatSweep(port, options, probe, stop, progress);
  for (const FormatStep& step : result.steps) {
    if (step.refused.empty()) {
      outcome.figures.Add(step.result);
      outcome.phases.push_back(ByteTestPhase(FormatName(step.line), step.result));
    } else {
      outcome.phases.push_back(SkippedPhase(FormatName(step.line), step.refused));
    }
  }
  if (!result.Passed()) {
    std::string failed;
    for (const FormatStep& step : result.steps) {
      if (step.refused.empty() && !step.result.Passed()) failed += (failed.empty() ? "" : ",") + FormatName(step.line);
    }
    // Failed formats are joined by commas after "failed at ". If none of the tested formats
    // failed, the sweep's port failure is the reason.
    outcome.reason = result.interrupted     ? "interrupted"
                     : result.Tested() == 0 ? "no format could be tested"
                     : failed.empty()       ? result.portFailure
                                            : "failed at " + failed;
  }
  Keep(outcome, options, result, FormatSweepDocument, WriteFormatSweepText);
}

void RunBurnIns(serial::TComPort& port, PinEvents& events, const Options& options, serial::platform::HANDLE stop,
                const PortProgressSink& progress, const PortNoteSink& notes, PortOutcome& outcome) {
  std::function<void(std::int64_t, const ByteTestProgress&)> sink;
  if (progress) {
    sink = [&](std::int64_t cycle, const ByteTestProgress& state) {
      progress("cycle " + std::to_string(cycle), state);
    };
  }
  CycleSink cycleEnded;
  if (notes) {
    cycleEnded = [&](const CycleResult& cycle) {
      // Each finished cycle yields a note such as "<port>  cycle 3  pass", or FAIL followed by
      // that cycle's failure.
      notes(options.port + "  cycle " + std::to_string(cycle.number) + "  " +
            (cycle.Passed() ? std::string("pass") : "FAIL: " + cycle.failure));
    };
  }
  const BurnInResult result = RunBurnIn(port, events, options, stop, sink, cycleEnded);
  outcome.figures.Add(result.totals);
  // A case for the cycles in all, and one for each failed cycle.
  outcome.phases.push_back({std::to_string(result.cyclesRun) + " cycles",
                            result.failed == 0 ? PhaseOutcome::Verdict::Pass : PhaseOutcome::Verdict::Fail,
                            result.failed == 0 ? std::string()
                                               : std::to_string(result.failed) + " failed, the first cycle " +
                                                     std::to_string(*result.firstFailure),
                            result.totals.seconds});
  for (const CycleResult& cycle : result.failures) {
    outcome.phases.push_back(
        {"cycle " + std::to_string(cycle.number), PhaseOutcome::Verdict::Fail, cycle.failure, cycle.data.seconds});
  }
  if (!result.Passed()) {
    // Failed cycles take precedence over an interruption in the reason, and an empty run says "no
    // cycle ran"; otherwise the port failure stands.
    outcome.reason = result.firstFailure ? std::to_string(result.failed) + " cycles failed, first " +
                                               std::to_string(*result.firstFailure)
                     : result.interrupted    ? "interrupted"
                     : result.cyclesRun == 0 ? "no cycle ran"
                                             : result.portFailure;
  }
  Keep(outcome, options, result, BurnInDocument, WriteBurnInText);
}

void RunPair(serial::TComPort& first, PinEvents& firstEvents, serial::TComPort& second, PinEvents& secondEvents,
             const Options& options, const Target& target, serial::platform::HANDLE stop, PortOutcome& outcome) {
  const PairTestResult result = RunPairTest(first, firstEvents, second, secondEvents, options.plan, options.line,
                                            options.queueSize, options.settleMs, stop);
  for (const ByteTestResult& way : result.data.directions) outcome.figures.Add(way);
  outcome.phases.push_back(ByteTestPhase("forth", result.data.directions[0]));
  outcome.phases.push_back(ByteTestPhase("back", result.data.directions[1]));
  // Unknown wiring passes the wiring phase too, as ports that cannot read their lines cannot be
  // judged.
  const bool wired = result.wiring == Wiring::NullModem || result.wiring == Wiring::Unknown;
  outcome.phases.push_back({"wiring", wired ? PhaseOutcome::Verdict::Pass : PhaseOutcome::Verdict::Fail,
                            wired ? std::string() : std::string("wiring ") + WiringName(result.wiring), 0});
  if (!result.Passed()) {
    const std::string forth = ByteTestReason(result.data.directions[0]);
    const std::string back = ByteTestReason(result.data.directions[1]);
    // The reason always starts with the wiring name, even when the wiring passed and only data
    // failed, as in "wiring null-modem; back: 3 lost".
    outcome.reason = std::string("wiring ") + WiringName(result.wiring);
    if (!forth.empty()) outcome.reason += "; forth: " + forth;
    if (!back.empty()) outcome.reason += "; back: " + back;
  }
  outcome.code = result.Passed() ? kExitPass : kExitFail;
  outcome.document = PairDocument(options, target.port, target.peer, result, outcome.code);
  std::ostringstream written;
  WritePairText(written, options, target.port, target.peer, result);
  outcome.text = written.str();
}

// The opening failure becomes both error and reason, under its own exit code, with a single "open"
// phase in error.
PortOutcome& Failed(PortOutcome& outcome, const Options& options, std::string text) {
  outcome.code = kExitPortFailure;
  outcome.error = std::move(text);
  outcome.reason = outcome.error;
  outcome.phases.push_back({"open", PhaseOutcome::Verdict::Error, outcome.error, 0});
  outcome.document = ErrorDocument(options, outcome.error, outcome.code);
  return outcome;
}

}  // namespace

bool SharesLoop(const Options& options, const Target& target) {
  // Only a plain byte test on one port, without the UART loop mode, shares a loop.
  return options.mode == Mode::Bytes && !target.Pair() && !options.internal;
}

PortByteTest::PortByteTest(const Options& options, const Target& target, const PortProgressSink& progress)
    : options_(options), port_(nullptr), progress_(progress), sink_(ByteTestSink(progress_)) {
  outcome_.port = options_.port;
  // A refused target leaves run_ empty, so End returns the failure outcome as it stands.
  if (const auto refused = RefusedTarget(target.port)) {
    Failed(outcome_, options_, *refused);
    return;
  }
  try {
    OpenForTest(port_, target.port, options_.line, options_, nullptr);
  } catch (const std::exception& failure) {
    // A port that failed part-way through opening is closed before the failure is recorded.
    CloseAfterTest(port_);
    Failed(outcome_, options_, FailureText(failure));
    return;
  }
  // The run is built on the open port, and End finishes it.
  run_ = std::make_unique<ByteTestRun>(port_, options_.plan, options_.line, options_.queueSize, sink_);
}

PortByteTest::~PortByteTest() = default;

PortOutcome PortByteTest::End() {
  if (!run_) return outcome_;
  KeepByteTest(options_, run_->Finish(), outcome_);
  // The run is released before the port it was built on is closed.
  run_.reset();
  CloseAfterTest(port_);
  return outcome_;
}

void PortFigures::Add(const ByteTestResult& result) {
  bytes += result.bytes.sent;
  lost += result.bytes.lost;
  corrupted += result.bytes.corrupted;
  lineErrors += result.LineErrorTotal();
  // The p99 kept is the largest among the runs added, not a percentile over them all.
  if (result.roundTripUs) p99Us = std::max(p99Us.value_or(0), result.roundTripUs->p99);
  // Example: 1000 bytes sent with 10 lost and 5 late over 2 s add 985 good bytes, a rate of 492.5
  // bytes a second, taken over every result added so far.
  good_ += result.bytes.sent - result.bytes.lost - result.bytes.corrupted - result.bytes.late;
  seconds_ += result.seconds;
  bytesPerSecond = seconds_ > 0 ? static_cast<double>(good_) / seconds_ : 0;
}

PortOutcome RunPortTest(const Options& options, const Target& target, serial::platform::HANDLE stop,
                        const PortProgressSink& progress, const PortNoteSink& notes) {
  PortOutcome outcome;
  outcome.port = options.port;
  const auto failed = [&](std::string text) { return Failed(outcome, options, std::move(text)); };
  for (const std::string& name : {target.port, target.peer}) {
    if (name.empty()) continue;
    // Both names are checked before anything opens, and in a pair the refused name prefixes the
    // reason.
    if (const auto refused = RefusedTarget(name)) return failed(target.Pair() ? name + ": " + *refused : *refused);
  }
  LineSettings first = options.line;
  // A sweep opens the port at its first rate.
  if (options.mode == Mode::Sweep) first.rate = SweepRates(options.extraRates).front();

  // Opened before the component holds the tty, to read back what the driver applied and to
  // switch the UART's loop mode; it clears the mode when it goes, after the port is closed.
  std::unique_ptr<serial::platform::TtyProbe> probe;
  const std::string tty = TtyPath(target.port);
  // The probe is opened only for format sweeps and the loop mode, and only when the target maps to
  // a tty path.
  if ((options.mode == Mode::Formats || options.internal) && !tty.empty()) {
    probe = serial::platform::TtyProbe::Open(tty);
  }
  if (options.internal) {
    if (tty.empty()) {
      // The reason names the target's device text when it resolves, and otherwise says "it is".
      const auto device = TargetOf(target.port);
      return failed((device ? device->Text() + " is" : std::string("it is")) +
                    " not a tty: it has no UART loop mode for --internal");
    }
    if (!probe || !probe->SetLoopBack(true)) {
      return failed("the driver of " + tty + " has no UART loop mode (TIOCM_LOOP): --internal cannot test it");
    }
  }
  // The events outlive the ports, whose event threads deliver to them until they are closed.
  PinEvents events;
  PinEvents peerEvents;
  // The ports are declared after the events, so they are destroyed first, as the events require.
  serial::TComPort port(nullptr);
  serial::TComPort peer(nullptr);
  // Line-change events are set up for pins, burn-in and any pair, and the peer always gets them.
  const bool readsLines = options.mode == Mode::Pins || options.mode == Mode::BurnIn || target.Pair();
  // opening tracks the port being opened, so a pair's open failure names the port that failed.
  std::string opening = target.port;
  try {
    OpenForTest(port, target.port, first, options, readsLines ? &events : nullptr);
    if (target.Pair()) {
      opening = target.peer;
      OpenForTest(peer, target.peer, first, options, &peerEvents);
    }
  } catch (const std::exception& failure) {
    // On either open failure, the first port is closed before the failure is returned.
    CloseAfterTest(port);
    return failed(target.Pair() ? opening + ": " + FailureText(failure) : FailureText(failure));
  }
  if (target.Pair()) {
    RunPair(port, events, peer, peerEvents, options, target, stop, outcome);
  } else {
    switch (options.mode) {
      case Mode::Pins: RunPins(port, events, options, stop, outcome); break;
      case Mode::Sweep: RunSweeps(port, options, stop, progress, outcome); break;
      case Mode::Formats: RunFormats(port, probe.get(), options, stop, progress, outcome); break;
      case Mode::BurnIn: RunBurnIns(port, events, options, stop, progress, notes, outcome); break;
      // Bytes, and any mode not listed above, runs the plain byte test.
      default: RunBytes(port, options, stop, progress, outcome); break;
    }
  }
  // Both ports are closed before the loop-mode note is added and the outcome returned.
  CloseAfterTest(port);
  if (target.Pair()) CloseAfterTest(peer);
  if (options.internal) {
    // The note is prepended to the text report only; the document is left unchanged.
    outcome.text =
        "internal loop-back: the UART's loop mode tests the UART, not the cable or the connector\n" + outcome.text;
  }
  return outcome;
}

}  // namespace app::check
