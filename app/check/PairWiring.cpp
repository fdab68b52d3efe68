/*
 * Drives the handshake outputs of one port through the pin steps while the other port reads CTS,
 * DSR and DCD, then swaps roles and classifies each input by the output it tracked. Each read
 * waits on the reading port's PinEvents, woken by its change events, for up to the settle time.
 * WiringOf then combines the classified inputs with whether data crossed each way into one
 * verdict, and WiringName gives that verdict's report word.
 */
#include "app/check/PairWiring.h"

#include <chrono>
#include <string_view>

#include "app/check/CheckPort.h"
#include "serial/platform/detail/Comm.h"
#include "serial/platform/detail/Waits.h"

namespace app::check {

namespace {

namespace sp = serial::platform;

struct Input {
  const char* name;
  serial::TComSignal signal;
  const char* expected;
};
// The index order (CTS, DSR, DCD) is the order of ReadInputs' array and of each side of
// PairWiringResult.inputs; DCD, like DSR, is expected to follow DTR.
constexpr Input kInputs[] = {
    {"CTS", serial::csCTS, "RTS"}, {"DSR", serial::csDSR, "DTR"}, {"DCD", serial::csRLSD, "DTR"}};

std::array<bool, 3> ReadInputs(serial::TComPort& port) {
  const serial::TComSignals signals = port.Signals();
  std::array<bool, 3> on{};
  for (std::size_t i = 0; i < on.size(); ++i) on[i] = signals.Contains(kInputs[i].signal);
  return on;
}

// Sets the outputs of `driver` and reads the inputs of `reader` once they show what a
// null-modem cable gives (CTS and DSR; DCD may be unwired), or once the settle time has passed.
std::array<bool, 3> SetAndRead(serial::TComPort& driver, serial::TComPort& reader, PinEvents& events, bool rts,
                               bool dtr, std::int32_t settleMs) {
  // The deadline and the event count are both taken before the outputs change, so an event raised
  // by the change itself counts as new and wakes the wait. Only a reading where all three inputs
  // match returns early; otherwise the inputs are read once more after the deadline and returned
  // as they are.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(settleMs);
  std::int64_t seen = events.Total();
  driver.SetRTS(rts);
  driver.SetDTR(dtr);
  for (;;) {
    const std::array<bool, 3> on = ReadInputs(reader);
    if (on[0] == rts && on[1] == dtr && on[2] == dtr) return on;
    if (!events.WaitBeyond(seen, deadline)) return ReadInputs(reader);
    seen = events.Total();
  }
}

void Classify(PinReading& reading) {
  reading.follows = FollowedOutput(reading);
  // Example: over the steps (RTS, DTR) = off/off, on/off, off/on, on/on, an input reading off, on,
  // off, on follows RTS. It is Wired for CTS but Crossed for DSR. An input matching neither
  // pattern is not wired, stuck on or unsteady.
  if (*reading.follows != '\0') {
    reading.state = std::string_view(reading.follows) == reading.expected ? PinState::Wired : PinState::Crossed;
  } else {
    reading.state = ReadAlways(reading, false)  ? PinState::NotWired
                    : ReadAlways(reading, true) ? PinState::StuckOn
                                                : PinState::Unsteady;
  }
}

}  // namespace

PairWiringResult RunPairWiring(serial::TComPort& first, PinEvents& firstEvents, serial::TComPort& second,
                               PinEvents& secondEvents, std::int32_t settleMs, serial::platform::HANDLE stop) {
  PairWiringResult result;
  for (std::size_t side = 0; side < 2; ++side) {
    for (std::size_t i = 0; i < 3; ++i) {
      result.inputs[side][i].input = kInputs[i].name;
      result.inputs[side][i].expected = kInputs[i].expected;
    }
  }
  try {
    // Both ports must report modem lines. If either cannot, every input on both sides is marked
    // unreadable and no output is driven.
    result.linesReadable = ReadsModemLines(first) && ReadsModemLines(second);
    if (!result.linesReadable) {
      for (auto& side : result.inputs) {
        for (PinReading& reading : side) reading.state = PinState::Unreadable;
      }
      return result;
    }
    for (std::size_t side = 0; side < 2 && !result.interrupted; ++side) {
      serial::TComPort& driver = side == 0 ? first : second;
      serial::TComPort& reader = side == 0 ? second : first;
      PinEvents& events = side == 0 ? secondEvents : firstEvents;
      for (std::size_t step = 0; step < kPinSteps.size(); ++step) {
        const auto on = SetAndRead(driver, reader, events, kPinSteps[step].first, kPinSteps[step].second, settleMs);
        for (std::size_t i = 0; i < 3; ++i) result.inputs[side][i].readings[step] = on[i];
      }
      driver.SetRTS(false);
      driver.SetDTR(false);
      for (PinReading& reading : result.inputs[side]) Classify(reading);
      // The stop handle is polled only between sides, so a stop skips the second side but not the
      // rest of the current one.
      result.interrupted = stop != 0 && sp::WaitForSingleObject(stop, 0) == sp::WAIT_OBJECT_0;
    }
  } catch (const std::exception& failure) {
    result.portFailure = FailureText(failure);
  }
  return result;
}

Wiring WiringOf(const PairWiringResult& result, bool dataForth, bool dataBack) {
  if (!result.linesReadable) return Wiring::Unknown;
  bool handshakes = true;
  bool anyFollows = false;
  for (const auto& side : result.inputs) {
    // Only CTS and DSR decide the handshake; DCD is left out, so an unwired DCD does not rule out
    // null-modem.
    handshakes = handshakes && side[0].state == PinState::Wired && side[1].state == PinState::Wired;
    for (const PinReading& reading : side) anyFollows = anyFollows || *reading.follows != '\0';
  }
  if (dataForth && dataBack && handshakes) return Wiring::NullModem;
  // Any input that follows either output, crossed ones included, rules out straight. Data in one
  // direction only always ends as partial.
  if (!dataForth && !dataBack && !anyFollows) return Wiring::Straight;
  return Wiring::Partial;
}

const char* WiringName(Wiring wiring) {
  switch (wiring) {
    case Wiring::NullModem: return "null-modem";
    case Wiring::Straight: return "straight";
    case Wiring::Unknown: return "unknown";
    default: return "partial";
  }
}

}  // namespace app::check
