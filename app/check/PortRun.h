#pragma once
// One port's test as the command line asks for it (byte test, pins, sweep, formats, burn-in), or the test of a
// pair of ports joined by a cable: opens and sets up the ports, runs the test, closes them, and keeps what the reports
// need: the exit status, the figures of the summary table, and the port's own report (JSON document and text). Never
// throws a failure of the port. Runs on any thread; each port has its own component.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/check/ByteTest.h"
#include "app/check/Options.h"
#include "app/check/Targets.h"
#include "serial/ComPort.h"
#include "serial/platform/Types.h"

namespace app::check {

// The figures of one port's row, summed over every byte test its run made.
struct PortFigures {
  std::int64_t bytes = 0;  // sent
  std::int64_t lost = 0;
  std::int64_t corrupted = 0;
  std::int64_t lineErrors = 0;
  // The highest p99 round trip of its byte tests, in microseconds.
  std::optional<double> p99Us;
  // Bytes back unchanged and in time per second over all its byte tests.
  double bytesPerSecond = 0;

  void Add(const ByteTestResult& result);

 private:
  std::int64_t good_ = 0;
  double seconds_ = 0;
};

// One phase of a port's run, as the report for rigs lists it.
struct PhaseOutcome {
  enum class Verdict : std::uint8_t { Pass, Fail, Skipped, Error };
  // "bytes", "pins", "9600 bps", "7E1", "360 cycles", "cycle 3", "forth", "back", "wiring",
  // "open".
  std::string name;
  Verdict verdict = Verdict::Pass;
  // Why it failed, or was skipped or could not run, in a few words.
  std::string message;
  double seconds = 0;
};

struct PortOutcome {
  std::string port;
  int code = 0;
  // Why the port could not be opened or configured (code 2); empty when it was.
  std::string error;
  // Why a test that ran failed, in a few words ("3 bytes lost"); empty on a pass.
  std::string reason;
  PortFigures figures;
  std::vector<PhaseOutcome> phases;
  // The port's own report, as a run on this port alone writes it.
  std::string document;
  std::string text;
};

// Hears each byte test of the run while it goes on; `phase` names the part ("" for the byte
// test, "9600 bps" in a sweep).
using PortProgressSink = std::function<void(const std::string& phase, const ByteTestProgress&)>;

// Hears a line of the running summary of a long run (each cycle of a burn-in as it ends).
using PortNoteSink = std::function<void(const std::string& line)>;

// Runs the test of options.mode on the target (options.port names it in the reports).
PortOutcome RunPortTest(const Options& options, const Target& target, serial::platform::HANDLE stop,
                        const PortProgressSink& progress = {}, const PortNoteSink& notes = {});

// Whether the test of options.mode on the target is the plain byte test on one port, which a
// loop shared with other ports can drive (PortByteTest).
bool SharesLoop(const Options& options, const Target& target);

// The byte test on one port in the steps a loop shared with other ports drives
// (ByteTestLoop.h), with the outcome RunPortTest gives: the constructor opens and sets up the
// port, Run is the test to step (null when the port could not be opened; End then gives the
// failure), End closes the port and gives the outcome.
class PortByteTest {
 public:
  PortByteTest(const Options& options, const Target& target, const PortProgressSink& progress = {});
  ~PortByteTest();
  PortByteTest(const PortByteTest&) = delete;
  PortByteTest& operator=(const PortByteTest&) = delete;

  ByteTestRun* Run() { return run_.get(); }
  // Once, after the run (if any) is done.
  PortOutcome End();

 private:
  const Options options_;
  serial::TComPort port_;
  const PortProgressSink progress_;
  const ByteTestProgressSink sink_;
  std::unique_ptr<ByteTestRun> run_;
  PortOutcome outcome_;
};

}  // namespace app::check
