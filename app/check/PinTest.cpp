/*
 * Runs the single-port pin test. Each of the four (RTS, DTR) steps is set, and the four inputs are
 * read once settled, waking on PinEvents counts that the port's event thread raises through the
 * handlers ConfigureForPins installs. A short byte probe then checks that data loops, the first
 * step is set again for a final reading, and each input is classified. The plug kind comes from
 * those classes and the probe. FollowedOutput and ReadAlways are shared with the pair wiring
 * check.
 */
#include "app/check/PinTest.h"

#include <algorithm>

#include "app/check/CheckPort.h"
#include "serial/platform/detail/Comm.h"
#include "serial/platform/detail/Waits.h"

namespace app::check {

namespace {

namespace sp = serial::platform;
using std::chrono::milliseconds;

struct InputLine {
  const char* name;
  serial::TComSignal signal;
  const char* expected;
};
// This order gives the event index used by ConfigureForPins and PinEvents (0 for CTS through 3 for
// RI); RI, last, has no expected output.
constexpr InputLine kInputs[] = {{"CTS", serial::csCTS, "RTS"},
                                 {"DSR", serial::csDSR, "DTR"},
                                 {"DCD", serial::csRLSD, "DTR"},
                                 {"RI", serial::csRing, ""}};
constexpr std::size_t kInputCount = std::size(kInputs);

// The frames that tell whether data loops.
constexpr std::int32_t kProbeFrameSize = 16;
// The probe sends 4 frames of 16 bytes, 64 bytes in all, with the caller's timeout.
constexpr std::int64_t kProbeFrames = 4;

// What a full plug shows for the outputs (RTS, DTR).
bool FullPlugReading(std::size_t input, bool rts, bool dtr) {
  const std::string_view from = kInputs[input].expected;
  return from == "RTS" ? rts : from == "DTR" ? dtr : false;
}

std::array<bool, kInputCount> ReadInputs(serial::TComPort& port) {
  const serial::TComSignals signals = port.Signals();
  std::array<bool, kInputCount> on{};
  for (std::size_t i = 0; i < kInputCount; ++i) on[i] = signals.Contains(kInputs[i].signal);
  return on;
}

// Sets the outputs and reads the inputs once they have settled: as soon as they show what a full
// plug gives and every input that changed since `before` has announced it with an event, else
// when the settle time has passed.
std::array<bool, kInputCount> SetAndRead(serial::TComPort& port, PinEvents& events, bool rts, bool dtr,
                                         const std::array<bool, kInputCount>& before, std::int32_t settleMs) {
  const auto deadline = std::chrono::steady_clock::now() + milliseconds(settleMs);
  // The per-input counts and the total are taken before the outputs change, so events the change
  // raises are seen as new.
  std::array<std::int64_t, kInputCount> counted{};
  for (std::size_t i = 0; i < kInputCount; ++i) counted[i] = events.CountOf(i);
  std::int64_t seen = events.Total();
  port.SetRTS(rts);
  port.SetDTR(dtr);
  for (;;) {
    const std::array<bool, kInputCount> on = ReadInputs(port);
    bool settled = true;
    for (std::size_t i = 0; i < kInputCount; ++i) {
      // The first three inputs must match a full plug, and any input that changed since the
      // previous step must have raised its own event. With anything but a full plug the match
      // never comes, so each step lasts the whole settle time. Example: going from (off, off) to
      // (on, off) on a full plug, CTS turns on, and the step returns once CTS's count has risen.
      if (i + 1 < kInputCount && on[i] != FullPlugReading(i, rts, dtr)) settled = false;
      if (on[i] != before[i] && events.CountOf(i) == counted[i]) settled = false;
    }
    if (settled) return on;
    if (!events.WaitBeyond(seen, deadline)) return ReadInputs(port);
    seen = events.Total();
  }
}

void Classify(PinReading& reading, bool readable) {
  if (!readable) {
    reading.state = PinState::Unreadable;
    return;
  }
  reading.follows = FollowedOutput(reading);
  // A final reading unlike the first step's marks the input unsteady before any other test, even
  // when it is otherwise always off or follows an output.
  if (reading.finalReading != reading.readings[0]) {
    reading.state = PinState::Unsteady;
  } else if (ReadAlways(reading, false)) {
    reading.state = PinState::NotWired;
  } else if (ReadAlways(reading, true)) {
    reading.state = PinState::StuckOn;
  } else if (*reading.follows == '\0') {
    reading.state = PinState::Unsteady;
  } else if (*reading.expected == '\0' || std::string_view(reading.follows) == reading.expected) {
    reading.state = PinState::Wired;
  } else {
    reading.state = PinState::Crossed;
  }
}

PlugKind PlugOf(const PinTestResult& result) {
  // A failed data probe gives None before the lines are looked at, even on a device that cannot
  // read them.
  if (!result.dataProbe.Passed()) return PlugKind::None;
  if (!result.linesReadable) return PlugKind::Unknown;
  bool allWired = true;
  bool noneWired = true;
  for (const PinReading& reading : result.inputs) {
    // RI is skipped. The plug is full only when CTS, DSR and DCD are all wired; all not wired
    // gives rx-tx, and any mix gives partial.
    if (*reading.expected == '\0') continue;
    allWired = allWired && reading.state == PinState::Wired;
    noneWired = noneWired && reading.state == PinState::NotWired;
  }
  return allWired ? PlugKind::Full : noneWired ? PlugKind::RxTxOnly : PlugKind::Partial;
}

}  // namespace

const char* FollowedOutput(const PinReading& reading) {
  const auto follows = [&](bool rtsNotDtr) {
    // Example: readings off, on, off, on match the RTS column of kPinSteps and give "RTS"; off,
    // off, on, on match DTR. The two columns differ, so at most one can match, and RTS is tried
    // first.
    for (std::size_t step = 0; step < kPinSteps.size(); ++step) {
      const bool output = rtsNotDtr ? kPinSteps[step].first : kPinSteps[step].second;
      if (reading.readings[step] != output) return false;
    }
    return true;
  };
  return follows(true) ? "RTS" : follows(false) ? "DTR" : "";
}

bool ReadAlways(const PinReading& reading, bool value) {
  return std::all_of(reading.readings.begin(), reading.readings.end(), [value](bool on) { return on == value; });
}

bool ReadsModemLines(serial::TComPort& port) {
  // A port that fails the query fails the readings that follow, with the component's text.
  sp::COMMPROP properties{};
  // True when at least one of the RTS/CTS, DTR/DSR or RLSD capability bits is reported.
  return !sp::GetCommProperties(port.Handle(), &properties) ||
         (properties.dwProvCapabilities & (sp::PCF_RTSCTS | sp::PCF_DTRDSR | sp::PCF_RLSD)) != 0;
}

void PinEvents::Count(std::size_t input) {
  {
    std::lock_guard lock(mutex_);
    ++counts_[input];
    ++total_;
  }
  changed_.notify_all();
}

std::int64_t PinEvents::Total() {
  std::lock_guard lock(mutex_);
  return total_;
}

std::int64_t PinEvents::CountOf(std::size_t input) {
  std::lock_guard lock(mutex_);
  return counts_[input];
}

bool PinEvents::WaitBeyond(std::int64_t seen, std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  // The predicate form rechecks after spurious wakeups and returns the predicate's value, so a
  // count that rose just at the deadline still returns true.
  return changed_.wait_until(lock, deadline, [&] { return total_ > seen; });
}

void ConfigureForPins(serial::TComPort& port, PinEvents& events) {
  serial::TComFlowControl& flow = port.FlowControl();
  // Automatic RTS and DTR control and CTS, DSR and XON/XOFF flow control are all turned off. As a
  // result, only SetRTS and SetDTR move the outputs, and the inputs cannot hold back the byte
  // probe.
  flow.SetControlDTR(serial::dtrDisable);
  flow.SetControlRTS(serial::rtsDisable);
  flow.SetOutCTSFlow(false);
  flow.SetOutDSRFlow(false);
  flow.SetXonXoffIn(false);
  flow.SetXonXoffOut(false);
  port.SetEvents({serial::evCTS, serial::evDSR, serial::evRLSD, serial::evRing});
  port.SetSyncMethod(serial::smNone);
  // Each handler captures events by reference and calls Count with the kInputs index of its line.
  port.SetOnCTSChange([&events](serial::TObject*, bool) { events.Count(0); });
  port.SetOnDSRChange([&events](serial::TObject*, bool) { events.Count(1); });
  port.SetOnRLSDChange([&events](serial::TObject*, bool) { events.Count(2); });
  port.SetOnRing([&events](serial::TObject*) { events.Count(3); });
}

PinTestResult RunPinTest(serial::TComPort& port, PinEvents& events, const LineSettings& line, std::int32_t settleMs,
                         std::int32_t timeoutMs, std::int32_t readSize, serial::platform::HANDLE stop) {
  PinTestResult result;
  // Opening reports the inputs' first states as changes; only the test's own count.
  std::array<std::int64_t, kInputCount> baseline{};
  for (std::size_t i = 0; i < kInputCount; ++i) baseline[i] = events.CountOf(i);
  const auto stopped = [&] { return stop != 0 && sp::WaitForSingleObject(stop, 0) == sp::WAIT_OBJECT_0; };

  std::array<PinReading, kInputCount> readings;
  for (std::size_t i = 0; i < kInputCount; ++i) {
    readings[i].input = kInputs[i].name;
    readings[i].expected = kInputs[i].expected;
  }
  try {
    result.linesReadable = ReadsModemLines(port);
    // Lines that cannot be read never follow: nothing to wait for.
    if (!result.linesReadable) settleMs = 0;
    // The inputs before the first step serve as the first step's before, and each step's readings
    // become the next step's before.
    std::array<bool, kInputCount> last = ReadInputs(port);
    for (std::size_t step = 0; step < kPinSteps.size() && !result.interrupted; ++step) {
      last = SetAndRead(port, events, kPinSteps[step].first, kPinSteps[step].second, last, settleMs);
      for (std::size_t i = 0; i < kInputCount; ++i) readings[i].readings[step] = last[i];
      // The stop is polled after each step, so a stop ends the loop before the next step is set.
      result.interrupted = stopped();
    }
    if (!result.interrupted) {
      FramePlan probe;
      probe.frameSize = kProbeFrameSize;
      probe.frames = kProbeFrames;
      probe.timeoutMs = timeoutMs;
      result.dataProbe = RunByteTest(port, probe, line, readSize, stop);
      result.interrupted = result.dataProbe.stop == Stop::Interrupted;
      // The outputs return to the first step (both off), and the inputs, compared against the last
      // step's, are read as finalReading; the probe before this ran with both outputs on.
      const auto first = SetAndRead(port, events, kPinSteps[0].first, kPinSteps[0].second, last, settleMs);
      for (std::size_t i = 0; i < kInputCount; ++i) readings[i].finalReading = first[i];
    }
  } catch (const std::exception& failure) {
    result.portFailure = FailureText(failure);
  }
  for (std::size_t i = 0; i < kInputCount; ++i) {
    readings[i].changeEvents = events.CountOf(i) - baseline[i];
    Classify(readings[i], result.linesReadable);
    result.inputs.push_back(readings[i]);
  }
  // The probe's own failure is reported only when the pin steps raised none.
  if (result.portFailure.empty()) result.portFailure = result.dataProbe.portFailure;
  result.plug = PlugOf(result);
  return result;
}

const char* PinStateName(PinState state) {
  switch (state) {
    case PinState::Wired: return "wired";
    case PinState::Crossed: return "crossed";
    case PinState::StuckOn: return "stuck on";
    case PinState::Unsteady: return "unsteady";
    case PinState::Unreadable: return "cannot be read";
    default: return "not wired";
  }
}

const char* PlugKindName(PlugKind plug) {
  switch (plug) {
    case PlugKind::Full: return "full";
    case PlugKind::RxTxOnly: return "rx-tx";
    case PlugKind::Partial: return "partial";
    case PlugKind::Unknown: return "unknown";
    default: return "none";
  }
}

}  // namespace app::check
