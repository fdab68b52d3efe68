/*
 * Tests a fixed-capacity byte ring. A push takes only what fits and returns that count, a pop
 * returns bytes oldest first, and a resize keeps the newest bytes.
 */
#include "serial/platform/devices/ByteRing.h"

#include <gtest/gtest.h>

#include <string>

namespace serial::platform {
namespace {

std::span<const BYTE> Bytes(const std::string& text) {
  return std::span(reinterpret_cast<const BYTE*>(text.data()), text.size());
}

std::string PopAll(ByteRing& ring) {
  std::string out(ring.Size(), '\0');
  ring.Pop(std::span(reinterpret_cast<BYTE*>(out.data()), out.size()));
  return out;
}

TEST(ByteRing, KeepsOrderAcrossTheWrapAndRefusesWhatDoesNotFit) {
  ByteRing ring(5);
  EXPECT_EQ(ring.Push(Bytes("abc")), 3u);
  BYTE two[2];
  EXPECT_EQ(ring.Pop(two), 2u);
  // After "ab" is popped, the ring holds "c" and has four free places, so of "defgh" only "defg"
  // is taken and 4 is returned, filling the ring.
  EXPECT_EQ(ring.Push(Bytes("defgh")), 4u);
  EXPECT_EQ(ring.Room(), 0u);
  EXPECT_EQ(PopAll(ring), "cdefg");
  EXPECT_EQ(ring.Pop(two), 0u);
}

TEST(ByteRing, ResizingKeepsTheNewestBytesAndCountsTheDropped) {
  struct Case {
    std::size_t capacity;
    std::size_t dropped;
    const char* kept;
  } cases[] = {{8, 0, "cdefg"}, {5, 0, "cdefg"}, {3, 2, "efg"}};
  for (const Case& c : cases) {
    ByteRing ring(5);
    ring.Push(Bytes("abc"));
    BYTE two[2];
    ring.Pop(two);
    ring.Push(Bytes("defg"));
    // The ring holds the five bytes "cdefg": capacities 8 and 5 drop none of them, while 3 drops
    // the two oldest and returns 2.
    EXPECT_EQ(ring.Resize(c.capacity), c.dropped);
    EXPECT_EQ(ring.Capacity(), c.capacity);
    EXPECT_EQ(PopAll(ring), c.kept);
  }
}

}  // namespace
}  // namespace serial::platform
