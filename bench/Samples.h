/*
 * Collects durations as microseconds and, at Report, sorts them in place and writes the median,
 * 99th percentile and mean as counters. Reserve before timing keeps reallocation out of the
 * measured loop.
 */
#pragma once
// Per-iteration latency samples, reported as Google Benchmark counters (microseconds).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace vantiro::bench {

class Samples {
 public:
  void Reserve(std::size_t count) { values_.reserve(count); }
  void Add(std::chrono::steady_clock::duration span) {
    values_.push_back(std::chrono::duration<double, std::micro>(span).count());
  }

  // Median, 99th percentile and mean, in microseconds.
  void Report(benchmark::State& state) {
    if (values_.empty()) return;
    std::sort(values_.begin(), values_.end());
    double sum = 0;
    for (const double v : values_) sum += v;
    state.counters["median_us"] = At(0.50);
    state.counters["p99_us"] = At(0.99);
    state.counters["mean_us"] = sum / static_cast<double>(values_.size());
  }

 private:
  double At(double quantile) const {
    // Rounds the rank down: with 200 samples, 0.99 × 199 = 197.01 picks index 197.
    const auto index = static_cast<std::size_t>(quantile * static_cast<double>(values_.size() - 1));
    return values_[index];
  }
  std::vector<double> values_;
};

}  // namespace vantiro::bench
