#pragma once
// The pin test: with a full loop-back plug (TX to RX, RTS to CTS, DTR to DSR and DCD), RTS and
// DTR are switched through the four combinations and CTS, DSR, DCD and RI are read back
// through the component's Signals, woken early by its line-change events. Each input is then
// wired (it follows the output a full plug joins it to), crossed (it follows the other output),
// not wired (always off), stuck on (always on) or unsteady (anything else, or a different
// reading when the first combination comes back). A short byte test tells whether data loops.
// On a device that cannot read its modem lines at all (a pty) no input is judged: each cannot
// be read, and the plug is not known.

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "app/check/ByteTest.h"
#include "app/check/Options.h"
#include "serial/ComPort.h"
#include "serial/platform/Types.h"

namespace app::check {

enum class PinState : std::uint8_t { Wired, Crossed, NotWired, StuckOn, Unsteady, Unreadable };
enum class PlugKind : std::uint8_t { Full, RxTxOnly, Partial, None, Unknown };

// The output combinations in the order they are set: (RTS, DTR).
inline constexpr std::array<std::pair<bool, bool>, 4> kPinSteps = {
    {{false, false}, {true, false}, {false, true}, {true, true}}};

struct PinReading {
  const char* input = "";     // "CTS", "DSR", "DCD", "RI"
  const char* expected = "";  // the output a full plug joins it to; "" for RI, which plugs differ on
  PinState state = PinState::NotWired;
  const char* follows = "";  // "RTS", "DTR" or "" when it follows neither
  std::array<bool, kPinSteps.size()> readings{};
  bool finalReading = false;  // read again after the outputs went back to the first combination
  std::int64_t changeEvents = 0;
};

// The output whose steps a reading followed ("RTS", "DTR"), or "" when it followed neither.
const char* FollowedOutput(const PinReading& reading);
// Whether every step read `value`.
bool ReadAlways(const PinReading& reading, bool value);

struct PinTestResult {
  std::vector<PinReading> inputs;
  ByteTestResult dataProbe;
  PlugKind plug = PlugKind::None;
  // Whether the device reads its modem lines at all.
  bool linesReadable = true;
  bool interrupted = false;
  std::string portFailure;

  // A full plug: data loops and CTS, DSR and DCD are each wired as a full plug joins them.
  bool Passed() const { return plug == PlugKind::Full && portFailure.empty() && !interrupted; }
};

// The line-change events (CTS, DSR, DCD, RI) that the port's event thread delivers, counted; each
// wakes a waiting test. Must outlive the port's open state.
class PinEvents {
 public:
  static constexpr std::size_t kInputs = 4;

  void Count(std::size_t input);
  std::int64_t Total();
  std::int64_t CountOf(std::size_t input);
  // Waits until more than `seen` events in all have come, or the deadline; false when it passed.
  bool WaitBeyond(std::int64_t seen, std::chrono::steady_clock::time_point deadline);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::array<std::int64_t, kInputs> counts_{};
  std::int64_t total_ = 0;
};

// The port settings the pin test needs on top of Configure: the outputs under the test's control
// (no handshake), and the line-change events delivered on the event thread to `events`. Call
// before Open.
void ConfigureForPins(serial::TComPort& port, PinEvents& events);

// Whether the open port's device reads its modem lines at all (a pty does not).
bool ReadsModemLines(serial::TComPort& port);

// Runs the pin test on `port`, configured with ConfigureForPins and open. `stop` (0: none) ends
// it early. Never throws a failure of the port.
PinTestResult RunPinTest(serial::TComPort& port, PinEvents& events, const LineSettings& line, std::int32_t settleMs,
                         std::int32_t timeoutMs, std::int32_t readSize, serial::platform::HANDLE stop = 0);

const char* PinStateName(PinState state);
const char* PlugKindName(PlugKind plug);

}  // namespace app::check
