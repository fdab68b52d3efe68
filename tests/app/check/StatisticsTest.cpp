#include "app/check/Statistics.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace app::check {
namespace {

// A run longer than the samples kept: memory stays bounded, count, minimum, maximum and mean
// stay exact, and the percentiles of the sample stay close to those of every round trip.
TEST(BoundedSamplesTest, AnyNumberOfSamplesKeepsBoundedMemoryAndExactExtremes) {
  BoundedSamples samples;
  constexpr std::int64_t kCount = 1'000'000;
  for (std::int64_t i = 0; i < kCount; ++i) samples.Add(static_cast<double>((i * 7919) % kCount));
  EXPECT_EQ(samples.Kept().size(), BoundedSamples::kKept);
  const auto summary = samples.Summary();
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->samples, kCount);
  EXPECT_EQ(summary->min, 0);
  EXPECT_EQ(summary->max, kCount - 1);
  EXPECT_DOUBLE_EQ(summary->mean, (kCount - 1) / 2.0);
  EXPECT_NEAR(summary->median, kCount * 0.5, kCount * 0.01);
  EXPECT_NEAR(summary->p99, kCount * 0.99, kCount * 0.005);
}

TEST(BoundedSamplesTest, UpToTheKeptNumberTheSummaryIsExact) {
  BoundedSamples samples;
  EXPECT_FALSE(samples.Summary());
  for (const double sample : {5.0, 1.0, 3.0}) samples.Add(sample);
  const auto summary = samples.Summary();
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->samples, 3);
  EXPECT_EQ(summary->median, 3.0);
  EXPECT_EQ(summary->p99, 5.0);
  EXPECT_EQ(summary->mean, 3.0);
}

}  // namespace
}  // namespace app::check
