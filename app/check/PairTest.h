#pragma once
// The test of two ports joined by a cable: data both ways at once (PairStream.h), then the
// handshake lines across (PairWiring.h). The pair passes when the data passed both ways and
// the wiring is not partial (null-modem, or unknown where the ports cannot read their lines).

#include "app/check/PairStream.h"
#include "app/check/PairWiring.h"

namespace app::check {

struct PairTestResult {
  PairStreamResult data;
  PairWiringResult lines;
  Wiring wiring = Wiring::Unknown;
  bool Passed() const {
    return data.Passed() && wiring != Wiring::Partial && wiring != Wiring::Straight && lines.portFailure.empty() &&
           !lines.interrupted;
  }
};

// Runs on two ports, each configured with Configure and ConfigureForPins (its own events) and
// open. `settleMs` is how long an input may take to follow. Never throws a failure of a port.
PairTestResult RunPairTest(serial::TComPort& first, PinEvents& firstEvents, serial::TComPort& second,
                           PinEvents& secondEvents, const FramePlan& plan, const LineSettings& line,
                           std::int32_t readSize, std::int32_t settleMs, serial::platform::HANDLE stop = 0);

}  // namespace app::check
