#pragma once
// The handshake lines across a cable between two ports: each port in turn sets RTS and DTR
// through the pin test's four combinations while the other reads CTS, DSR and DCD, woken by
// its line-change events. Each input is then found to follow RTS or DTR of the other port,
// to be not wired (always off), stuck on, or unsteady. The wiring:
//   null-modem  each port's CTS follows the other's RTS and DSR the other's DTR (DCD is
//               reported as the cable wires it);
//   straight    data crosses neither way and no input follows the other port: a pin-to-pin
//               cable joins output to output (or no cable is there);
//   partial     anything else;
//   unknown     a port cannot read its modem lines (a pty), so nothing can be judged.

#include <array>
#include <cstdint>
#include <string>

#include "app/check/PinTest.h"
#include "serial/ComPort.h"
#include "serial/platform/Types.h"

namespace app::check {

enum class Wiring : std::uint8_t { NullModem, Straight, Partial, Unknown };

struct PairWiringResult {
  // [0] the second port's inputs while the first sets its outputs, [1] the other way; CTS, DSR,
  // DCD each; `expected` names the output a null-modem cable joins it to.
  std::array<std::array<PinReading, 3>, 2> inputs{};
  bool linesReadable = true;
  bool interrupted = false;
  std::string portFailure;
};

// Both ports configured with ConfigureForPins (their own events) and open. Never throws a
// failure of a port.
PairWiringResult RunPairWiring(serial::TComPort& first, PinEvents& firstEvents, serial::TComPort& second,
                               PinEvents& secondEvents, std::int32_t settleMs, serial::platform::HANDLE stop = 0);

// The wiring from the readings and whether data crossed each way.
Wiring WiringOf(const PairWiringResult& result, bool dataForth, bool dataBack);
const char* WiringName(Wiring wiring);

}  // namespace app::check
