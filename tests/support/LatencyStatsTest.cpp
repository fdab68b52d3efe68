/*
 * Checks LatencyStats against small sample sets whose figures can be worked by hand. It also
 * checks the zeros returned without samples, re-sorting after samples added late, and CPU time
 * shared over round trips.
 */
#include "tests/support/LatencyStats.h"

#include <gtest/gtest.h>

#include <chrono>

namespace serial::testing_support {
namespace {

using std::chrono::microseconds;

LatencyStats Of(std::initializer_list<int> micros) {
  LatencyStats stats;
  for (const int m : micros) stats.Add(microseconds(m));
  return stats;
}

TEST(LatencyStats, FiguresComeFromTheSortedSamplesAndAreZeroWithoutAny) {
  const LatencyStats stats = Of({50, 10, 40, 20, 30});
  EXPECT_DOUBLE_EQ(stats.Mean(), 30);
  EXPECT_DOUBLE_EQ(stats.Median(), 30);
  EXPECT_DOUBLE_EQ(stats.Quantile(0), 10);
  EXPECT_DOUBLE_EQ(stats.Quantile(1), 50);
  // Sorted, the samples are 10, 20, 30, 40, 50. Only 10 and 20 lie below 30, two of five, which
  // gives 0.4.
  EXPECT_DOUBLE_EQ(stats.ShareBelow(30), 0.4);

  const LatencyStats none;
  EXPECT_EQ(none.Mean(), 0);
  EXPECT_EQ(none.P99(), 0);
  EXPECT_EQ(none.ShareBelow(30), 0);
  EXPECT_EQ(none.CpuPerRoundTrip(), 0);
}

// A figure read between two blocks of samples must not freeze the order of the first block.
TEST(LatencyStats, SamplesAddedAfterAFigureWasReadCountInTheNextFigures) {
  LatencyStats stats = Of({30, 10});
  // Reading this figure sorts the first two samples. The two added after it must still reach both
  // ends.
  EXPECT_DOUBLE_EQ(stats.Quantile(1), 30);
  stats.Add(microseconds(5));
  stats.Add(microseconds(90));
  EXPECT_DOUBLE_EQ(stats.Quantile(0), 5);
  EXPECT_DOUBLE_EQ(stats.Quantile(1), 90);
}

TEST(LatencyStats, CpuIsSharedOverTheRoundTripsItWasSpentOn) {
  LatencyStats stats;
  stats.AddCpu(std::chrono::milliseconds(3), 100);
  stats.AddCpu(std::chrono::milliseconds(1), 300);
  // 3 ms plus 1 ms is 4000 microseconds, spread over 400 round trips, so 10 each.
  EXPECT_DOUBLE_EQ(stats.CpuPerRoundTrip(), 10);
}

}  // namespace
}  // namespace serial::testing_support
