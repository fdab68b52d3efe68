#pragma once
// Runs round-trip variants interleaved against one far end, so each sees the same machine state:
// blocks of round trips of each variant in turn, round after round.

#include <memory>
#include <string>
#include <vector>

#include "bench/comm/RoundTrip.h"
#include "tests/support/EchoFarEnd.h"
#include "tests/support/LatencyStats.h"

namespace vantiro::bench {

using serial::testing_support::EchoFarEnd;
using serial::testing_support::LatencyStats;
using serial::testing_support::ProcessCpuTime;

enum Placement { kUnpinned, kPinned, kPlacements };

struct Contender {
  Contender(std::string name, std::unique_ptr<RoundTripVariant> variant)
      : name(std::move(name)), variant(std::move(variant)) {}

  std::string name;
  std::unique_ptr<RoundTripVariant> variant;
  LatencyStats stats[kPlacements];
};

// Places the far end, the calling thread and each variant's helpers, runs one uncounted warm-up
// block per variant, then `rounds` rounds of `block` round trips of each, the first variant
// rotating each round. Records every round trip's time and each block's client CPU time in
// stats[placement]. Leaves everything on the starting CPUs. Throws Failure on a hang or a wrong
// echo.
void RunInterleaved(std::vector<Contender>& contenders, EchoFarEnd& farEnd, Placement placement, int rounds, int block);

// RunInterleaved unpinned, then pinned where the options and the machine allow it, printing the
// latency table after each. Returns whether the pinned run happened.
bool RunUnpinnedAndPinned(std::vector<Contender>& contenders, EchoFarEnd& farEnd, int rounds, int block, bool pin);

// The same without a far end (a loop-back inside the process), unpinned.
void RunAlone(Contender& contender, int roundTrips);

}  // namespace vantiro::bench
