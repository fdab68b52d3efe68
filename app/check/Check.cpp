/*
 * RunCheck parses the command line, checks the report file paths, and then picks one path: help,
 * version, port list, one port, or many ports (a rack). Each test path writes the text or the JSON
 * document on out and one-line failures on err, then returns an exit status from ExitCodes.h.
 * Report is shared by the one-port and rack paths. It writes the main report first and then any
 * --json and --junit files.
 */
#include "app/check/Check.h"

#include <sstream>
#include <string>

#include "app/check/ExitCodes.h"
#include "app/check/JsonReport.h"
#include "app/check/JunitReport.h"
#include "app/check/Options.h"
#include "app/check/PortList.h"
#include "app/check/PortRun.h"
#include "app/check/Progress.h"
#include "app/check/Rack.h"
#include "app/check/RackReport.h"
#include "app/check/ReportFiles.h"
#include "app/check/Targets.h"
#include "app/check/TextReport.h"
#include "serial/platform/detail/Waits.h"

namespace app::check {

namespace {

constexpr char kProgram[] = "vantiro-check";

// If the port record cannot be read, the result is kExitPortFailure. With --json, an error
// document still goes on out, so a machine reader always gets a document.
int RunList(const Options& options, const CheckStreams& streams) {
  std::vector<ListedPort> ports;
  try {
    ports = ListPorts();
  } catch (const std::exception& failure) {
    streams.err << kProgram << ": the port record cannot be read: " << failure.what() << '\n';
    if (options.json) streams.out << ErrorDocument(options, failure.what(), kExitPortFailure);
    return kExitPortFailure;
  }
  if (options.json) {
    streams.out << PortListDocument(options, ports, kExitPass);
  } else {
    WritePortListText(streams.out, ports);
  }
  return kExitPass;
}

// The reports of a run: the document or the text on out, and the report files.
void Report(const Options& options, const CheckStreams& streams, const std::vector<PortOutcome>& outcomes,
            const std::string& document, const std::string& text) {
  streams.out << (options.json ? document : text);
  // An empty path means the option was not given. A failed file write is reported on err but does
  // not change the exit status, because Report returns nothing.
  const auto write = [&](const char* option, const std::string& path, const std::string& content) {
    if (path.empty()) return;
    if (const auto failure = WriteReportFile(option, path, content))
      streams.err << kProgram << ": " << *failure << '\n';
  };
  write("--json", options.jsonFile, document);
  write("--junit", options.junitFile, JunitDocument(outcomes));
}

int RunOnPort(const Options& options, const CheckStreams& streams, serial::platform::HANDLE stop) {
  // The live line is shown only when err is a terminal and the options allow it, and never in Pins
  // mode.
  ProgressLine progress(streams.err, streams.progress && options.progress && options.mode != Mode::Pins);
  PortProgressSink sink;
  if (progress.Enabled()) {
    sink = [&](const std::string& phase, const ByteTestProgress& state) {
      // Two spaces set a non-empty phase name apart from the state that follows it. An empty phase
      // name is passed through unchanged.
      progress.Show(phase.empty() ? phase : phase + "  ", state);
    };
  }
  // Not on a terminal, a long run's summary goes on as plain lines.
  PortNoteSink notes;
  if (!streams.progress && options.progress) {
    notes = [&](const std::string& line) { streams.err << line << '\n' << std::flush; };
  }
  const PortOutcome outcome = RunPortTest(options, Target{options.port, {}}, stop, sink, notes);
  // The progress line is cleared before any failure line or report text follows it.
  progress.Clear();
  // The port could not be the device under test: one line on err, and the document for machines.
  if (!outcome.error.empty()) streams.err << kProgram << ": " << options.port << ": " << outcome.error << '\n';
  Report(options, streams, {outcome}, outcome.document, outcome.text);
  return outcome.code;
}

int RunOnPorts(const Options& options, const CheckStreams& streams, serial::platform::HANDLE stop) {
  const TargetList list = CollectTargets(options);
  if (!list.Ok()) {
    streams.err << kProgram << ": " << list.error << '\n';
    return list.code;
  }
  const std::vector<PortOutcome> outcomes = RunRack(options, list.targets, streams, stop);
  // The stop event is polled with a zero wait after the rack returns. If it is signalled at that
  // point, the text and the document both report the run as interrupted.
  const bool interrupted =
      stop != 0 && serial::platform::WaitForSingleObject(stop, 0) == serial::platform::WAIT_OBJECT_0;
  std::ostringstream text;
  WriteRackText(text, outcomes, interrupted);
  Report(options, streams, outcomes, RackDocument(options, outcomes, interrupted), text.str());
  return WorstCode(outcomes);
}

}  // namespace

int RunCheck(int argc, char* const argv[], const CheckStreams& streams, serial::platform::HANDLE stop) {
  const ParsedOptions parsed = ParseOptions(argc, argv);
  if (!parsed.Ok()) {
    streams.err << kProgram << ": " << parsed.error << '\n';
    return kExitUsage;
  }
  const Options& options = parsed.options;
  // Report file paths are checked before any mode runs. A refused path is a usage error, so
  // nothing has been opened yet.
  for (const auto& [option, path] : {std::pair{"--json", options.jsonFile}, std::pair{"--junit", options.junitFile}}) {
    if (path.empty()) continue;
    if (const auto refused = ReportFileRefused(option, path)) {
      streams.err << kProgram << ": " << *refused << '\n';
      return kExitUsage;
    }
  }
  switch (options.mode) {
    case Mode::Help: streams.out << UsageText(); return kExitPass;
    case Mode::Version: streams.out << kProgram << ' ' << VANTIRO_VERSION << '\n'; return kExitPass;
    case Mode::List: return RunList(options, streams);
    // Every other mode is a test. Rack() sends it to the many-port path, and otherwise to the
    // single port named by --port.
    default: return options.Rack() ? RunOnPorts(options, streams, stop) : RunOnPort(options, streams, stop);
  }
}

}  // namespace app::check
