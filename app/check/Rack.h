#pragma once
// A run on many ports: each target's test runs at once beside the others, with its own
// component, counts and verdict. The plain byte tests share a few threads, each driving up to
// kMaxLoopRuns ports from one wait (ByteTestLoop.h); pairs, pins, sweeps, format sweeps, burn-in
// and --internal runs have a thread each that sleeps in the port's waits. No thread polls. A
// port that cannot be opened fails in its own row; the others run. While it runs, err shows the
// live table on a terminal, else a plain line as each port ends.

#include <vector>

#include "app/check/Check.h"
#include "app/check/Options.h"
#include "app/check/PortRun.h"
#include "app/check/Targets.h"
#include "serial/platform/Types.h"

namespace app::check {

// The outcome of each target, in their order.
std::vector<PortOutcome> RunRack(const Options& options, const std::vector<Target>& targets,
                                 const CheckStreams& streams, serial::platform::HANDLE stop);

}  // namespace app::check
