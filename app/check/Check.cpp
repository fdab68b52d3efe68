#include "app/check/Check.h"

#include <string>

#include "app/check/ExitCodes.h"
#include "app/check/JsonReport.h"
#include "app/check/Options.h"
#include "app/check/PortList.h"
#include "app/check/PortRun.h"
#include "app/check/Progress.h"
#include "app/check/Rack.h"
#include "app/check/Targets.h"
#include "app/check/TextReport.h"

namespace app::check {

namespace {

constexpr char kProgram[] = "vantiro-check";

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

int RunOnPort(const Options& options, const CheckStreams& streams, serial::platform::HANDLE stop) {
  ProgressLine progress(streams.err, streams.progress && options.progress && options.mode != Mode::Pins);
  PortProgressSink sink;
  if (progress.Enabled()) {
    sink = [&](const std::string& phase, const ByteTestProgress& state) {
      progress.Show(phase.empty() ? phase : phase + "  ", state);
    };
  }
  // Not on a terminal, a long run's summary goes on as plain lines.
  PortNoteSink notes;
  if (!streams.progress && options.progress) notes = [&](const std::string& line) { streams.err << line << '\n' << std::flush; };
  const PortOutcome outcome = RunPortTest(options, Target{options.port, {}}, stop, sink, notes);
  progress.Clear();
  // The port could not be the device under test: one line on err, and the document for machines.
  if (!outcome.error.empty()) streams.err << kProgram << ": " << options.port << ": " << outcome.error << '\n';
  if (options.json) {
    streams.out << outcome.document;
  } else {
    streams.out << outcome.text;
  }
  return outcome.code;
}

int RunOnPorts(const Options& options, const CheckStreams& streams, serial::platform::HANDLE stop) {
  const TargetList list = CollectTargets(options);
  if (!list.Ok()) {
    streams.err << kProgram << ": " << list.error << '\n';
    return list.code;
  }
  return RunRack(options, list.targets, streams, stop);
}

}  // namespace

int RunCheck(int argc, char* const argv[], const CheckStreams& streams, serial::platform::HANDLE stop) {
  const ParsedOptions parsed = ParseOptions(argc, argv);
  if (!parsed.Ok()) {
    streams.err << kProgram << ": " << parsed.error << '\n';
    return kExitUsage;
  }
  const Options& options = parsed.options;
  switch (options.mode) {
    case Mode::Help: streams.out << UsageText(); return kExitPass;
    case Mode::Version: streams.out << kProgram << ' ' << VANTIRO_VERSION << '\n'; return kExitPass;
    case Mode::List: return RunList(options, streams);
    default: return options.Rack() ? RunOnPorts(options, streams, stop) : RunOnPort(options, streams, stop);
  }
}

}  // namespace app::check
