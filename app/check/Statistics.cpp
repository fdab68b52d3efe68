/*
 * Turns measured round-trip times into a count, minimum, median, 99th percentile, maximum and
 * mean. BoundedSamples keeps exact running values over every sample plus a capped set of kept
 * samples, and its Summary gets median and p99 of the kept set through Summarise.
 */
#include "app/check/Statistics.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace app::check {

namespace {

// Nearest rank on a sorted, non-empty list: with 10 samples, 0.5 gives rank 5 (the fifth smallest)
// and 0.99 gives ceil(9.9) = 10 (the largest); the clamp keeps rank 1 for tiny shares.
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

void BoundedSamples::Add(double sample) {
  min_ = count_ == 0 ? sample : std::min(min_, sample);
  max_ = count_ == 0 ? sample : std::max(max_, sample);
  sum_ += sample;
  ++count_;
  if (kept_.size() < kKept) {
    kept_.push_back(sample);
    return;
  }
  // splitmix64: a slot in 0 .. count_-1; the sample replaces a kept one when it falls among them.
  random_ += 0x9E3779B97F4A7C15ull;
  std::uint64_t z = random_;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  // count_ already includes this sample, so it is kept with chance kKept / count_; random_
  // starting at 1 repeats the same choice on every run.
  const std::uint64_t slot = z % static_cast<std::uint64_t>(count_);
  if (slot < kKept) kept_[slot] = sample;
}

std::optional<LatencySummary> BoundedSamples::Summary() const {
  std::optional<LatencySummary> summary = Summarise(kept_);
  if (!summary) return summary;
  // Median and p99 stay those of the kept samples; the other fields are overwritten with values
  // over every sample.
  summary->samples = count_;
  summary->min = min_;
  summary->max = max_;
  summary->mean = sum_ / static_cast<double>(count_);
  return summary;
}

}  // namespace app::check
