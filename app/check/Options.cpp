/*
 * Turns the command line into Options with getopt_long: each option, long or short, maps to one
 * Key, is recorded in the order given, and is applied at once by Apply, whose value parsers throw
 * UsageError on anything out of range. After the scan, ParseOptions moves a burn-in's duration to
 * the whole run, gives listed formats the final rate and flow, and lets CheckTogether refuse
 * option combinations and options that mean nothing in the chosen mode. A UsageError anywhere
 * stops parsing and its text becomes ParsedOptions::error. The help text and the names used to
 * print settings follow.
 */
#include "app/check/Options.h"

#include "app/check/FormatSweep.h"
#include "app/check/Targets.h"

#include <getopt.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <set>
#include <string_view>

namespace app::check {

namespace {

// Also the upper bound of --cycles.
constexpr std::int64_t kMaxFrames = 1'000'000'000;
// One week: 604800 seconds, the bound of --duration and --cycle-time.
constexpr double kMaxDurationSeconds = 7 * 24 * 3600.0;
constexpr std::int32_t kMaxMilliseconds = 3'600'000;
constexpr std::int32_t kMaxWindow = 4096;
constexpr std::int32_t kMinQueue = 64;
// 16 << 20 is 16777216 bytes, also the most --frame-size accepts.
constexpr std::int32_t kMaxQueue = 16 << 20;
constexpr std::int32_t kMaxSettleMs = 60'000;

// Long options only; their values are the keys below.
enum Key : int {
  // Keys start at 1000 so none equals a short option letter, which getopt_long returns as the
  // character itself; LongKeyOf maps those letters onto these keys.
  kRate = 1000,
  kDataBits,
  kParity,
  kStopBits,
  kFlow,
  kFrameSize,
  kFrames,
  kDuration,
  kPattern,
  kSeed,
  kPause,
  kWindow,
  kTimeout,
  kQueue,
  kPins,
  kSettle,
  kSweep,
  kRates,
  kFormats,
  kCycles,
  kCycleTime,
  kDuty,
  kInternal,
  kList,
  kAll,
  kPortsFrom,
  kJson,
  kJunit,
  kNoProgress,
  kHelp,
  kVersion
};

// getopt_long needs the all-zero entry at the end. An optional argument, as for --formats and
// --json, is taken only when written with '=' (--json=FILE); a following word is left as an
// operand.
const option kLongOptions[] = {
    {"rate", required_argument, nullptr, kRate},
    {"data-bits", required_argument, nullptr, kDataBits},
    {"parity", required_argument, nullptr, kParity},
    {"stop-bits", required_argument, nullptr, kStopBits},
    {"flow", required_argument, nullptr, kFlow},
    {"frame-size", required_argument, nullptr, kFrameSize},
    {"frames", required_argument, nullptr, kFrames},
    {"duration", required_argument, nullptr, kDuration},
    {"pattern", required_argument, nullptr, kPattern},
    {"seed", required_argument, nullptr, kSeed},
    {"pause", required_argument, nullptr, kPause},
    {"window", required_argument, nullptr, kWindow},
    {"timeout", required_argument, nullptr, kTimeout},
    {"queue", required_argument, nullptr, kQueue},
    {"pins", no_argument, nullptr, kPins},
    {"settle", required_argument, nullptr, kSettle},
    {"sweep", no_argument, nullptr, kSweep},
    {"rates", required_argument, nullptr, kRates},
    {"formats", optional_argument, nullptr, kFormats},
    {"cycles", required_argument, nullptr, kCycles},
    {"cycle-time", required_argument, nullptr, kCycleTime},
    {"duty", required_argument, nullptr, kDuty},
    {"internal", no_argument, nullptr, kInternal},
    {"list", no_argument, nullptr, kList},
    {"all", no_argument, nullptr, kAll},
    {"ports-from", required_argument, nullptr, kPortsFrom},
    {"json", optional_argument, nullptr, kJson},
    {"junit", required_argument, nullptr, kJunit},
    {"no-progress", no_argument, nullptr, kNoProgress},
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

// Short forms of the most used options.
constexpr char kShortOptions[] = ":b:d:p:s:f:S:n:t:w:h";

// Any value without a letter case, a key already among them, is returned unchanged.
int LongKeyOf(int shortOption) {
  switch (shortOption) {
    case 'b': return kRate;
    case 'd': return kDataBits;
    case 'p': return kParity;
    case 's': return kStopBits;
    case 'f': return kFlow;
    case 'S': return kFrameSize;
    case 'n': return kFrames;
    case 't': return kDuration;
    case 'w': return kWindow;
    case 'h': return kHelp;
    default: return shortOption;
  }
}

// Used to name an option in messages, mostly by its long form; a key not in the table gives "?".
std::string NameOf(int key) {
  for (const option& entry : kLongOptions) {
    if (entry.name != nullptr && entry.val == key) return std::string("--") + entry.name;
  }
  return "?";
}

// Thrown inside the parser for a refused command line; caught in ParseOptions.
struct UsageError {
  std::string text;
};

template <class Int>
Int ParseInteger(int key, std::string_view text, Int low, Int high) {
  Int value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    throw UsageError{NameOf(key) + ": '" + std::string(text) + "' is not a number in " + std::to_string(low) + ".." +
                     std::to_string(high)};
  }
  return value;
}

// Accepts fractions such as "0.5"; refuses "nan", "inf", zero, negatives and anything over a week.
double ParseSeconds(int key, std::string_view text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value <= 0 ||
      value > kMaxDurationSeconds) {
    throw UsageError{NameOf(key) + ": '" + std::string(text) + "' is not a number of seconds above 0 and up to " +
                     std::to_string(static_cast<long>(kMaxDurationSeconds))};
  }
  return value;
}

template <class Value, std::size_t N>
Value ParseName(int key, std::string_view text, const std::pair<std::string_view, Value> (&names)[N]) {
  for (const auto& [name, value] : names) {
    if (name == text) return value;
  }
  std::string choices;
  for (const auto& [name, value] : names) choices += (choices.empty() ? "" : ", ") + std::string(name);
  throw UsageError{NameOf(key) + ": '" + std::string(text) + "' is not one of " + choices};
}

// Each comma-separated name is parsed against `line` as it stands when --formats is read;
// ParseOptions later overwrites each format's rate and flow with the final ones.
std::vector<LineSettings> ParseFormats(std::string_view text, const LineSettings& line) {
  std::vector<LineSettings> formats;
  while (true) {
    const std::size_t comma = text.find(',');
    const std::string_view name = text.substr(0, comma);
    const std::optional<LineSettings> format = ParseFormat(name, line);
    if (!format) {
      throw UsageError{"--formats: '" + std::string(name) +
                       "' is not a format such as 8N1, 7E2 or 5N1.5 (data bits 5-8; parity N, O, E, M or S; "
                       "stop bits 1, 2, or 1.5 with 5 data bits)"};
    }
    formats.push_back(*format);
    if (comma == std::string_view::npos) return formats;
    text.remove_prefix(comma + 1);
  }
}

// An empty item, as in "9600,,19200" or a trailing comma, is refused by ParseInteger because its
// text is empty.
std::vector<std::int32_t> ParseRates(std::string_view text) {
  std::vector<std::int32_t> rates;
  while (true) {
    const std::size_t comma = text.find(',');
    rates.push_back(
        ParseInteger<std::int32_t>(kRates, text.substr(0, comma), 1, std::numeric_limits<std::int32_t>::max()));
    if (comma == std::string_view::npos) return rates;
    text.remove_prefix(comma + 1);
  }
}

// A repeated option keeps its last value, except --rates, whose lists are appended; mode options
// overwrite the mode, and CheckTogether refuses two different ones.
void Apply(Options& options, int key, std::string_view value) {
  constexpr std::pair<std::string_view, serial::TParityBits> kParities[] = {{"none", serial::prNone},
                                                                            {"odd", serial::prOdd},
                                                                            {"even", serial::prEven},
                                                                            {"mark", serial::prMark},
                                                                            {"space", serial::prSpace}};
  constexpr std::pair<std::string_view, serial::TStopBits> kStopBitNames[] = {
      {"1", serial::sbOneStopBit}, {"1.5", serial::sbOne5StopBits}, {"2", serial::sbTwoStopBits}};
  constexpr std::pair<std::string_view, FlowKind> kFlows[] = {{"none", FlowKind::None},
                                                              {"hardware", FlowKind::Hardware},
                                                              {"rtscts", FlowKind::Hardware},
                                                              {"software", FlowKind::Software},
                                                              {"xonxoff", FlowKind::Software}};
  constexpr std::pair<std::string_view, PatternKind> kPatterns[] = {
      {"text", PatternKind::Text}, {"counting", PatternKind::Counting}, {"random", PatternKind::Random}};
  constexpr auto kMaxInt = std::numeric_limits<std::int32_t>::max();

  switch (key) {
    case kRate: options.line.rate = ParseInteger<std::int32_t>(key, value, 1, kMaxInt); break;
    case kDataBits: options.line.dataBits = ParseInteger<int>(key, value, 5, 8); break;
    case kParity: options.line.parity = ParseName(key, value, kParities); break;
    case kStopBits: options.line.stopBits = ParseName(key, value, kStopBitNames); break;
    case kFlow: options.line.flow = ParseName(key, value, kFlows); break;
    case kFrameSize: options.plan.frameSize = ParseInteger<std::int32_t>(key, value, 1, kMaxQueue); break;
    // amountGiven records that the user chose the length of the test rather than leaving it to the
    // mode's default.
    case kFrames:
      options.plan.frames = ParseInteger<std::int64_t>(key, value, 1, kMaxFrames);
      options.amountGiven = true;
      break;
    case kDuration:
      options.plan.durationSeconds = ParseSeconds(key, value);
      options.amountGiven = true;
      break;
    case kPattern: options.plan.pattern = ParseName(key, value, kPatterns); break;
    case kSeed:
      options.plan.seed = ParseInteger<std::uint32_t>(key, value, 0, std::numeric_limits<std::uint32_t>::max());
      break;
    case kPause: options.plan.pauseMs = ParseInteger<std::int32_t>(key, value, 0, kMaxMilliseconds); break;
    case kWindow: options.plan.window = ParseInteger<std::int32_t>(key, value, 1, kMaxWindow); break;
    case kTimeout: options.plan.timeoutMs = ParseInteger<std::int32_t>(key, value, 1, kMaxMilliseconds); break;
    case kQueue: options.queueSize = ParseInteger<std::int32_t>(key, value, kMinQueue, kMaxQueue); break;
    case kSettle: options.settleMs = ParseInteger<std::int32_t>(key, value, 1, kMaxSettleMs); break;
    case kRates: {
      const std::vector<std::int32_t> rates = ParseRates(value);
      options.extraRates.insert(options.extraRates.end(), rates.begin(), rates.end());
      break;
    }
    case kPins: options.mode = Mode::Pins; break;
    case kSweep: options.mode = Mode::Sweep; break;
    case kFormats:
      options.mode = Mode::Formats;
      // optarg is checked rather than value because --formats with no list and a list parse
      // differently: without one, options.formats stays as it was.
      if (optarg != nullptr) options.formats = ParseFormats(value, options.line);
      break;
    case kCycles:
      options.mode = Mode::BurnIn;
      options.burnIn.cycles = ParseInteger<std::int64_t>(key, value, 1, kMaxFrames);
      break;
    case kCycleTime:
      options.mode = Mode::BurnIn;
      options.burnIn.cycleSeconds = ParseSeconds(key, value);
      break;
    case kDuty:
      options.mode = Mode::BurnIn;
      options.burnIn.dutyPercent = ParseInteger<int>(key, value, 1, 100);
      break;
    case kInternal: options.internal = true; break;
    case kList: options.mode = Mode::List; break;
    case kAll: options.allPorts = true; break;
    case kPortsFrom:
      if (value.empty()) throw UsageError{"--ports-from: the file name is empty"};
      options.portsFile = value;
      break;
    case kJson:
      // Bare --json sends the document to standard output; --json=FILE writes a file instead, and
      // "--json=" with nothing after it is refused.
      if (optarg == nullptr) {
        options.json = true;
      } else if (value.empty()) {
        throw UsageError{"--json=: the file name is empty"};
      } else {
        options.jsonFile = value;
      }
      break;
    case kJunit:
      if (value.empty()) throw UsageError{"--junit: the file name is empty"};
      options.junitFile = value;
      break;
    case kNoProgress: options.progress = false; break;
    case kHelp: options.mode = Mode::Help; break;
    case kVersion: options.mode = Mode::Version; break;
    default: break;
  }
}

// The options that mean something in each mode.
bool AppliesTo(int key, Mode mode) {
  static const std::set<int> kLine = {kRate, kDataBits, kParity, kStopBits, kFlow, kQueue};
  static const std::set<int> kFrame = {kFrameSize, kFrames, kDuration, kPattern, kSeed, kPause, kWindow, kTimeout};
  // Output, help, version and the mode-choosing options apply everywhere here; conflicts between
  // modes are CheckTogether's count check, not this one.
  if (key == kJson || key == kNoProgress || key == kHelp || key == kVersion) return true;
  if (key == kJunit) return mode != Mode::List;
  if (key == kInternal) return mode == Mode::Bytes || mode == Mode::Sweep || mode == Mode::Formats;
  if (key == kPins || key == kSweep || key == kFormats || key == kList) return true;
  if (key == kCycles || key == kCycleTime || key == kDuty) return true;
  // --all and --ports-from apply to every mode but --list, which reaches the switch and returns
  // false.
  if ((key == kAll || key == kPortsFrom) && mode != Mode::List) return true;
  switch (mode) {
    case Mode::Bytes: return kLine.contains(key) || kFrame.contains(key);
    case Mode::Pins: return kLine.contains(key) || key == kSettle || key == kTimeout;
    // The sweep chooses its own rates, so --rate is refused; the format sweep chooses data bits,
    // parity and stop bits; the burn-in refuses --flow and --frames.
    case Mode::Sweep: return (kLine.contains(key) && key != kRate) || kFrame.contains(key) || key == kRates;
    case Mode::BurnIn:
      return (kLine.contains(key) && key != kFlow) || (kFrame.contains(key) && key != kFrames) || key == kSettle;
    case Mode::Formats:
      return (kLine.contains(key) && key != kDataBits && key != kParity && key != kStopBits) || kFrame.contains(key);
    default: return false;
  }
}

// Names the mode in "has no meaning for" messages; the byte test and any mode without a case share
// the default.
const char* ModeOption(Mode mode) {
  switch (mode) {
    case Mode::Pins: return "--pins";
    case Mode::Sweep: return "--sweep";
    case Mode::Formats: return "--formats";
    case Mode::BurnIn: return "the burn-in (--cycles, --cycle-time, --duty)";
    case Mode::List: return "--list";
    default: return "the byte test";
  }
}

void CheckTogether(const Options& options, const std::vector<int>& given, const std::vector<std::string>& operands) {
  // Checks run in this order and the first failure is the message the user sees.
  const auto count = [&](int key) { return std::count(given.begin(), given.end(), key); };
  // The three burn-in options together count as one mode in the check below.
  const bool burnIn = count(kCycles) + count(kCycleTime) + count(kDuty) > 0;
  if (count(kPins) + count(kSweep) + count(kFormats) + count(kList) + (burnIn ? 1 : 0) > 1) {
    throw UsageError{
        "--pins, --sweep, --formats, --list and the burn-in each make a run of their own; give one of them"};
  }
  // --cycle-time or --duty alone is refused: a burn-in ends only by a cycle count or a total
  // duration.
  if (burnIn && count(kCycles) == 0 && count(kDuration) == 0) {
    throw UsageError{"the burn-in needs its length: --cycles N or --duration SECONDS"};
  }
  if (count(kFrames) > 0 && count(kDuration) > 0) throw UsageError{"--frames and --duration exclude each other"};
  if (options.internal && std::any_of(operands.begin(), operands.end(), IsPair)) {
    throw UsageError{"--internal tests each port on its own: it takes no pair"};
  }
  // Pairs read the handshake lines across their cable too (a file's pairs are known later).
  const bool mayPair = !options.portsFile.empty() || std::any_of(operands.begin(), operands.end(), IsPair);
  for (const int key : given) {
    // In byte mode --settle is allowed once a pair may be tested, since a pair reads its handshake
    // lines too.
    if (key == kSettle && options.mode == Mode::Bytes && mayPair) continue;
    if (!AppliesTo(key, options.mode))
      throw UsageError{NameOf(key) + " has no meaning for " + ModeOption(options.mode)};
  }
  // --list returns here, before any check on ports or the frame plan.
  if (options.mode == Mode::List) {
    if (!operands.empty()) throw UsageError{"--list takes no port"};
    return;
  }
  if (operands.empty() && !options.allPorts && options.portsFile.empty()) {
    throw UsageError{"no port given (a COM name such as COM1, a path, or a virtual: name)"};
  }
  if (options.allPorts && !operands.empty()) throw UsageError{"--all takes no port: '" + operands[0] + "' too"};
  for (const std::string& operand : operands) {
    if (operand.empty()) throw UsageError{"a port name is empty"};
  }
  const FramePlan& plan = options.plan;
  if (plan.frameSize > options.queueSize) {
    throw UsageError{"--frame-size: " + std::to_string(plan.frameSize) + " bytes do not fit the receive queue of " +
                     std::to_string(options.queueSize) + " bytes (--queue)"};
  }
  // Widened to 64 bits because 16777216 bytes times a window of 4096 overflows 32 bits. With a
  // queue of 65536 and frames of 64 bytes, a window of 1024 fits exactly and 1025 is refused.
  if (static_cast<std::int64_t>(plan.frameSize) * plan.window > options.queueSize) {
    throw UsageError{"--window: " + std::to_string(plan.window) + " frames of " + std::to_string(plan.frameSize) +
                     " bytes in flight do not fit the receive queue of " + std::to_string(options.queueSize) +
                     " bytes (--queue)"};
  }
}

}  // namespace

