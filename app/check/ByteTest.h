#pragma once
// The byte test: frames go out through an open port, their echo comes back, every byte is
// checked, the round trip of each frame is timed, and the line errors the component reports
// are counted.
//
// One thread does it all through the component's overlapped transfers: a read that ends as
// soon as any byte is queued is always started again, the next frame's write is started while
// fewer than the window's frames are outstanding, and the thread waits for whichever ends first.
// While reads end at once (the echo keeps coming) the thread does not wait at all: each call
// into the port moves the write on too, and the write's record shows when it has ended, so the
// next frame follows it at once and the line never runs dry between frames.
// Line errors are read (LastErrors) each time a read ends; nothing else asks the device for its
// state meanwhile (a read's count comes from its record, not from WaitForAsync, whose look at
// the input queue would clear them), so every error report reaches the test.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/check/EchoCheck.h"
#include "app/check/Options.h"
#include "app/check/Statistics.h"
#include "serial/ComPort.h"
#include "serial/platform/Types.h"

namespace app::check {

// How often each line error was reported, indexed by serial::TComError.
using LineErrorCounts = std::array<std::int64_t, 8>;

// Why a run ended before its plan was done.
enum class Stop : std::uint8_t { None, Silent, WriteHeld, PortFailed, Interrupted };

struct ByteTestResult {
  ByteCounts bytes;
  FrameCounts frames;
  std::optional<Corruption> firstCorruption;
  LineErrorCounts lineErrors{};
  std::optional<LatencySummary> roundTripUs;
  // From the first frame's start to the last frame's end.
  double seconds = 0;
  // Bytes that came back unchanged and in time per second, and what the line can carry.
  double bytesPerSecond = 0;
  double lineBytesPerSecond = 0;
  // Bytes of frames that the port did not take within the write time-out.
  std::int64_t unsentBytes = 0;
  Stop stop = Stop::None;
  std::string portFailure;

  std::int64_t LineErrorTotal() const;
  // Every frame came back whole, unchanged and in time, nothing extra came, no line error, no
  // early end.
  bool Passed() const;
};

// What a progress display is given while a run goes on.
struct ByteTestProgress {
  double seconds = 0;
  std::int64_t framesDone = 0;
  // The frames planned; nothing for a run by duration.
  std::optional<std::int64_t> framesPlanned;
  std::optional<double> durationSeconds;
  const ByteCounts* bytes = nullptr;
  std::int64_t lineErrors = 0;
};
using ByteTestProgressSink = std::function<void(const ByteTestProgress&)>;

// Names as the reports write them: "framing", "parity", "overrun", "break", "io", "mode",
// "rx_overflow", "tx_full"; "silent", "write-held", "port-failed", "interrupted" ("" for None).
const char* LineErrorName(serial::TComError error);
const char* StopName(Stop stop);

// Runs the byte test on `port`, which Configure set up and Open opened. The run ends when the
// plan is done, when three frames in a row brought nothing back, when a write was cut short,
// when the port fails (its text in portFailure), or when `stop` (an event handle, 0 for none)
// is set. Never throws a failure of the port.
ByteTestResult RunByteTest(serial::TComPort& port, const FramePlan& plan, const LineSettings& line,
                           std::int32_t readSize, serial::platform::HANDLE stop = 0,
                           const ByteTestProgressSink& progress = {});

}  // namespace app::check
