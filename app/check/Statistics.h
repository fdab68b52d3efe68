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

}  // namespace app::check
