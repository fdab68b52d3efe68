/*
 * Drives EchoCheck directly: frames are fed with Sent, their echo with Received in arbitrary
 * pieces, and GiveUp or Truncate end frames early. The byte, frame, corruption, round-trip and
 * silence counters are then read back. One table test covers faults in a stream of four frames all
 * in flight. Another covers echoes that arrive after their frame timed out. The remaining tests
 * pin down timing, the wait before a mismatch is decided, cut frames and the silent-frame count.
 * ExpectCounts also requires every byte and frame to be decided by the end.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/check/EchoCheck.h"

namespace app::check {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Distinct, non-repeating bytes, as the random pattern gives.
Bytes Frame(int number, int size) {
  Bytes bytes;
  // Each frame number seeds its own generator, so frames differ. Adding 1 keeps frame 0's seed
  // from being zero.
  std::uint32_t state = 2654435761u * static_cast<std::uint32_t>(number + 1);
  for (int i = 0; i < size; ++i) {
    state = state * 1664525u + 1013904223u;
    // Takes the top 8 bits of each step.
    bytes.push_back(static_cast<std::uint8_t>(state >> 24));
  }
  return bytes;
}

// Every count but the bytes sent, and that nothing is left undecided; the bytes sent are what
// came back (less the extra) and what never did.
void ExpectCounts(const EchoCheck& check, const ByteCounts& bytes, const FrameCounts& frames) {
  // Bytes sent are checked through the identity instead of a table value. For "every tenth byte
  // dropped", 256 = 231 received - 0 extra + 25 lost.
  EXPECT_EQ(check.Bytes().received, bytes.received);
  EXPECT_EQ(check.Bytes().lost, bytes.lost);
  EXPECT_EQ(check.Bytes().corrupted, bytes.corrupted);
  EXPECT_EQ(check.Bytes().extra, bytes.extra);
  EXPECT_EQ(check.Bytes().late, bytes.late);
  EXPECT_EQ(check.Bytes().sent, check.Bytes().received - check.Bytes().extra + check.Bytes().lost);
  EXPECT_EQ(check.Frames().sent, frames.sent);
  EXPECT_EQ(check.Frames().received, frames.received);
  EXPECT_EQ(check.Frames().lost, frames.lost);
  EXPECT_EQ(check.Frames().corrupted, frames.corrupted);
  EXPECT_EQ(check.Frames().late, frames.late);
  // Zero outstanding and zero in flight mean every byte and every frame has been settled as
  // received, lost, corrupted, extra or late.
  EXPECT_EQ(check.Outstanding(), 0);
  EXPECT_EQ(check.FramesInFlight(), 0);
}

// One way the far end can spoil the echo of the whole stream. firstChangeOffset is the offset
// inside the first corrupted frame.
struct Fault {
  const char* name;
  // Turns the bytes sent into the bytes that come back.
  std::function<Bytes(const Bytes&)> echo;
  ByteCounts expected;  // sent is filled in by the test
  FrameCounts frames;
  std::optional<std::int32_t> firstChangeOffset;
};

TEST(EchoCheckTest, CountsEachKindOfFaultOverAStreamOfFrames) {
  constexpr int kFrames = 4;
  constexpr int kSize = 64;
  const std::vector<Fault> faults = {
      {"intact", [](const Bytes& b) { return b; }, {0, 256, 0, 0, 0}, {kFrames, kFrames, 0, 0}, {}},
      {"one byte changed",
       [](Bytes b) {
         // Stream byte 70 is byte 6 of frame 1 (bytes 64 to 127). So three frames come back whole,
         // one is corrupted, and the first change is at offset 6.
         b[70] ^= 0x10;
         return b;
       },
       {0, 256, 0, 1, 0},
       {kFrames, 3, 0, 1},
       6},
      {"every tenth byte dropped",
       [](const Bytes& b) {
         Bytes out;
         for (std::size_t i = 0; i < b.size(); ++i) {
           // Drops stream indices 9, 19, …, 249: 25 of 256 bytes. Every frame loses at least six
           // bytes, so all four frames are lost although 231 bytes come back.
           if ((i + 1) % 10 != 0) out.push_back(b[i]);
         }
         return out;
       },
       {0, 231, 25, 0, 0},
       {kFrames, 0, kFrames, 0},
       {}},
      {"a byte doubled",
       [](Bytes b) {
         // Repeats stream byte 100, which is offset 36 of frame 1. That gives 257 received and 1
         // extra, and all four frames still count as whole.
         b.insert(b.begin() + 100, b[100]);
         return b;
       },
       {0, 257, 0, 0, 1},
       {kFrames, kFrames, 0, 0},
       {}},
      {"a burst of three changed",
       [](Bytes b) {
         // Bytes 130 to 132 are offsets 2 to 4 of frame 2. That gives three corrupted bytes, one
         // corrupted frame, and first change offset 2.
         for (int i = 130; i < 133; ++i)
           b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(~b[static_cast<std::size_t>(i)]);
         return b;
       },
       {0, 256, 0, 3, 0},
       {kFrames, 3, 0, 1},
       2},
      {"the last frame's tail never comes",
       [](const Bytes& b) { return Bytes(b.begin(), b.end() - 5); },
       {0, 251, 5, 0, 0},
       {kFrames, 3, 1, 0},
       {}},
      {"silent", [](const Bytes&) { return Bytes(); }, {0, 0, 256, 0, 0}, {kFrames, 0, kFrames, 0}, {}},
  };
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.name);
    // A fresh check for each fault, so counts never carry over.
    EchoCheck check;
    const auto start = Clock::now();
    Bytes stream;
    for (int frame = 0; frame < kFrames; ++frame) {
      const Bytes bytes = Frame(frame, kSize);
      // All four frames are sent at one instant before any echo, so the check must match one
      // stream against several frames in flight.
      check.Sent(frame, bytes, start);
      stream.insert(stream.end(), bytes.begin(), bytes.end());
    }
    const Bytes back = fault.echo(stream);
    // In uneven pieces, as reads deliver them.
    for (std::size_t at = 0; at < back.size(); at += 7) {
      // Seven-byte pieces do not divide 64, so pieces straddle frame boundaries.
      check.Received(std::span(back).subspan(at, std::min<std::size_t>(7, back.size() - at)), start);
    }
    // GiveUp settles whatever is still waiting, so a missing tail ends as lost and nothing stays
    // outstanding.
    check.GiveUp(start);

    EXPECT_EQ(check.Bytes().sent, kFrames * kSize);
    ExpectCounts(check, fault.expected, fault.frames);
    ASSERT_EQ(check.FirstCorruption().has_value(), fault.firstChangeOffset.has_value());
    if (fault.firstChangeOffset) {
      EXPECT_EQ(check.FirstCorruption()->offset, *fault.firstChangeOffset);
    }
  }
}

// Frames that time out one after another while their echo is still on its way.
struct LateCase {
  const char* name;
  std::function<void(EchoCheck&, Clock::time_point)> run;
  ByteCounts expected;  // sent is not checked
  FrameCounts frames;
  // The frame number of the first corruption, unlike Fault's offset.
  std::optional<std::int64_t> firstChangeFrame;
};

TEST(EchoCheckTest, BytesThatComeAfterTheirFrameTimedOutAreLateAndBelongToTheirOwnFrame) {
  const Bytes f0 = Frame(0, 64);
  const Bytes f1 = Frame(1, 64);
  const Bytes f2 = Frame(2, 64);
  // Sends a frame and gives up on it at once, so it has timed out before any of its echo arrives.
  const auto timedOut = [](EchoCheck& check, int number, const Bytes& bytes, Clock::time_point at) {
    check.Sent(number, bytes, at);
    check.GiveUp(at);
  };
  const std::vector<LateCase> cases = {
      {"two frames' echo comes while the third is out",
       [&](EchoCheck& check, Clock::time_point at) {
         // The echo of frames 0 and 1 arrives after both timed out. Their 128 bytes count as
         // received and late, and both frames as late. Frame 2 gets nothing, so it counts 64 lost
         // bytes and one lost frame.
         timedOut(check, 0, f0, at);
         timedOut(check, 1, f1, at);
         check.Sent(2, f2, at);
         Bytes back = f0;
         back.insert(back.end(), f1.begin(), f1.end());
         for (std::size_t i = 0; i < back.size(); i += 7) {
           check.Received(std::span(back).subspan(i, std::min<std::size_t>(7, back.size() - i)), at);
         }
         check.GiveUp(at);
       },
       {0, 128, 64, 0, 0, 128},
       {3, 0, 1, 0, 2},
       {}},
      {"the tail of a frame comes late, then the next frame in time",
       [&](EchoCheck& check, Clock::time_point at) {
         // Forty bytes arrive in time and the other 24 after the give-up. Frame 0 is late with 24
         // late bytes, and frame 1 then arrives whole.
         check.Sent(0, f0, at);
         check.Received(std::span(f0).first(40), at);
         check.GiveUp(at);
         check.Sent(1, f1, at);
         check.Received(std::span(f0).subspan(40), at);
         check.Received(f1, at);
       },
       {0, 128, 0, 0, 0, 24},
       {2, 1, 0, 0, 1},
       {}},
      {"a late byte came back changed",
       [&](EchoCheck& check, Clock::time_point at) {
         timedOut(check, 0, f0, at);
         check.Sent(1, f1, at);
         Bytes back = f0;
         // The changed late byte counts as corrupted, not late. So 63 late plus 1 corrupted make
         // up frame 0's 64, and the first corruption is in frame 0.
         back[9] ^= 0x40;
         check.Received(back, at);
         check.Received(f1, at);
       },
       {0, 128, 0, 1, 0, 63},
       {2, 1, 0, 1, 1},
       0},
      {"a frame that never comes back, then the next in time",
       [&](EchoCheck& check, Clock::time_point at) {
         // Frame 0's echo never arrives, so its 64 bytes stay lost while frame 1 is received.
         timedOut(check, 0, f0, at);
         check.Sent(1, f1, at);
         check.Received(f1, at);
       },
       {0, 64, 64, 0, 0, 0},
       {2, 1, 1, 0, 0},
       {}},
      {"a frame that never comes back, then the next with its first byte changed",
       [&](EchoCheck& check, Clock::time_point at) {
         timedOut(check, 0, f0, at);
         check.Sent(1, f1, at);
         Bytes back = f1;
         // The changed first byte is charged to frame 1, not taken as a stray of timed-out frame
         // 0. Frame 1 is corrupted and is where the first corruption lies.
         back[0] ^= 0x01;
         check.Received(back, at);
       },
       {0, 64, 64, 1, 0, 0},
       {2, 0, 1, 1, 0},
       1},
      {"frames alike: an echo that fits both is the frame out now",
       [&](EchoCheck& check, Clock::time_point at) {
         timedOut(check, 0, f0, at);
         // Frame 1 carries the same bytes as frame 0. The echo is credited to frame 1, which is in
         // flight, and frame 0 stays lost.
         check.Sent(1, f0, at);
         check.Received(f0, at);
       },
       {0, 64, 64, 0, 0, 0},
       {2, 1, 1, 0, 0},
       {}},
  };
  for (const LateCase& c : cases) {
    SCOPED_TRACE(c.name);
    EchoCheck check;
    // Every step uses one time point, so no case depends on elapsed time.
    c.run(check, Clock::now());
    ExpectCounts(check, c.expected, c.frames);
    ASSERT_EQ(check.FirstCorruption().has_value(), c.firstChangeFrame.has_value());
    if (c.firstChangeFrame) {
      EXPECT_EQ(check.FirstCorruption()->frame, *c.firstChangeFrame);
    }
  }
}

TEST(EchoCheckTest, ALateFrameIsTimedToItsLastByteAndShowsTheFarEndIsThere) {
  EchoCheck check;
  const auto start = Clock::now();
  const Bytes first = Frame(0, 16);
  for (int frame = 0; frame < 3; ++frame) {
    check.Sent(frame, Frame(frame, 16), start);
    check.GiveUp(start);
  }
  EXPECT_EQ(check.SilentFramesInRow(), 3);
  // The echo of frame 0 arrives 1.5 s after it was sent. That resets the silent run and records
  // one round trip of 1.5e6 µs.
  check.Received(first, start + std::chrono::milliseconds(1500));
  EXPECT_EQ(check.SilentFramesInRow(), 0);
  ASSERT_EQ(check.RoundTripsUs().size(), 1u);
  EXPECT_DOUBLE_EQ(check.RoundTripsUs()[0], 1.5e6);
}

TEST(EchoCheckTest, AFrameEndsWhenItsLastByteIsBackAndIsTimedFromItsStart) {
  EchoCheck check;
  const auto start = Clock::now();
  const Bytes first = Frame(0, 16);
  check.Sent(0, first, start);
  // Fifteen of 16 bytes at 40 µs leave the frame open with one byte outstanding.
  check.Received(std::span(first).first(15), start + std::chrono::microseconds(40));
  EXPECT_EQ(check.FramesDone(), 0);
  EXPECT_EQ(check.Outstanding(), 1);
  check.Received(std::span(first).last(1), start + std::chrono::microseconds(90));
  EXPECT_EQ(check.FramesDone(), 1);
  ASSERT_EQ(check.RoundTripsUs().size(), 1u);
  // The round trip runs from the send to the last byte (90 µs), not to the first byte's 40 µs.
  EXPECT_DOUBLE_EQ(check.RoundTripsUs()[0], 90.0);
}

TEST(EchoCheckTest, WaitsForEnoughBytesBeforeDecidingAMismatch) {
  EchoCheck check;
  const auto now = Clock::now();
  const Bytes frame = Frame(0, 64);
  check.Sent(0, frame, now);
  // Byte 3 is missing; what follows it has not all come yet.
  Bytes back(frame.begin(), frame.begin() + 3);
  // Byte 3 is skipped: back holds bytes 0 to 2 and 4 to 9.
  back.insert(back.end(), frame.begin() + 4, frame.begin() + 10);
  check.Received(back, now);
  EXPECT_EQ(check.Bytes().lost, 0);
  // 61 = 64 minus the three bytes matched. Bytes 4 to 9 stay undecided because they do not yet
  // prove a drop rather than a change.
  EXPECT_EQ(check.Outstanding(), 61);
  check.Received(std::span(frame).subspan(10), now);
  // With the rest in, the gap reads as one lost byte and no corruption.
  EXPECT_EQ(check.Bytes().lost, 1);
  EXPECT_EQ(check.Bytes().corrupted, 0);
  EXPECT_EQ(check.Outstanding(), 0);
}

TEST(EchoCheckTest, ACutFrameCountsAsLostAndItsMissingBytesAsNotSent) {
  EchoCheck check;
  const auto now = Clock::now();
  const Bytes frame = Frame(0, 32);
  check.Sent(0, frame, now);
  // Cuts the 32-byte frame to 20 bytes. Sent drops to 20, and the 20 echoed bytes lose nothing,
  // but the frame itself counts as lost, not received.
  check.Truncate(20);
  check.Received(std::span(frame).first(20), now);
  EXPECT_EQ(check.Bytes().sent, 20);
  EXPECT_EQ(check.Bytes().lost, 0);
  EXPECT_EQ(check.Frames().lost, 1);
  EXPECT_EQ(check.Frames().received, 0);
}

TEST(EchoCheckTest, ThreeFramesWithNothingBackInARowAreSilent) {
  EchoCheck check;
  const auto now = Clock::now();
  for (int frame = 0; frame < 3; ++frame) {
    check.Sent(frame, Frame(frame, 8), now);
    // Each frame is given up with nothing back.
    check.GiveUp(now);
  }
  EXPECT_EQ(check.SilentFramesInRow(), 3);
  const Bytes answered = Frame(3, 8);
  check.Sent(3, answered, now);
  // One answered frame resets the silent run to zero.
  check.Received(answered, now);
  EXPECT_EQ(check.SilentFramesInRow(), 0);
}

}  // namespace
}  // namespace app::check
