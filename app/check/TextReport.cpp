/*
 * Writes the plain-text reports of each test: a header with the port and line settings, rows of
 * counts, and PASS or FAIL from the result's own Passed(). The private helpers do the shared work:
 * Format wraps snprintf, Duration picks a unit, StopText words why a test ended, and WriteCounts
 * prints the frame, byte, error, timing and throughput lines that the byte test, the burn-in
 * totals and each direction of a pair share.
 */
#include "app/check/TextReport.h"

#include <cstdio>
#include <string_view>

namespace app::check {

namespace {

// Output past 255 characters is cut off by snprintf, which still ends the text with a terminator.
std::string Format(const char* format, auto... values) {
  char text[256];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

// Input is in microseconds: 850 gives "850.0 us", 12345 gives "12.35 ms", 2500000 gives "2.500 s".
std::string Duration(double microseconds) {
  if (microseconds < 1000) return Format("%.1f us", microseconds);
  if (microseconds < 1e6) return Format("%.2f ms", microseconds / 1000);
  return Format("%.3f s", microseconds / 1e6);
}

char ParityLetter(serial::TParityBits parity) {
  switch (parity) {
    case serial::prOdd: return 'O';
    case serial::prEven: return 'E';
    case serial::prMark: return 'M';
    case serial::prSpace: return 'S';
    // No parity and any value not listed print as N.
    default: return 'N';
  }
}

std::string StopText(const ByteTestResult& result) {
  switch (result.stop) {
    case Stop::Silent: return "nothing came back for three frames in a row";
    case Stop::WriteHeld:
      return Format("the port did not take %lld bytes within the write time-out (flow control held the line?)",
                    static_cast<long long>(result.unsentBytes));
    case Stop::PortFailed: return "the port failed: " + result.portFailure;
    case Stop::Interrupted: return "interrupted";
    // Stop::None has no text; callers print a stop line only when stop is not None.
    default: return "";
  }
}

// `timeLabel` names the timed span: a round trip, or one way across a pair.
void WriteCounts(std::ostream& out, const ByteTestResult& result, std::string_view indent,
                 std::string_view timeLabel = "round trip   ") {
  // Casts each count to long long so it matches %lld whatever type std::int64_t is.
  const auto n = [](std::int64_t value) { return static_cast<long long>(value); };
  out << indent
      << Format("frames       sent %lld, back whole %lld, lost %lld, corrupted %lld, late %lld\n",
                n(result.frames.sent), n(result.frames.received), n(result.frames.lost), n(result.frames.corrupted),
                n(result.frames.late));
  out << indent
      << Format("bytes        sent %lld, received %lld, lost %lld, corrupted %lld, extra %lld, late %lld\n",
                n(result.bytes.sent), n(result.bytes.received), n(result.bytes.lost), n(result.bytes.corrupted),
                n(result.bytes.extra), n(result.bytes.late));
  if (result.firstCorruption) {
    const Corruption& first = *result.firstCorruption;
    out << indent
        << Format("first change frame %lld, offset %d: sent 0x%02X, got 0x%02X\n", n(first.frame), first.offset,
                  first.expected, first.received);
  }
  out << indent << "line errors  ";
  if (result.LineErrorTotal() == 0) {
    out << "none\n";
  } else {
    bool first = true;
    // Walks the error kinds from ceFrame to ceTxFull as indexes into lineErrors, listing only
    // non-zero ones, comma-separated after the first.
    for (int error = serial::ceFrame; error <= serial::ceTxFull; ++error) {
      const std::int64_t count = result.lineErrors[static_cast<std::size_t>(error)];
      if (count == 0) continue;
      out << (first ? "" : ", ") << LineErrorName(static_cast<serial::TComError>(error)) << ' ' << count;
      first = false;
    }
    out << " (reports)\n";
  }
  // The timing line appears only when the result holds a summary.
  if (result.roundTripUs) {
    const LatencySummary& rtt = *result.roundTripUs;
    out << indent << timeLabel << "min " << Duration(rtt.min) << ", median " << Duration(rtt.median) << ", p99 "
        << Duration(rtt.p99) << ", max " << Duration(rtt.max) << '\n';
  }
  // The share guards against a line rate of zero by printing 0.0 %; 5000 B/s on an 11520 B/s line
  // prints 43.4 %.
  out << indent
      << Format("throughput   %.0f B/s, %.1f %% of the line's %.0f B/s (%.2f s)\n", result.bytesPerSecond,
                result.lineBytesPerSecond > 0 ? 100.0 * result.bytesPerSecond / result.lineBytesPerSecond : 0.0,
                result.lineBytesPerSecond, result.seconds);
  if (result.stop != Stop::None) out << indent << "stopped      " << StopText(result) << '\n';
}

void WritePinReadings(std::ostream& out, const std::vector<PinReading>& inputs) {
  for (const PinReading& reading : inputs) {
    std::string readings;
    // One digit per reading, in the order taken: four readings of off, on, off, on give "0101".
    for (const bool on : reading.readings) readings += on ? '1' : '0';
    std::string state = PinStateName(reading.state);
    // Only wired and crossed inputs name the line they follow.
    if (reading.state == PinState::Wired || reading.state == PinState::Crossed) {
      state += std::string(" to ") + reading.follows;
    }
    // An empty expected text prints as optional; otherwise the text is shown as what a full plug
    // gives.
    const std::string expected = *reading.expected != '\0' ? std::string(" (a full plug: ") + reading.expected + ")"
                                                           : std::string(" (optional)");
    out << Format("%-4s %-16s readings %s, %lld change events%s\n", reading.input, state.c_str(), readings.c_str(),
                  static_cast<long long>(reading.changeEvents), expected.c_str());
  }
}

}  // namespace

std::string CharacterFormat(const LineSettings& line) {
  return Format("%d%c%s, flow %s", line.dataBits, ParityLetter(line.parity), StopBitsName(line.stopBits),
                FlowName(line.flow));
}

std::string LineSummary(const LineSettings& line) { return std::to_string(line.rate) + " " + CharacterFormat(line); }

void WriteByteTestText(std::ostream& out, const Options& options, const ByteTestResult& result) {
  const FramePlan& plan = options.plan;
  out << options.port << "  " << LineSummary(options.line) << "; " << plan.frameSize << "-byte frames, pattern "
      << PatternName(plan.pattern);
  // The seed is shown only for the random pattern.
  if (plan.pattern == PatternKind::Random) out << " (seed " << plan.seed << ")";
  out << ", window " << plan.window << '\n';
  WriteCounts(out, result, "");
  // PASS or FAIL is the result's own verdict; nothing printed above changes it.
  out << (result.Passed() ? "PASS" : "FAIL") << '\n';
}

void WritePinTestText(std::ostream& out, const Options& options, const PinTestResult& result) {
  out << options.port << "  pins; RTS, DTR set to off/off, on/off, off/on, on/on\n";
  // Readings of lines the device cannot read are no readings at all.
  if (result.linesReadable) {
    WritePinReadings(out, result.inputs);
  } else {
    out << "lines        CTS, DSR, DCD and RI cannot be read on this device\n";
  }
  out << "data         " << (result.dataProbe.Passed() ? "loops back" : "does not loop back") << '\n';
  if (!result.portFailure.empty()) out << "port failed  " << result.portFailure << '\n';
  if (result.interrupted) out << "stopped      interrupted\n";
  static constexpr const char* kPlugTexts[] = {"full plug", "RX/TX only", "partial plug", "no loop-back",
                                               "not known: the lines cannot be read on this device"};
  // kPlugTexts is indexed by the plug's numeric value, so its order has to match the order of
  // those values; the last entry is for lines that cannot be read.
  out << "plug         " << kPlugTexts[static_cast<int>(result.plug)] << '\n';
  out << (result.Passed() ? "PASS" : "FAIL") << '\n';
}

void WriteSweepText(std::ostream& out, const Options& options, const SweepResult& result) {
  out << options.port << "  sweep; " << CharacterFormat(options.line) << '\n';
  for (const SweepStep& step : result.steps) {
    if (!step.refused.empty()) {
      // %8d right-aligns the rate in eight columns, so rows of different rates line up.
      out << Format("%8d  refused: %s\n", step.rate, step.refused.c_str());
      continue;
    }
    const ByteTestResult& run = step.result;
    // Frames show as received/sent, such as 98/100; the other counts are bytes, and line errors
    // are the total over all kinds.
    out << Format("%8d  %s  frames %lld/%lld, lost %lld, corrupted %lld, extra %lld, late %lld, line errors %lld",
                  step.rate, run.Passed() ? "pass" : "FAIL", static_cast<long long>(run.frames.received),
                  static_cast<long long>(run.frames.sent), static_cast<long long>(run.bytes.lost),
                  static_cast<long long>(run.bytes.corrupted), static_cast<long long>(run.bytes.extra),
                  static_cast<long long>(run.bytes.late), static_cast<long long>(run.LineErrorTotal()));
    if (run.stop != Stop::None) out << ", stopped: " << StopText(run);
    out << '\n';
  }
  if (!result.portFailure.empty()) out << "port failed  " << result.portFailure << '\n';
  if (result.interrupted) out << "stopped      interrupted\n";
  const auto highest = result.HighestPass();
  // HighestPass ignores refused rates; with no passing rate the line reads none.
  out << "highest rate that passed: " << (highest ? std::to_string(*highest) : std::string("none")) << '\n';
  // The sweep passes only when a rate passed and it was neither interrupted nor ended by a port
  // failure.
  out << (result.Passed() ? "PASS" : "FAIL") << '\n';
}

void WritePortListText(std::ostream& out, const std::vector<ListedPort>& ports) {
  if (ports.empty()) out << "no serial port is recorded or present\n";
  for (const ListedPort& port : ports) {
    // Recorded ports print their recorded line; others print the name marked as not recorded. An
    // empty list prints only the notice above.
    out << (port.present ? "present  " : "absent   ") << (port.recorded ? port.line : port.port + "  (not recorded)")
        << '\n';
  }
}

void WriteFormatSweepText(std::ostream& out, const Options& options, const FormatSweepResult& result) {
  out << options.port << "  formats at " << options.line.rate << " bps, flow " << FlowName(options.line.flow) << '\n';
  out << "format  verdict  frames    lost  corrupted  extra  line errors\n";
  std::size_t passed = 0;
  for (const FormatStep& step : result.steps) {
    const std::string name = FormatName(step.line);
    if (!step.refused.empty()) {
      out << Format("%-6s  skipped  %s\n", name.c_str(), step.refused.c_str());
      continue;
    }
    const ByteTestResult& run = step.result;
    // Counted here from the printed rows, skipping refused formats; Tested() comes from the result
    // itself.
    passed += run.Passed() ? 1 : 0;
    out << Format("%-6s  %-7s  %lld/%lld  %6lld  %9lld  %5lld  %11lld", name.c_str(), run.Passed() ? "pass" : "FAIL",
                  static_cast<long long>(run.frames.received), static_cast<long long>(run.frames.sent),
                  static_cast<long long>(run.bytes.lost), static_cast<long long>(run.bytes.corrupted),
                  static_cast<long long>(run.bytes.extra), static_cast<long long>(run.LineErrorTotal()));
    if (run.stop != Stop::None) out << "  stopped: " << StopText(run);
    out << '\n';
  }
  if (!result.portFailure.empty()) out << "port failed  " << result.portFailure << '\n';
  if (result.interrupted) out << "stopped      interrupted\n";
  out << "formats tested " << result.Tested() << " of " << result.steps.size() << ", passed " << passed << '\n';
  out << (result.Passed() ? "PASS" : "FAIL") << '\n';
}

void WriteBurnInText(std::ostream& out, const Options& options, const BurnInResult& result) {
  const BurnInPlan& plan = options.burnIn;
  // %g drops trailing zeros, so 30 s cycles print as "30" and 0.5 s ones as "0.5".
  out << options.port << "  burn-in " << LineSummary(options.line) << "; cycles of " << Format("%g", plan.cycleSeconds)
      << " s, " << plan.dutyPercent << " % sending, " << options.plan.frameSize << "-byte frames\n";
  for (const CycleResult& cycle : result.failures) {
    out << Format("cycle %-6lld ", static_cast<long long>(cycle.number)) << cycle.failure << '\n';
  }
  const auto n = [](std::int64_t value) { return static_cast<long long>(value); };
  // failures may hold fewer cycles than failed; the rest are counted in one line: 10 listed of 25
  // failed prints "and 15 more failed cycles".
  if (static_cast<std::int64_t>(result.failures.size()) < result.failed) {
    out << Format("and %lld more failed cycles\n",
                  n(result.failed - static_cast<std::int64_t>(result.failures.size())));
  }
  out << Format("cycles       %lld run, %lld failed", n(result.cyclesRun), n(result.failed));
  if (result.firstFailure) out << ", first failing cycle " << *result.firstFailure;
  out << '\n';
  out << "in all\n";
  // The totals over all cycles, with the timing line labelled as the worst cycle's.
  WriteCounts(out, result.totals, "  ", "worst cycle  ");
  // No plug value prints that the pins were not tested.
  if (result.plug) {
    static constexpr const char* kPlugTexts[] = {"full plug", "RX/TX only", "partial plug", "no loop-back",
                                                 "not known"};
    out << "plug         " << kPlugTexts[static_cast<int>(*result.plug)] << " (cycle 1)\n";
  } else {
    out << "pins         not tested: the device cannot read its modem lines\n";
  }
  if (!result.portFailure.empty()) out << "port failed  " << result.portFailure << '\n';
  if (result.interrupted) out << "stopped      interrupted\n";
  out << (result.Passed() ? "PASS" : "FAIL") << '\n';
}

void WritePairText(std::ostream& out, const Options& options, const std::string& first, const std::string& second,
                   const PairTestResult& result) {
  const FramePlan& plan = options.plan;
  out << first << ':' << second << "  " << LineSummary(options.line) << "; " << plan.frameSize
      << "-byte frames both ways at once, window " << plan.window << '\n';
  // Row way holds the sending then the receiving name: way 0 is first to second, way 1 second to
  // first, matching the indexes of directions and inputs.
  const std::string names[2][2] = {{first, second}, {second, first}};
  for (std::size_t way = 0; way < 2; ++way) {
    out << names[way][0] << " -> " << names[way][1] << "  " << (result.data.directions[way].Passed() ? "pass" : "FAIL")
        << '\n';
    WriteCounts(out, result.data.directions[way], "  ", "one way      ");
  }
  if (!result.lines.linesReadable) {
    out << "lines        CTS, DSR and DCD cannot be read on these devices\n";
  } else if (!result.lines.interrupted) {
    for (std::size_t way = 0; way < 2; ++way) {
      out << "lines        " << names[way][0] << " -> " << names[way][1] << ':';
      for (const PinReading& reading : result.lines.inputs[way]) {
        out << ' ' << reading.input << ' ' << PinStateName(reading.state);
        if (*reading.follows != '\0') out << " to " << reading.follows;
        // Compares addresses with the last reading so every reading but the last is followed by a
        // comma.
        out << (&reading == &result.lines.inputs[way].back() ? "" : ",");
      }
      out << '\n';
    }
  }
  // Only the line test's port failure is printed here; a data failure shows in its direction's
  // stop line.
  if (!result.lines.portFailure.empty()) out << "port failed  " << result.lines.portFailure << '\n';
  if (result.lines.interrupted) out << "stopped      interrupted\n";
  out << "wiring       " << WiringName(result.wiring) << '\n';
  out << (result.Passed() ? "PASS" : "FAIL") << '\n';
}

}  // namespace app::check
