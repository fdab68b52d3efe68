#pragma once
// Data both ways at once across a cable that joins two ports (TX of each to RX of the other):
// each port sends its own frames (its own random seed, so a stream looped back to its sender
// cannot pass) and checks the frames of the other, with the byte test's rules: every byte must
// arrive unchanged, in order and in time, nothing extra, no line error.
//
// One thread per port, each sleeping in its port's waits: it keeps a read pending, sends its
// next frame while fewer than the window's frames of its own are unanswered, and is woken when
// the other thread takes its bytes. Each direction's check is shared by the two threads under
// its own lock. The time of each frame is one way: from its write to the arrival of its last
// byte at the other port.

#include <array>

#include "app/check/ByteTest.h"
#include "app/check/Options.h"
#include "serial/ComPort.h"
#include "serial/platform/Types.h"

namespace app::check {

struct PairStreamResult {
  // [0] from the first port to the second, [1] the other way; roundTripUs holds one-way times.
  std::array<ByteTestResult, 2> directions;
  bool Passed() const { return directions[0].Passed() && directions[1].Passed(); }
};

// Runs on two ports that Configure set up and Open opened. Never throws a failure of a port.
PairStreamResult RunPairStream(serial::TComPort& first, serial::TComPort& second, const FramePlan& plan,
                               const LineSettings& line, std::int32_t readSize, serial::platform::HANDLE stop = 0);

}  // namespace app::check
