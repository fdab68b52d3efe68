/*
 * Checks TSet, which keeps each enum member as the bit at its ordinal. For example, red, blue and
 * last (15) set bits 0, 2 and 15, giving 0x8005.
 */
#include "serial/framework/Set.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace serial {
namespace {

enum Colour : std::uint8_t { red, green, blue, last = 15 };
using Colours = TSet<Colour, std::uint16_t>;

TEST(Set, MembersAreBitsByOrdinal) {
  Colours set{red, blue, last};
  EXPECT_EQ(set.RawBits(), 0x8005);
  EXPECT_TRUE(set.Contains(blue));
  EXPECT_FALSE(set.Contains(green));
  set.Include(green);
  set.Exclude(red);
  // Excluding a member that is already absent changes nothing.
  set.Exclude(red);
  EXPECT_EQ(set, (Colours{green, blue, last}));
  EXPECT_NE(set, Colours{});
  EXPECT_TRUE(Colours{}.Empty());
  EXPECT_EQ(Colours::FromBits(0x0006), (Colours{green, blue}));
}

}  // namespace
}  // namespace serial
