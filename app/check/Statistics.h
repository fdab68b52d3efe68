#pragma once
// Summaries of measured round trips.

#include <cstdint>
#include <optional>
#include <vector>

namespace app::check {

struct LatencySummary {
  std::int64_t samples = 0;
  double min = 0;
  double median = 0;
  double p99 = 0;
  double max = 0;
  double mean = 0;
};

// Nothing for no samples. Percentiles are the nearest rank.
std::optional<LatencySummary> Summarise(std::vector<double> samples);

// Samples of a run of any length in bounded memory: every one up to kKept, then a uniform
// random choice of kKept among all so far (reservoir sampling, the same choice on every run).
// The summary's count, minimum, maximum and mean are of every sample; its median and p99 of
// the ones kept, exact up to kKept samples.
class BoundedSamples {
 public:
  static constexpr std::size_t kKept = 1 << 16;

  void Add(double sample);
  const std::vector<double>& Kept() const { return kept_; }
  std::optional<LatencySummary> Summary() const;

 private:
  std::vector<double> kept_;
  std::int64_t count_ = 0;
  double min_ = 0;
  double max_ = 0;
  double sum_ = 0;
  std::uint64_t random_ = 1;
};

}  // namespace app::check
