#include "app/check/Check.h"

#include <string>

#include "app/check/ByteTest.h"
#include "app/check/CheckPort.h"
#include "app/check/ExitCodes.h"
#include "app/check/JsonReport.h"
#include "app/check/Options.h"
#include "app/check/PinTest.h"
#include "app/check/PortList.h"
#include "app/check/Progress.h"
#include "app/check/Sweep.h"
#include "app/check/TextReport.h"
#include "serial/ComPort.h"

namespace app::check {

namespace {

constexpr char kProgram[] = "vantiro-check";

// Writes a test's report, the JSON document or the text, and gives its exit status.
template <class Result>
int Report(const Options& options, const CheckStreams& streams, const Result& result,
           std::string (*document)(const Options&, const Result&, int),
           void (*text)(std::ostream&, const Options&, const Result&)) {
  const int code = result.Passed() ? kExitPass : kExitFail;
  if (options.json) {
    streams.out << document(options, result, code);
  } else {
    text(streams.out, options, result);
  }
  return code;
}

// The port could not be the device under test: one line on err, and the document for machines.
int PortFailure(const Options& options, const CheckStreams& streams, const std::string& text) {
  streams.err << kProgram << ": " << options.port << ": " << text << '\n';
  if (options.json) streams.out << ErrorDocument(options, text, kExitPortFailure);
  return kExitPortFailure;
}

int RunBytes(serial::TComPort& port, const Options& options, const CheckStreams& streams,
             serial::platform::HANDLE stop) {
  ProgressLine progress(streams.err, streams.progress && options.progress);
  ByteTestProgressSink sink;
  if (progress.Enabled()) sink = [&](const ByteTestProgress& state) { progress.Show("", state); };
  const ByteTestResult result = RunByteTest(port, options.plan, options.line, options.queueSize, stop, sink);
  progress.Clear();
  return Report(options, streams, result, ByteTestDocument, WriteByteTestText);
}

int RunPins(serial::TComPort& port, PinEvents& events, const Options& options, const CheckStreams& streams,
            serial::platform::HANDLE stop) {
  const PinTestResult result =
      RunPinTest(port, events, options.line, options.settleMs, options.plan.timeoutMs, options.queueSize, stop);
  return Report(options, streams, result, PinTestDocument, WritePinTestText);
}

int RunSweeps(serial::TComPort& port, const Options& options, const CheckStreams& streams,
              serial::platform::HANDLE stop) {
  ProgressLine progress(streams.err, streams.progress && options.progress);
  std::function<void(std::int32_t, const ByteTestProgress&)> sink;
  if (progress.Enabled()) {
    sink = [&](std::int32_t rate, const ByteTestProgress& state) {
      progress.Show(std::to_string(rate) + " bps  ", state);
    };
  }
  const SweepResult result = RunSweep(port, options, stop, sink);
  progress.Clear();
  return Report(options, streams, result, SweepDocument, WriteSweepText);
}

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
  if (const auto refused = RefusedTarget(options.port)) return PortFailure(options, streams, *refused);
  LineSettings first = options.line;
  if (options.mode == Mode::Sweep) first.rate = SweepRates(options.extraRates).front();

  // The events outlive the port, whose event thread delivers to them until it is closed.
  PinEvents events;
  serial::TComPort port(nullptr);
  try {
    port.SetPort(PortName(options.port));
    Configure(port, first, options.queueSize, options.plan.timeoutMs);
    if (options.mode == Mode::Pins) ConfigureForPins(port, events);
    port.Open();
    port.ClearBuffer(true, true);
    port.LastErrors();
  } catch (const std::exception& failure) {
    return PortFailure(options, streams, FailureText(failure));
  }
  int code = kExitFail;
  switch (options.mode) {
    case Mode::Pins: code = RunPins(port, events, options, streams, stop); break;
    case Mode::Sweep: code = RunSweeps(port, options, streams, stop); break;
    default: code = RunBytes(port, options, streams, stop); break;
  }
  try {
    port.Close();
  } catch (const std::exception&) {
    // The report is written; a port that failed during the run already says so there.
  }
  return code;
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
    default: return RunOnPort(options, streams, stop);
  }
}

}  // namespace app::check
