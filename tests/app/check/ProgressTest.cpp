/*
 * Checks the progress line of a byte test that runs for a set duration. Shown sets only the
 * seconds gone and the seconds planned on a state, renders it through a ProgressLine into a
 * string, and returns that text.
 */
#include "app/check/Progress.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace app::check {
namespace {

std::string Shown(double seconds, double durationSeconds) {
  std::ostringstream out;
  ByteCounts bytes;
  ByteTestProgress state;
  state.seconds = seconds;
  state.durationSeconds = durationSeconds;
  state.bytes = &bytes;
  {
    ProgressLine line(out, true);
    line.Show("", state);
  }
  return out.str();
}

TEST(ProgressLineTest, ARunByDurationCountsTheWholeSecondsGoneAndShowsThePlannedOnesAsGiven) {
  struct Case {
    double seconds;
    double duration;
    const char* shows;
  };
  // The seconds gone are cut to whole seconds, so 2.99 shows 2. The planned 2.5 is shown as given.
  for (const Case& c : {Case{2.5, 3, "(2 of 3 s)"}, Case{2.99, 3, "(2 of 3 s)"}, Case{3.0, 3, "(3 of 3 s)"},
                        Case{1.6, 2.5, "(1 of 2.5 s)"}}) {
    SCOPED_TRACE(c.seconds);
    const std::string text = Shown(c.seconds, c.duration);
    EXPECT_NE(text.find(c.shows), std::string::npos) << text;
  }
}

TEST(ProgressLineTest, NothingShowsInTheFirstSecond) { EXPECT_EQ(Shown(0.9, 3), ""); }

}  // namespace
}  // namespace app::check
