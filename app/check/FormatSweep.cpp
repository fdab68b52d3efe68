/*
 * These are the data/parity/stop formats of the line and the sweep over them. FormatName and
 * ParseFormat convert between a format and names such as 8E1, and AllFormats lists every
 * combination. RunFormatSweep reconfigures the open port for each format in turn. Where a TtyProbe
 * is given, it reads back what the driver applied and refuses a format that was silently changed.
 * It then runs one byte test step per format until a step ends the sweep. Tested counts only the
 * formats the port took, and Passed needs at least one of them with every tested step passed.
 */
#include "app/check/FormatSweep.h"

#include "app/check/CheckPort.h"
#include "app/check/Sweep.h"
#include "serial/platform/devices/TermiosDevice.h"

namespace app::check {

namespace {

namespace sp = serial::platform;

// Each parity has the letter used in a format name. FormatName and ParseFormat both look it up
// here.
constexpr std::pair<char, serial::TParityBits> kParityLetters[] = {
    {'N', serial::prNone}, {'O', serial::prOdd}, {'E', serial::prEven}, {'M', serial::prMark}, {'S', serial::prSpace}};

// The DCB's codes for a format, as TtyProbe reads them back.
struct Codes {
  sp::BYTE byteSize, parity, stopBits;
  bool operator==(const Codes&) const = default;
};

Codes CodesOf(const LineSettings& line) {
  const sp::BYTE stop = line.stopBits == serial::sbOneStopBit     ? sp::ONESTOPBIT
                        : line.stopBits == serial::sbOne5StopBits ? sp::ONE5STOPBITS
                                                                  : sp::TWOSTOPBITS;
  // The parity enum's value is used directly as the parity code, and the data bits as the byte
  // size.
  return {static_cast<sp::BYTE>(line.dataBits), static_cast<sp::BYTE>(line.parity), stop};
}

// Rate and flow are kept from `line`, so the result names the applied format alongside the
// requested settings.
LineSettings FromCodes(const Codes& codes, LineSettings line) {
  line.dataBits = codes.byteSize;
  line.parity = static_cast<serial::TParityBits>(codes.parity);
  line.stopBits = codes.stopBits == sp::ONESTOPBIT     ? serial::sbOneStopBit
                  : codes.stopBits == sp::ONE5STOPBITS ? serial::sbOne5StopBits
                                                       : serial::sbTwoStopBits;
  return line;
}

}  // namespace

std::string FormatName(const LineSettings& line) {
  char letter = 'N';
  for (const auto& [name, parity] : kParityLetters) {
    // A parity missing from the table keeps the letter 'N'.
    if (parity == line.parity) letter = name;
  }
  return std::to_string(line.dataBits) + letter + StopBitsName(line.stopBits);
}

std::optional<LineSettings> ParseFormat(std::string_view name, LineSettings line) {
  // A name needs at least three characters, starting with a data-bit digit from 5 to 8.
  if (name.size() < 3 || name[0] < '5' || name[0] > '8') return std::nullopt;
  line.dataBits = name[0] - '0';
  bool known = false;
  for (const auto& [letter, parity] : kParityLetters) {
    // A lower-case letter is shifted to upper case before comparing, so 'e' matches 'E'.
    if (letter == name[1] || letter == name[1] - 'a' + 'A') {
      line.parity = parity;
      known = true;
    }
  }
  const std::string_view stop = name.substr(2);
  if (!known) return std::nullopt;
  // 1.5 stop bits are accepted only with 5 data bits, and 2 only with 6 to 8. So "8e1" parses,
  // while "5N2" and "8N1.5" are refused.
  if (stop == "1") {
    line.stopBits = serial::sbOneStopBit;
  } else if (stop == "1.5" && line.dataBits == 5) {
    line.stopBits = serial::sbOne5StopBits;
  } else if (stop == "2" && line.dataBits > 5) {
    line.stopBits = serial::sbTwoStopBits;
  } else {
    return std::nullopt;
  }
  return line;
}

std::vector<LineSettings> AllFormats(const LineSettings& line) {
  std::vector<LineSettings> formats;
  // The list holds 4 data sizes × 5 parities × 2 stop settings = 40 formats, from 8 bits down.
  // Five-bit formats take 1.5 stop bits in place of 2.
  for (int dataBits = 8; dataBits >= 5; --dataBits) {
    for (const auto& [letter, parity] : kParityLetters) {
      for (const serial::TStopBits stop :
           {serial::sbOneStopBit, dataBits == 5 ? serial::sbOne5StopBits : serial::sbTwoStopBits}) {
        LineSettings format = line;
        format.dataBits = dataBits;
        format.parity = parity;
        format.stopBits = stop;
        formats.push_back(format);
      }
    }
  }
  return formats;
}

std::size_t FormatSweepResult::Tested() const {
  std::size_t tested = 0;
  // A step the port refused was never run, so it is not counted as tested.
  for (const FormatStep& step : steps) tested += step.refused.empty() ? 1 : 0;
  return tested;
}

bool FormatSweepResult::Passed() const {
  // The sweep fails when nothing was tested, when it was interrupted, when the port failed, or
  // when any tested step failed. Refused steps are skipped.
  if (Tested() == 0 || interrupted || !portFailure.empty()) return false;
  for (const FormatStep& step : steps) {
    if (step.refused.empty() && !step.result.Passed()) return false;
  }
  return true;
}

FormatSweepResult RunFormatSweep(serial::TComPort& port, const Options& options,
                                 const serial::platform::TtyProbe* probe, serial::platform::HANDLE stop,
                                 const std::function<void(const std::string&, const ByteTestProgress&)>& progress) {
  FormatSweepResult sweep;
  const std::vector<LineSettings> formats = options.formats.empty() ? AllFormats(options.line) : options.formats;
  for (const LineSettings& line : formats) {
    FormatStep step;
    step.line = line;
    // A refusal is recorded as the step's result, and the sweep goes on to the next format.
    step.refused = Reconfigure(port, line, options.queueSize, options.plan.timeoutMs);
    if (!step.refused.empty()) {
      sweep.steps.push_back(std::move(step));
      continue;
    }
    Codes applied{};
    // When there is no probe, or the probe cannot read back, the format is taken as applied.
    if (probe != nullptr && probe->AppliedFormat(applied.byteSize, applied.parity, applied.stopBits) &&
        !(applied == CodesOf(line))) {
      step.refused = "the driver applied " + FormatName(FromCodes(applied, line)) + " instead";
      sweep.steps.push_back(std::move(step));
      continue;
    }
    ByteTestProgressSink sink;
    const std::string name = FormatName(line);
    // The sink adds the format name to each progress report. It holds `name` by reference, which
    // is valid because the sink lives only as long as this step.
    if (progress) sink = [&](const ByteTestProgress& state) { progress(name, state); };
    std::optional<ByteTestResult> result =
        RunSweepStep(port, PlanForRate(options, line.rate), line, options.queueSize, stop, sink, sweep.portFailure);
    // An empty result ends the sweep without recording this format's step.
    if (!result) break;
    step.result = std::move(*result);
    sweep.steps.push_back(std::move(step));
    // EndsSweep decides from the step's result whether the remaining formats are skipped. The
    // sweep's interrupted flag and port failure are passed along with it.
    if (EndsSweep(sweep.steps.back().result, sweep.interrupted, sweep.portFailure)) break;
  }
  return sweep;
}

}  // namespace app::check
