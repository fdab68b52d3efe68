#pragma once
// The byte test: frames go out through an open port, their echo comes back, every byte is
// checked, the round trip of each frame is timed, and the line errors the component reports
// are counted.
//
// The test works through the component's overlapped transfers: a read that ends as soon as any
// byte is queued is always started again, the next frame's write is started while fewer than
// the window's frames are outstanding, and the thread waits for whichever ends first.
// While reads end at once (the echo keeps coming) the thread does not wait at all: each call
// into the port moves the write on too, and the write's record shows when it has ended, so the
// next frame follows it at once and the line never runs dry between frames.
// Line errors are read (LastErrors) each time a read ends; nothing else asks the device for its
// state meanwhile (a read's count comes from its record, not from WaitForAsync, whose look at
// the input queue would clear them), so every error report reaches the test.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

// A byte test as a loop drives it, beside other ports' tests on the same thread (see
// ByteTestLoop.h): Step moves it on as far as it goes without waiting, Waits names what it then
// waits for, and Finish gives the result once Step said Done. The run ends when the plan is
// done, when three frames in a row brought nothing back, when a write was cut short, when the
// port fails (its text in portFailure), or when the loop's stop event interrupts it. Never
// throws a failure of the port.
class ByteTestRun {
 public:
  enum class Turn : std::uint8_t { Again, Wait, Done };

  // `port` was set up by Configure and opened; it, the plan, the line and the sink outlive the
  // run.
  ByteTestRun(serial::TComPort& port, const FramePlan& plan, const LineSettings& line, std::int32_t readSize,
              const ByteTestProgressSink& progress = {});
  ~ByteTestRun();
  ByteTestRun(const ByteTestRun&) = delete;
  ByteTestRun& operator=(const ByteTestRun&) = delete;

  // Again: there is more to do at once. Wait: nothing until a record of Waits ends or its time
  // comes. Done: the run is over.
  Turn Step();
  // Appends the events of the transfers a waiting run waits for, and brings `wake` forward to
  // when it must be stepped even if none ends.
  void Waits(std::vector<serial::platform::HANDLE>& handles, Clock::time_point& wake) const;
  // Whether the stop event still concerns it: not once it stops, nor while it looks for late bytes.
  bool HearsStop() const;
  // The stop event was set.
  void Interrupt();
  // Ends the transfers and gives the result; once, after Step said Done.
  ByteTestResult Finish();

 private:
  std::unique_ptr<class ByteTestState> state_;
};

// Runs the byte test on `port` alone on the calling thread; `stop` (an event handle, 0 for none)
// interrupts it.
ByteTestResult RunByteTest(serial::TComPort& port, const FramePlan& plan, const LineSettings& line,
                           std::int32_t readSize, serial::platform::HANDLE stop = 0,
                           const ByteTestProgressSink& progress = {});

}  // namespace app::check
