#pragma once
// vantiro-check's command line: what to test, on which port, with which line settings, and how
// to report it. ParseOptions checks every value against its limits before anything is opened.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "serial/ComTypes.h"

namespace app::check {

enum class Mode : std::uint8_t { Bytes, Pins, Sweep, Formats, BurnIn, List, Help, Version };
enum class FlowKind : std::uint8_t { None, Hardware, Software };
enum class PatternKind : std::uint8_t { Text, Counting, Random };

// The line as the port is set up for a test.
struct LineSettings {
  std::int32_t rate = 115200;
  int dataBits = 8;
  serial::TParityBits parity = serial::prNone;
  serial::TStopBits stopBits = serial::sbOneStopBit;
  FlowKind flow = FlowKind::None;
};

// How the byte test sends its frames and waits for their echo.
struct FramePlan {
  std::int32_t frameSize = 64;
  std::int64_t frames = 100;
  // Send frames for this long instead of a count (at least one frame goes out).
  std::optional<double> durationSeconds;
  PatternKind pattern = PatternKind::Random;
  std::uint32_t seed = 1;
  std::int32_t pauseMs = 0;
  // Frames sent and not yet back; 1 waits for each echo before the next frame.
  std::int32_t window = 1;
  // How long nothing may come back while sent bytes are outstanding.
  std::int32_t timeoutMs = 1000;
};

// How long a burn-in runs and how each cycle is spent.
struct BurnInPlan {
  // Cycles to run, and the whole run's time (--duration in a burn-in); it ends at the first
  // reached. At least one is given.
  std::optional<std::int64_t> cycles;
  std::optional<double> totalSeconds;
  double cycleSeconds = 10;
  // Percent of each cycle spent sending, 1 to 100.
  int dutyPercent = 50;
};

struct Options {
  Mode mode = Mode::Bytes;
  // The first port operand; the one port of a run on one port.
  std::string port;
  // Every port operand as given: names, and pairs written A:B.
  std::vector<std::string> ports;
  // --all: every port of the port map that is present now.
  bool allPorts = false;
  // --ports-from: a file of port operands, one a line.
  std::string portsFile;
  LineSettings line;
  FramePlan plan;
  // Whether --frames or --duration was given (a sweep sizes its runs by rate otherwise).
  bool amountGiven = false;
  // Receive and transmit queue sizes of the port, in bytes.
  std::int32_t queueSize = 64 * 1024;
  // Pin test: how long an input may take to follow an output.
  std::int32_t settleMs = 200;
  // Sweep: rates tested besides the standard ones.
  std::vector<std::int32_t> extraRates;
  // Format sweep: the formats of --formats=LIST (data bits, parity, stop bits; the rate and flow
  // of `line`); empty for every format.
  std::vector<LineSettings> formats;
  BurnInPlan burnIn;
  // --internal: the UART's own loop-back mode in place of a plug.
  bool internal = false;
  // --json: the JSON document on standard output in place of the text, or with a file name
  // (jsonFile) into that file beside the text.
  bool json = false;
  std::string jsonFile;
  // --junit: the JUnit XML report into this file.
  std::string junitFile;
  bool progress = true;

  // Whether the run tests a set of ports (several, a pair, --all or a file) rather than one port
  // with the one-port report.
  bool Rack() const;
};

// The options, or the one-line reason the command line is refused (exit status 3).
struct ParsedOptions {
  Options options;
  std::string error;
  bool Ok() const { return error.empty(); }
};

// Parses argv (argv[0] is the program). Never opens anything.
ParsedOptions ParseOptions(int argc, char* const argv[]);

// The --help text.
std::string UsageText();

// Names as the reports write them: "none", "odd", ...; "1", "1.5", "2"; "none", "hardware", ...
const char* ParityName(serial::TParityBits parity);
const char* StopBitsName(serial::TStopBits stopBits);
const char* FlowName(FlowKind flow);
const char* PatternName(PatternKind pattern);

}  // namespace app::check
