// comm_bench: whole-process loop-back benchmarks of the comm devices against raw termios
// references measured in the same run. See bench/README.md.

#include <signal.h>

#include <cstdio>

#include "bench/comm/Failure.h"
#include "bench/comm/Sections.h"
#include "tests/support/EchoFarEnd.h"

int main(int argc, char** argv) {
  using namespace vantiro::bench;
  if (const auto farEnd = serial::testing_support::RunIfFarEnd(argc, argv)) return *farEnd;

  bool helpAsked = false;
  const auto options = ParseOptions(argc, argv, helpAsked);
  if (!options) return helpAsked ? 0 : 2;
  // A far end that dies must show up as a failed write, not end the client.
  ::signal(SIGPIPE, SIG_IGN);

  try {
    if (!options->profile.empty()) {
      if (RunProfile(*options) || RunComponentProfile(*options) || RunComponentStreamProfile(*options)) return 0;
      std::fprintf(stderr, "comm_bench: unknown variant '%s'\n", options->profile.c_str());
      return 2;
    }
    Targets targets;
    if (options->latency) RunLatencySection(*options, targets);
    if (options->stream) RunStreamSection(*options, targets);
    if (options->idle) RunIdleSection(*options, targets);
    if (options->openTime) RunOpenCloseSection(*options, targets);
    if (options->component) RunComponentSection(*options, targets);
    if (options->componentStream) RunComponentStreamSection(*options, targets);
    if (options->virtualPort) RunVirtualSection(*options);
    if (options->network) RunNetworkSection(*options, targets);
    targets.PrintSummary();
  } catch (const Failure& failure) {
    std::fflush(stdout);
    std::fprintf(stderr, "comm_bench: FAILED: %s\n", failure.what());
    return 1;
  }
  return 0;
}
