/*
 * Runs the pair test in two phases: data both ways first, then, unless either direction was
 * interrupted, the handshake-line check. The wiring verdict comes from the line readings together
 * with whether any bytes arrived in each direction.
 */
#include "app/check/PairTest.h"

namespace app::check {

PairTestResult RunPairTest(serial::TComPort& first, PinEvents& firstEvents, serial::TComPort& second,
                           PinEvents& secondEvents, const FramePlan& plan, const LineSettings& line,
                           std::int32_t readSize, std::int32_t settleMs, serial::platform::HANDLE stop) {
  PairTestResult result;
  result.data = RunPairStream(first, second, plan, line, readSize, stop);
  const auto interrupted = [](const ByteTestResult& run) { return run.stop == Stop::Interrupted; };
  // An interrupted data run skips the wiring check and is recorded on the lines, which makes
  // Passed false.
  if (interrupted(result.data.directions[0]) || interrupted(result.data.directions[1])) {
    result.lines.interrupted = true;
  } else {
    result.lines = RunPairWiring(first, firstEvents, second, secondEvents, settleMs, stop);
  }
  // Data that crossed at all, unchanged or not: a cable joins the lines.
  const auto crossed = [](const ByteTestResult& run) { return run.bytes.received > 0; };
  result.wiring = WiringOf(result.lines, crossed(result.data.directions[0]), crossed(result.data.directions[1]));
  return result;
}

}  // namespace app::check
