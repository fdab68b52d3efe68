#pragma once
// Latency samples (round trips, appends, start-ups) and the client CPU they cost: mean,
// quantiles and the share under a bound, in microseconds.

#include <chrono>
#include <cstddef>
#include <vector>

namespace serial::testing_support {

class LatencyStats {
 public:
  void Reserve(std::size_t count) { micros_.reserve(count); }
  void Add(std::chrono::steady_clock::duration span) {
    micros_.push_back(std::chrono::duration<double, std::micro>(span).count());
    sorted_ = false;
  }
  // CPU time the client process spent over `roundTrips` of the samples.
  void AddCpu(std::chrono::nanoseconds cpu, std::size_t roundTrips) {
    cpu_ += cpu;
    cpuRoundTrips_ += roundTrips;
  }

  std::size_t Count() const { return micros_.size(); }
  // All in microseconds; 0 without samples.
  double Mean() const;
  double Median() const { return Quantile(0.50); }
  double P99() const { return Quantile(0.99); }
  double Quantile(double q) const;
  // Share (0..1) of the round trips that took less than `micros`.
  double ShareBelow(double micros) const;
  double CpuPerRoundTrip() const;

 private:
  void Sort() const;

  mutable std::vector<double> micros_;
  mutable bool sorted_ = false;
  std::chrono::nanoseconds cpu_{0};
  std::size_t cpuRoundTrips_ = 0;
};

// The process's CPU time (user + system, all threads) so far; the far end is not in it.
std::chrono::nanoseconds ProcessCpuTime();

}  // namespace serial::testing_support
