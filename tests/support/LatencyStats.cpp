/*
 * Works out figures over latency samples kept in microseconds. The samples are sorted only when a
 * figure first needs them, so many figures read after one batch of Add calls cost a single sort.
 */
#include "tests/support/LatencyStats.h"

#include <sys/resource.h>

#include <algorithm>
#include <numeric>

namespace serial::testing_support {

void LatencyStats::Sort() const {
  // Add clears sorted_, so a sample added after a figure makes the next figure sort again.
  if (sorted_) return;
  std::sort(micros_.begin(), micros_.end());
  sorted_ = true;
}

double LatencyStats::Mean() const {
  if (micros_.empty()) return 0;
  return std::accumulate(micros_.begin(), micros_.end(), 0.0) / static_cast<double>(micros_.size());
}

double LatencyStats::Quantile(double q) const {
  if (micros_.empty()) return 0;
  Sort();
  // Rounds q times the last index to the nearest index. With five samples, q 0.99 gives 3.96 +
  // 0.5, so index 4. The min keeps a q above 1 on the last sample.
  const auto index = static_cast<std::size_t>(q * static_cast<double>(micros_.size() - 1) + 0.5);
  return micros_[std::min(index, micros_.size() - 1)];
}

double LatencyStats::ShareBelow(double micros) const {
  if (micros_.empty()) return 0;
  Sort();
  // lower_bound counts only samples strictly below the bound, so samples equal to it are left out
  // of the share.
  const auto below = std::lower_bound(micros_.begin(), micros_.end(), micros) - micros_.begin();
  return static_cast<double>(below) / static_cast<double>(micros_.size());
}

double LatencyStats::CpuPerRoundTrip() const {
  if (cpuRoundTrips_ == 0) return 0;
  return std::chrono::duration<double, std::micro>(cpu_).count() / static_cast<double>(cpuRoundTrips_);
}

std::chrono::nanoseconds ProcessCpuTime() {
  // RUSAGE_SELF with a valid record cannot fail.
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto micros = [](const timeval& t) {
    return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
  };
  return micros(usage.ru_utime) + micros(usage.ru_stime);
}

}  // namespace serial::testing_support
