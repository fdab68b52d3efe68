#pragma once
// Per-iteration latency samples reported as Google Benchmark counters (microseconds).

#include <benchmark/benchmark.h>

#include "tests/support/LatencyStats.h"

namespace vantiro::bench {

// Median, 99th percentile and mean of the samples; nothing without samples.
inline void ReportLatency(const serial::testing_support::LatencyStats& samples, benchmark::State& state) {
  if (samples.Count() == 0) return;
  state.counters["median_us"] = samples.Median();
  state.counters["p99_us"] = samples.P99();
  state.counters["mean_us"] = samples.Mean();
}

}  // namespace vantiro::bench
