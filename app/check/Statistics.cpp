#include "app/check/Statistics.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace app::check {

namespace {

double Percentile(const std::vector<double>& sorted, double share) {
  const auto rank = static_cast<std::size_t>(std::ceil(share * static_cast<double>(sorted.size())));
  return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

}  // namespace

std::optional<LatencySummary> Summarise(std::vector<double> samples) {
  if (samples.empty()) return std::nullopt;
  std::sort(samples.begin(), samples.end());
  LatencySummary summary;
  summary.samples = static_cast<std::int64_t>(samples.size());
  summary.min = samples.front();
  summary.median = Percentile(samples, 0.5);
  summary.p99 = Percentile(samples, 0.99);
  summary.max = samples.back();
  summary.mean = std::accumulate(samples.begin(), samples.end(), 0.0) / static_cast<double>(samples.size());
  return summary;
}

}  // namespace app::check