ParsedOptions ParseOptions(int argc, char* const argv[]) {
  ParsedOptions parsed;
  std::vector<int> given;
  std::vector<std::string> operands;
  // getopt keeps its state in globals: 0 starts a fresh scan (and permutation) of this argv.
  optind = 0;
  // Silences getopt's own messages; the leading ':' of kShortOptions makes a missing value return
  // ':' instead of '?', so the two errors below get their own texts.
  opterr = 0;
  try {
    for (;;) {
      int index = -1;
      const int got = ::getopt_long(argc, argv, kShortOptions, kLongOptions, &index);
      if (got == -1) break;
      if (got == '?') {
        // optopt is set for an unknown short option; for an unknown long one it is 0, and the word
        // as typed is the argument just scanned.
        const std::string what = optopt != 0 ? std::string("-") + static_cast<char>(optopt) : argv[optind - 1];
        throw UsageError{"unknown option '" + what + "' (see --help)"};
      }
      if (got == ':') {
        // For a long option lacking its value optopt holds its key, at 1000 or above, so NameOf
        // gives its long name; a short letter is shown as "-b".
        const std::string what =
            optopt != 0 && optopt < 256 ? std::string("-") + static_cast<char>(optopt) : NameOf(optopt);
        throw UsageError{what + " needs a value"};
      }
      const int key = LongKeyOf(got);
      given.push_back(key);
      // Options without a value are applied with an empty view.
      Apply(parsed.options, key, optarg != nullptr ? std::string_view(optarg) : std::string_view());
    }
    // getopt_long permutes argv so that all operands end up after optind, wherever they were
    // written.
    for (int i = optind; i < argc; ++i) operands.emplace_back(argv[i]);
    // In a burn-in, --duration is the whole run's time; each data phase has its own.
    if (parsed.options.mode == Mode::BurnIn) {
      // Moved out of the plan so each data phase does not run for the whole burn-in's length.
      parsed.options.burnIn.totalSeconds = parsed.options.plan.durationSeconds;
      parsed.options.plan.durationSeconds.reset();
    }
    // The formats of a list take the rate and flow given anywhere on the line.
    for (LineSettings& format : parsed.options.formats) {
      format.rate = parsed.options.line.rate;
      format.flow = parsed.options.line.flow;
    }
    // Help and version skip every check, so --help with otherwise wrong options still prints the
    // help.
    if (parsed.options.mode == Mode::Help || parsed.options.mode == Mode::Version) return parsed;
    CheckTogether(parsed.options, given, operands);
    // port is the first operand; ports keeps all of them for a run on several ports.
    if (!operands.empty()) parsed.options.port = operands[0];
    parsed.options.ports = operands;
  } catch (const UsageError& error) {
    parsed.error = error.text;
  }
  return parsed;
}

