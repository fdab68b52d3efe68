#pragma once
// What a run measures and how long it takes. The defaults keep a full run well under three
// minutes on a 2-core machine; --long multiplies the sample counts for steadier figures.

#include <optional>
#include <string>

namespace vantiro::bench {

struct Options {
  int rounds = 30;          // interleaved rounds per placement
  int block = 2000;         // round trips per variant per round
  bool pin = true;          // also run pinned (when CPUs 0 and 1 are usable)
  int streamMiB = 32;       // bytes streamed each way for the throughput figure
  double idleSeconds = 10;  // idle port watched for wake-ups
  int openClose = 1000;     // open + close pairs timed
  int virtualTrips = 100000;

  // Non-empty: run only this round-trip variant, for a profiler or tracer to watch alone.
  std::string profile;

  bool latency = true;
  bool stream = true;
  bool idle = true;
  bool openTime = true;
  bool virtualPort = true;
  bool component = true;
  bool componentStream = true;
  // Needs ser2net (and python3-serial for its reference): only when asked for with --only.
  bool network = false;
};

// Parses the command line; prints the usage (and returns nothing) for --help or a bad flag.
std::optional<Options> ParseOptions(int argc, char** argv, bool& helpAsked);

}  // namespace vantiro::bench
