/*
 * Tests Pattern, which fills a byte buffer for a given frame number and offset. The text pattern
 * runs on across frames, and counting follows the offset. Random frames depend only on the frame
 * number and seed. Every byte must fit the data bits and, with software flow, avoid the XON and
 * XOFF bytes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/check/Pattern.h"

namespace app::check {
namespace {

// Builds a buffer of the given size and lets the pattern fill it for that frame and offset.
std::vector<std::uint8_t> Make(const Pattern& pattern, std::int64_t frame, std::int64_t offset, std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  pattern.Fill(frame, offset, bytes);
  return bytes;
}

TEST(PatternTest, TheTextPatternIsTheTestersTextRunningOnAcrossFrames) {
  const Pattern text(PatternKind::Text, 1, 8, false);
  const auto first = Make(text, 0, 0, 10);
  // The second frame starts at offset 10, where the first one ended, so the two joined read as one
  // run of text.
  const auto second = Make(text, 1, 10, 10);
  std::string both(first.begin(), first.end());
  both.append(second.begin(), second.end());
  EXPECT_EQ(both, "Tekst Testowy\r\nTekst");
}

TEST(PatternTest, CountingCountsOnFromTheFramesOffset) {
  const Pattern counting(PatternKind::Counting, 1, 8, false);
  // Counting starts at the offset, 254, and wraps after 255 to 0; the frame number does not shift
  // it.
  EXPECT_EQ(Make(counting, 2, 254, 4), (std::vector<std::uint8_t>{254, 255, 0, 1}));
}

TEST(PatternTest, RandomFramesDifferByNumberAndSeedAndCanBeMadeAgain) {
  const Pattern random(PatternKind::Random, 7, 8, false);
  // Offsets 0 and 999 give the same bytes, so a random frame depends only on its number and the
  // seed.
  EXPECT_EQ(Make(random, 3, 0, 64), Make(random, 3, 999, 64));
  EXPECT_NE(Make(random, 3, 0, 64), Make(random, 4, 0, 64));
  EXPECT_NE(Make(random, 3, 0, 64), Make(Pattern(PatternKind::Random, 8, 8, false), 3, 0, 64));
  // A frame that ends inside a group of eight bytes is the start of a longer one.
  for (const Pattern& pattern : {random, Pattern(PatternKind::Random, 7, 7, true)}) {
    const auto whole = Make(pattern, 3, 0, 64);
    // 13 bytes is one group of eight and five more; they must equal the first 13 bytes of the
    // 64-byte frame.
    EXPECT_EQ(Make(pattern, 3, 0, 13), std::vector<std::uint8_t>(whole.begin(), whole.begin() + 13));
  }
}

TEST(PatternTest, BytesHoldOnlyWhatTheLineCarries) {
  struct Case {
    PatternKind kind;
    int dataBits;
    bool software;
  };
  for (const Case c :
       {Case{PatternKind::Random, 5, false}, Case{PatternKind::Random, 7, true}, Case{PatternKind::Counting, 8, true},
        Case{PatternKind::Counting, 6, false}, Case{PatternKind::Text, 7, true}}) {
    SCOPED_TRACE(std::string(PatternName(c.kind)) + " " + std::to_string(c.dataBits));
    const auto bytes = Make(Pattern(c.kind, 1, c.dataBits, c.software), 0, 0, 4096);
    // With 5 data bits, for example, every byte must be below 32.
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [&](std::uint8_t b) { return b < (1u << c.dataBits); }));
    if (c.software) {
      // 0x11 and 0x13 are the XON and XOFF bytes of software flow control, so they must never
      // appear.
      EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0x11), 0);
      EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0x13), 0);
    }
  }
}

}  // namespace
}  // namespace app::check