// A single operand of the form FIRST:SECOND also makes a rack run, since a pair is tested as one
// row of a summary.
bool Options::Rack() const { return ports.size() > 1 || allPorts || !portsFile.empty() || IsPair(port); }

std::string UsageText() {
  // The ranges shown must match the parsers above: 64..16777216 for --queue is
  // kMinQueue..kMaxQueue, and 1..1000000000 for --frames is kMaxFrames.
  return R"(Usage: vantiro-check PORT [options]      loop-back byte test (the default)
       vantiro-check PORT PORT... [options]    several ports at once, one summary table
       vantiro-check --all [options]           every present port of the port map
       vantiro-check --ports-from=FILE         the ports named in FILE
       vantiro-check PORT:PORT [options]       two ports joined by a (null-modem) cable
       vantiro-check PORT --pins [options]     handshake lines through a full loop-back plug
       vantiro-check PORT --sweep [options]    byte test at every standard rate
       vantiro-check PORT --formats [options]  byte test at every character format
       vantiro-check PORT --cycles=N [options] burn-in: cycles of data and pins
       vantiro-check --list                    registered ports, and which are present

PORT is a COM name from the port map (COM1), a tty path (/dev/ttyUSB0), or a virtual port
(virtual:loopback). The far end of the line must send every byte back (a loop-back plug, or a
device that echoes).

Without a plug:
      --internal            the UART's own loop-back mode (TIOCM_LOOP) in place of a plug, for
                            the byte test, --sweep and --formats: this tests the UART, not the
                            cable or the connector. A port whose driver has no loop mode (a
                            pty, the virtual UART, a converter, a driver that does not report
                            the loop bit set) fails with status 2 and says so

Many ports:
      --all                 every port of the port map that is present now
      --ports-from=FILE     port names from FILE, one a line; blank lines and lines that begin
                            with # are skipped
                            Each port is tested at once beside the others, with its own counts
                            and verdict; a port that cannot be opened fails in its own row
                            (status 2) and the others run. One summary table ends the run, and
                            the exit status is the worst port's. On a terminal a live table
                            shows each port while the run goes on; otherwise a line is written
                            as each port ends.

Pairs:
  FIRST:SECOND              two ports joined by a cable, tested as one row: each sends its own
                            frames to the other, both ways at once; then each sets RTS and DTR
                            while the other reads CTS, DSR and DCD (--settle applies). Wiring:
                            null-modem (CTS from RTS, DSR from DTR, both ways), straight
                            (nothing crosses: output meets output, or no cable), partial, or
                            unknown (the lines cannot be read, as on a pty). A pair passes when
                            data passes both ways and the wiring is null-modem or unknown.

Line:
  -b, --rate=BPS            bits per second (default 115200)
  -d, --data-bits=5..8      data bits (default 8)
  -p, --parity=P            none, odd, even, mark or space (default none)
  -s, --stop-bits=S         1, 1.5 or 2 (default 1)
  -f, --flow=F              none, hardware (RTS/CTS) or software (XON/XOFF) (default none)
      --queue=BYTES         receive and transmit queue of the port, 64..16777216 (default 65536)

Byte test (also each rate of --sweep):
  -S, --frame-size=BYTES    bytes per frame, at most the queue (default 64)
  -n, --frames=N            frames to send, 1..1000000000 (default 100)
  -t, --duration=SECONDS    send frames for this long instead of a count
      --pattern=P           text (the tester's "Tekst Testowy" and CR LF), counting (0, 1, 2 ...)
                            or random (default random); bytes are cut to the data bits, and
                            with software flow XON and XOFF never appear in counting or random
      --seed=N              seed of the random pattern (default 1)
      --pause=MS            pause between frames (default 0)
  -w, --window=N            frames in flight: 1 waits for each echo before the next frame
                            (default 1); window x frame size must fit the queue
      --timeout=MS          how long nothing may come back while bytes are outstanding before
                            they count as lost (default 1000); three frames in a row of which
                            nothing came back end the run

Pin test:
      --pins                toggles RTS and DTR and reads CTS, DSR, DCD and RI back
      --settle=MS           how long an input may take to follow (default 200)

Sweep:
      --sweep               300, 600, 1200, 2400, 4800, 9600, 14400, 19200, 38400, 57600,
                            115200, 230400, 460800 and 921600 bps; without --frames or
                            --duration each rate sends about half a second of frames
      --rates=LIST          further rates, comma separated

Format sweep:
      --formats[=LIST]      the byte test at the rate given at each character format: data
                            bits 8, 7, 6, 5 x parity none, odd, even, mark, space x stop bits
                            1 and 2 (1.5 with 5 data bits), or the formats of LIST, comma
                            separated (8N1,7E1,5N1.5); bytes fit the data bits. A format the
                            device refuses, or that its driver does not apply (a pty keeps 8N),
                            is noted and skipped. Passes when every format tested passed.
                            Without --frames or --duration each sends about half a second.

Burn-in:
      --cycles=N            run N cycles, each a data phase and a pin phase
      --cycle-time=SECONDS  the length of a cycle (default 10)
      --duty=PERCENT        the share of each cycle spent sending, 1..100 (default 50); the pin
                            test follows where the device reads its modem lines, then the line
                            rests until the cycle is over
                            With --cycles, --duty or --cycle-time the run is a burn-in, and
                            -t/--duration is the whole run's time (it ends at the first of
                            --cycles and --duration). A cycle fails when its data fails or an
                            input of the plug reads otherwise than in the first cycle. Ctrl-C
                            ends the run with the report of every cycle so far.

Output:
      --json                one JSON document on standard output in place of the text
                            (docs/vantiro-check-json.md)
      --json=FILE           the JSON document into FILE, the text on standard output
      --junit=FILE          a JUnit XML report into FILE: a test suite per port, a test case
                            per phase (the byte test, each rate or format, the burn-in and
                            each failed cycle, each way of a pair and its wiring), the failure
                            in a technician's words
                            Report files are written whole or not at all (a new file renamed
                            over the old); a file that cannot be written is refused before any
                            port is opened
      --no-progress         no progress line on a terminal
  -h, --help                this text
      --version             the version

Exit status: 0 pass, 1 fail, 2 the port could not be opened or configured, 3 bad usage.
)";
}

const char* ParityName(serial::TParityBits parity) {
  // prNone and any value without a case print as "none"; each name printed is one Apply accepts
  // for --parity.
  switch (parity) {
    case serial::prOdd: return "odd";
    case serial::prEven: return "even";
    case serial::prMark: return "mark";
    case serial::prSpace: return "space";
    default: return "none";
  }
}

const char* StopBitsName(serial::TStopBits stopBits) {
  // Only 1.5 and 2 have names of their own; anything else prints as "1".
  switch (stopBits) {
    case serial::sbOne5StopBits: return "1.5";
    case serial::sbTwoStopBits: return "2";
    default: return "1";
  }
}

const char* FlowName(FlowKind flow) {
  // Prints the canonical names, not the rtscts and xonxoff aliases, so a printed flow parses back
  // to the same kind.
  switch (flow) {
    case FlowKind::Hardware: return "hardware";
    case FlowKind::Software: return "software";
    default: return "none";
  }
}

const char* PatternName(PatternKind pattern) {
  // Unlisted values print as "random".
  switch (pattern) {
    case PatternKind::Text: return "text";
    case PatternKind::Counting: return "counting";
    default: return "random";
  }
}

}  // namespace app::check
