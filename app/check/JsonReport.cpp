/*
 * Builds each run's JSON report as an nlohmann ordered_json document, so keys come out in the
 * order they are set. Each builder below starts from Head (schema, mode, port, verdict, exit
 * code), adds line settings, plan and results through LineJson, PlanJson and ResultJson, and ends
 * with Text, which renders two-space indented text with a trailing newline. A value that is absent
 * is written as JSON null rather than left out, so a key keeps its place whether or not it has a
 * value.
 */
#include "app/check/JsonReport.h"

#include <nlohmann/json.hpp>

namespace app::check {

namespace {

using nlohmann::ordered_json;

// Any mode without a case here, the byte test among them, is named "bytes".
const char* ModeName(Mode mode) {
  switch (mode) {
    case Mode::Pins: return "pins";
    case Mode::Sweep: return "sweep";
    case Mode::List: return "list";
    default: return "bytes";
  }
}

// The verdict set here is only "pass" or "fail"; ErrorDocument later assigns "error" to the same
// key, and ordered_json keeps a reassigned key where it was, so "verdict" stays fourth.
ordered_json Head(const Options& options, bool passed, int exitCode) {
  ordered_json document;
  document["schema"] = kJsonSchema;
  document["mode"] = ModeName(options.mode);
  document["port"] = options.port;
  document["verdict"] = passed ? "pass" : "fail";
  document["exit_code"] = exitCode;
  return document;
}

// withRate is false only for the sweep document, where each step carries its own rate and a single
// line rate would mislead.
ordered_json LineJson(const LineSettings& line, bool withRate) {
  ordered_json json;
  if (withRate) json["rate"] = line.rate;
  json["data_bits"] = line.dataBits;
  json["parity"] = ParityName(line.parity);
  json["stop_bits"] = StopBitsName(line.stopBits);
  json["flow"] = FlowName(line.flow);
  return json;
}

ordered_json PlanJson(const FramePlan& plan) {
  ordered_json json;
  json["frame_size"] = plan.frameSize;
  // Frames and duration exclude each other: with durationSeconds set to 2.5, "frames" is null and
  // "duration_s" is 2.5; without it, "frames" holds the count and "duration_s" is null.
  json["frames"] = plan.durationSeconds ? ordered_json() : ordered_json(plan.frames);
  json["duration_s"] = plan.durationSeconds ? ordered_json(*plan.durationSeconds) : ordered_json();
  json["pattern"] = PatternName(plan.pattern);
  json["seed"] = plan.seed;
  json["pause_ms"] = plan.pauseMs;
  json["window"] = plan.window;
  json["timeout_ms"] = plan.timeoutMs;
  return json;
}

ordered_json ResultJson(const ByteTestResult& result) {
  ordered_json json;
  // Computed from the result through Passed(), not stored, so the document cannot disagree with
  // the verdict the rest of the run uses.
  json["passed"] = result.Passed();
  json["frames"] = {{"sent", result.frames.sent},
                    {"received", result.frames.received},
                    {"lost", result.frames.lost},
                    {"corrupted", result.frames.corrupted},
                    {"late", result.frames.late}};
  json["bytes"] = {{"sent", result.bytes.sent},   {"received", result.bytes.received},
                   {"lost", result.bytes.lost},   {"corrupted", result.bytes.corrupted},
                   {"extra", result.bytes.extra}, {"late", result.bytes.late},
                   {"unsent", result.unsentBytes}};
  if (result.firstCorruption) {
    // The key "sent" takes the corruption's expected byte, the byte that went out.
    json["first_corruption"] = {{"frame", result.firstCorruption->frame},
                                {"offset", result.firstCorruption->offset},
                                {"sent", result.firstCorruption->expected},
                                {"received", result.firstCorruption->received}};
  } else {
    json["first_corruption"] = nullptr;
  }
  ordered_json errors;
  // Every error code from ceFrame to ceTxFull inclusive gets a key, even at zero; lineErrors is
  // indexed by the code's numeric value, so it must hold at least ceTxFull + 1 counts.
  for (int error = serial::ceFrame; error <= serial::ceTxFull; ++error) {
    errors[LineErrorName(static_cast<serial::TComError>(error))] = result.lineErrors[static_cast<std::size_t>(error)];
  }
  json["line_errors"] = errors;
  if (result.roundTripUs) {
    const LatencySummary& rtt = *result.roundTripUs;
    json["round_trip_us"] = {{"samples", rtt.samples}, {"min", rtt.min}, {"median", rtt.median},
                             {"p99", rtt.p99},         {"max", rtt.max}, {"mean", rtt.mean}};
  } else {
    json["round_trip_us"] = nullptr;
  }
  json["seconds"] = result.seconds;
  json["throughput"] = {
      {"bytes_per_s", result.bytesPerSecond},
      {"line_bytes_per_s", result.lineBytesPerSecond},
      {"percent_of_line",
       result.lineBytesPerSecond > 0 ? 100.0 * result.bytesPerSecond / result.lineBytesPerSecond : 0.0}};
  // Stop::None means the test ran to its planned end and is written as null; any other stop is
  // named.
  json["stopped"] = result.stop == Stop::None ? ordered_json() : ordered_json(StopName(result.stop));
  json["port_failure"] = result.portFailure.empty() ? ordered_json() : ordered_json(result.portFailure);
  return json;
}

// Names and failure texts come from outside: bytes that are not UTF-8 are replaced, not refused.
std::string Text(const ordered_json& document) {
  return document.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace

// Verdict and "result.passed" both come from the same Passed() call on the result.
std::string ByteTestDocument(const Options& options, const ByteTestResult& result, int exitCode) {
  ordered_json document = Head(options, result.Passed(), exitCode);
  document["line"] = LineJson(options.line, true);
  document["plan"] = PlanJson(options.plan);
  document["result"] = ResultJson(result);
  return Text(document);
}

std::string PinTestDocument(const Options& options, const PinTestResult& result, int exitCode) {
  ordered_json document = Head(options, result.Passed(), exitCode);
  document["line"] = LineJson(options.line, true);
  document["settle_ms"] = options.settleMs;
  ordered_json inputs = ordered_json::array();
  for (const PinReading& reading : result.inputs) {
    ordered_json readings = ordered_json::array();
    for (const bool on : reading.readings) readings.push_back(on);
    // expected and follows are dereferenced, so each must point at a string; an empty one becomes
    // null instead of "".
    inputs.push_back({{"input", reading.input},
                      {"expected_from", *reading.expected != '\0' ? ordered_json(reading.expected) : ordered_json()},
                      {"state", PinStateName(reading.state)},
                      {"follows", *reading.follows != '\0' ? ordered_json(reading.follows) : ordered_json()},
                      {"readings", readings},
                      {"final_reading", reading.finalReading},
                      {"change_events", reading.changeEvents}});
  }
  // The four RTS/DTR states, written the same in every pin document, in this fixed order.
  document["steps"] = {{{"rts", false}, {"dtr", false}},
                       {{"rts", true}, {"dtr", false}},
                       {{"rts", false}, {"dtr", true}},
                       {{"rts", true}, {"dtr", true}}};
  document["lines_readable"] = result.linesReadable;
  document["inputs"] = inputs;
  // Repeats data_probe's own "passed" as a top-level flag.
  document["data_loops"] = result.dataProbe.Passed();
  document["data_probe"] = ResultJson(result.dataProbe);
  document["plug"] = PlugKindName(result.plug);
  document["interrupted"] = result.interrupted;
  document["port_failure"] = result.portFailure.empty() ? ordered_json() : ordered_json(result.portFailure);
  return Text(document);
}

// The line here has no rate; each entry of "rates" carries its own.
std::string SweepDocument(const Options& options, const SweepResult& result, int exitCode) {
  ordered_json document = Head(options, result.Passed(), exitCode);
  document["line"] = LineJson(options.line, false);
  ordered_json rates = ordered_json::array();
  for (const SweepStep& step : result.steps) {
    ordered_json entry;
    entry["rate"] = step.rate;
    entry["refused"] = step.refused.empty() ? ordered_json() : ordered_json(step.refused);
    entry["plan"] = PlanJson(step.plan);
    // A refused step keeps its plan but has a null result, since no test ran at that rate.
    entry["result"] = step.refused.empty() ? ResultJson(step.result) : ordered_json();
    rates.push_back(entry);
  }
  document["rates"] = rates;
  const auto highest = result.HighestPass();
  // Null when HighestPass yields nothing.
  document["highest_pass"] = highest ? ordered_json(*highest) : ordered_json();
  document["interrupted"] = result.interrupted;
  document["port_failure"] = result.portFailure.empty() ? ordered_json() : ordered_json(result.portFailure);
  return Text(document);
}

std::string PortListDocument(const Options& options, const std::vector<ListedPort>& ports, int exitCode) {
  // A port list always reports "pass"; only the exit code can differ.
  ordered_json document = Head(options, true, exitCode);
  ordered_json list = ordered_json::array();
  // Names, enumerator and line are null for a port that is not recorded, whatever text the strings
  // hold.
  const auto textOrNull = [](bool given, const std::string& text) {
    return given ? ordered_json(text) : ordered_json();
  };
  for (const ListedPort& port : ports) {
    list.push_back({{"port", port.port},
                    {"friendly_name", textOrNull(port.recorded, port.friendlyName)},
                    {"enumerator", textOrNull(port.recorded, port.enumerator)},
                    {"line", textOrNull(port.recorded, port.line)},
                    {"recorded", port.recorded},
                    {"present", port.present}});
  }
  document["ports"] = list;
  return Text(document);
}

std::string ErrorDocument(const Options& options, const std::string& error, int exitCode) {
  // Head is given false first, then the verdict is overwritten with "error" in place.
  ordered_json document = Head(options, false, exitCode);
  document["verdict"] = "error";
  document["error"] = error;
  return Text(document);
}

}  // namespace app::check
