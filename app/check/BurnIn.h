#pragma once
// The burn-in: cycles of a data phase and a pin phase for hours. Each cycle sends frames for
// its duty share of the cycle time (the byte test by duration), then, where the device reads
// its modem lines, runs the pin test; the rest of the cycle the line is idle. A cycle fails
// when its byte test fails, or when an input of the plug reads otherwise than in the first
// cycle (a wire that comes and goes). The run ends after its cycles, when its time is up, or at
// a stop, with every cycle so far in the report: in sums, and each failed cycle on its own (the
// first kKeptFailures of them; later ones are counted), so that hours of cycles keep bounded
// memory.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/check/ByteTest.h"
#include "app/check/Options.h"
#include "app/check/PinTest.h"
#include "serial/ComPort.h"
#include "serial/platform/Types.h"

namespace app::check {

struct CycleResult {
  std::int64_t number = 0;  // from 1
  ByteTestResult data;
  // The plug as the pin phase found it; nothing where the lines cannot be read.
  std::optional<PlugKind> plug;
  // Why the cycle failed ("" when it passed); "interrupted" for the cycle a stop cut short.
  std::string failure;
  bool Passed() const { return failure.empty(); }
};

struct BurnInResult {
  static constexpr std::size_t kKeptFailures = 1000;

  std::int64_t cyclesRun = 0;
  // The failed cycles (and one a stop cut short), in order, the first kKeptFailures of them.
  std::vector<CycleResult> failures;
  std::int64_t failed = 0;  // cycles that failed, not counting one a stop cut short
  // The first cycle that failed for a reason of the line (not a stop).
  std::optional<std::int64_t> firstFailure;
  // The data phases of every cycle, summed (round trips: the highest p99 of a cycle).
  ByteTestResult totals;
  // The plug as the first cycle's pin phase found it; nothing where the lines cannot be read.
  std::optional<PlugKind> plug;
  bool interrupted = false;
  std::string portFailure;

  void Add(CycleResult cycle);
  bool Passed() const { return cyclesRun > 0 && failed == 0 && !interrupted && portFailure.empty(); }
};

// Hears each cycle as it ends.
using CycleSink = std::function<void(const CycleResult&)>;

// Runs on `port`, configured with Configure and ConfigureForPins (`events`) and open. Never
// throws a failure of the port. `progress` hears each data phase with the cycle's number.
BurnInResult RunBurnIn(serial::TComPort& port, PinEvents& events, const Options& options,
                       serial::platform::HANDLE stop = 0,
                       const std::function<void(std::int64_t cycle, const ByteTestProgress&)>& progress = {},
                       const CycleSink& cycleEnded = {});

}  // namespace app::check
