#pragma once
// The rate sweep: the byte test at each standard rate from 300 to 921600 bps and at any further
// rates asked for, lowest first, on one open port; a rate the device refuses is noted and
// skipped.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/check/ByteTest.h"
#include "app/check/Options.h"
#include "serial/ComPort.h"
#include "serial/platform/Types.h"

namespace app::check {

inline constexpr std::int32_t kStandardRates[] = {300,   600,   1200,  2400,   4800,   9600,   14400,
                                                  19200, 38400, 57600, 115200, 230400, 460800, 921600};

struct SweepStep {
  std::int32_t rate = 0;
  FramePlan plan;
  // The device would not take the rate: the component's failure text; no test ran.
  std::string refused;
  ByteTestResult result;
};

struct SweepResult {
  std::vector<SweepStep> steps;
  bool interrupted = false;
  std::string portFailure;

  // The highest rate whose byte test passed.
  std::optional<std::int32_t> HighestPass() const;
  // Passes when at least one rate passed and the sweep ran to its end.
  bool Passed() const { return HighestPass().has_value() && !interrupted && portFailure.empty(); }
};

// The rates a sweep tests: the standard ones and `extra`, ascending, each once.
std::vector<std::int32_t> SweepRates(const std::vector<std::int32_t>& extra);

// The frames sent at one rate: the options' plan, or, when the command line gave no amount,
// about half a second of line time (at least one frame, at most the plan's count).
FramePlan PlanForRate(const Options& options, std::int32_t rate);

// The byte test of one step of a sweep (a rate, a format), on a port set up for the step, with
// its queues cleared first. Nothing when the port failed before the test began (its text in
// portFailure).
std::optional<ByteTestResult> RunSweepStep(serial::TComPort& port, const FramePlan& plan, const LineSettings& line,
                                           std::int32_t queueSize, serial::platform::HANDLE stop,
                                           const ByteTestProgressSink& progress, std::string& portFailure);
// Whether a step's result ends the sweep: a stop (sets interrupted) or the port's failure (sets
// portFailure).
bool EndsSweep(const ByteTestResult& result, bool& interrupted, std::string& portFailure);

// Runs the sweep on `port`, configured for the first rate and open. Never throws a failure of
// the port. `progress` hears each rate's byte test.
SweepResult RunSweep(serial::TComPort& port, const Options& options, serial::platform::HANDLE stop = 0,
                     const std::function<void(std::int32_t rate, const ByteTestProgress&)>& progress = {});

}  // namespace app::check
