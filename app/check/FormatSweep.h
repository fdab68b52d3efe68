#pragma once
// The format sweep: the byte test at each character format, on one open port at the rate
// asked for: data bits 5, 6, 7, 8 x parity none, odd, even, mark, space x stop bits 1 and 2
// (1.5 with 5 data bits, which is what a UART sends for two), or the formats of a list. The
// pattern's bytes fit the data bits. A format the device refuses, or that its driver does not
// apply as asked (a pty keeps 8 bits and no parity), is noted and skipped: nothing is tested
// under a format's name that the line did not carry.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/check/ByteTest.h"
#include "app/check/Options.h"
#include "serial/ComPort.h"
#include "serial/platform/Types.h"

namespace serial::platform {
class TtyProbe;
}

namespace app::check {

// "8N1", "7E2", "5N1.5": data bits, parity letter, stop bits.
std::string FormatName(const LineSettings& line);
// The format of such a name applied to `line` (its rate and flow kept); nothing when the name
// is not one.
std::optional<LineSettings> ParseFormat(std::string_view name, LineSettings line);
// Every format of the sweep, 8N1 first, applied to `line`.
std::vector<LineSettings> AllFormats(const LineSettings& line);

struct FormatStep {
  LineSettings line;
  // Why no test ran at this format: the component's failure text, or what the driver applied.
  std::string refused;
  ByteTestResult result;
};

struct FormatSweepResult {
  std::vector<FormatStep> steps;
  bool interrupted = false;
  std::string portFailure;

  std::size_t Tested() const;
  // Passes when at least one format was tested, every format tested passed, and the sweep ran
  // to its end.
  bool Passed() const;
};

// Runs the sweep on `port`, configured and open. `probe` (null where the device is no tty)
// tells what the driver applied. Never throws a failure of the port.
FormatSweepResult RunFormatSweep(
    serial::TComPort& port, const Options& options, const serial::platform::TtyProbe* probe,
    serial::platform::HANDLE stop = 0,
    const std::function<void(const std::string& format, const ByteTestProgress&)>& progress = {});

}  // namespace app::check
