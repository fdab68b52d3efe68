#pragma once
// Compares the bytes that come back with the frames that went out, in order, and counts what
// happened to each byte: back unchanged, changed (corrupted), back unchanged but after its frame
// had timed out (late), never back (lost), or back without having been sent (extra).
//
// The stream is walked in step with the frames sent. Where the two part, a few bytes on each
// side decide between one changed byte, bytes lost, and bytes added: the first explanation
// under which the next kLookahead bytes agree again wins (a changed byte first, then the
// fewest bytes lost or added, up to kReach). While too few bytes are there to decide (and not
// every outstanding byte has an answer yet), the check waits for more; GiveUp decides with what
// came and counts the rest as lost.
//
// Bytes given up on are still looked for: an echo comes back in order, so what comes next may
// be their late echo, matched to its own frame (the frame then counts as late instead of lost).
// The frames still out come first: bytes that fit them as well as the given-up ones are theirs,
// and once any of them has come, the given-up bytes before it are lost for good.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

namespace app::check {

using Clock = std::chrono::steady_clock;

struct ByteCounts {
  std::int64_t sent = 0;
  std::int64_t received = 0;  // every byte that came back, extra ones included
  std::int64_t lost = 0;
  std::int64_t corrupted = 0;
  std::int64_t extra = 0;
  std::int64_t late = 0;  // back unchanged after their frame had timed out
};

struct FrameCounts {
  std::int64_t sent = 0;
  std::int64_t received = 0;   // back whole and unchanged, in time
  std::int64_t lost = 0;       // at least one byte never came back
  std::int64_t corrupted = 0;  // at least one byte came back changed
  std::int64_t late = 0;       // at least one byte came back after the frame had timed out
};

// The first byte that came back changed.
struct Corruption {
  std::int64_t frame = 0;
  std::int32_t offset = 0;
  std::uint8_t expected = 0;
  std::uint8_t received = 0;
};

class EchoCheck {
 public:
  static constexpr std::int64_t kLookahead = 4;
  static constexpr std::int64_t kReach = 32;

  // Frame `number` goes out now; call before its bytes are written.
  void Sent(std::int64_t number, std::vector<std::uint8_t> bytes, Clock::time_point at);
  // The port took only `taken` bytes of the last frame sent (a write cut short); the frame counts
  // as lost.
  void Truncate(std::size_t taken);
  // Bytes came back at `at`.
  void Received(std::span<const std::uint8_t> bytes, Clock::time_point at);
  // The outstanding bytes' time is up: what came is decided, the rest counts as lost (until it
  // comes late).
  void GiveUp(Clock::time_point at);

  // Sent bytes that have not been decided yet.
  std::int64_t Outstanding() const { return sentEnd_ - std::max(position_, givenUpEnd_); }
  // Frames sent and not finished.
  std::int64_t FramesInFlight() const { return inFlight_; }
  // Frames finished in a row of which nothing at all came back.
  std::int64_t SilentFramesInRow() const { return silentInRow_; }
  // When the last frame was finished (its last byte decided).
  Clock::time_point LastFrameDone() const { return lastFrameDone_; }
  std::int64_t FramesDone() const { return framesDone_; }

  const ByteCounts& Bytes() const { return bytes_; }
  const FrameCounts& Frames() const { return frameCounts_; }
  const std::optional<Corruption>& FirstCorruption() const { return firstCorruption_; }
  // The time from each frame's start to the arrival of its last byte, in microseconds, for the
  // frames whose last byte came back (late ones too).
  const std::vector<double>& RoundTripsUs() const { return roundTripsUs_; }

 private:
  struct Frame {
    std::int64_t number = 0;
    std::int64_t start = 0;
    std::vector<std::uint8_t> bytes;
    Clock::time_point sentAt;
    std::int64_t answered = 0;  // bytes back, unchanged or not
    std::int64_t lost = 0;
    std::int64_t corrupted = 0;
    std::int64_t late = 0;
    bool lastByteBack = false;
    bool cut = false;   // the port did not take all of it
    bool done = false;  // finished and counted; its bytes may still come late
    Clock::time_point lastAt;
    std::int64_t End() const { return start + static_cast<std::int64_t>(bytes.size()); }
  };

  void Drain(Clock::time_point at, bool final);
  // Whether the bytes that came are the echo of the frames still out rather than late bytes of
  // those given up; nullopt when too few have come to tell.
  std::optional<bool> ForFramesOut(bool final) const;
  // How the bytes that came part from the stream at `from`: one changed, `count` lost or
  // `count` added, by the first under which they agree again; nullopt when none fits.
  struct Explanation {
    enum Kind : std::uint8_t { Change, Lose, Extra } kind;
    std::int64_t count;
  };
  std::optional<Explanation> Explain(std::int64_t from) const;
  // Decides one mismatch at the current position; false when more bytes are needed.
  bool Resolve(Clock::time_point at, bool final);
  bool Agrees(std::int64_t expectedAt, std::size_t receivedAt) const;
  std::uint8_t Expected(std::int64_t at) const;
  std::size_t Pending() const { return pending_.size() - pendingHead_; }
  void Consume(std::size_t count);
  // Decides `count` bytes from the current position as answered (changed or not) or lost.
  void Answer(std::int64_t count, bool changed, Clock::time_point at);
  void Lose(std::int64_t count);
  Frame& FrameAt(std::int64_t at);
  void FinishFrames(Clock::time_point at);
  // Adds (sign 1) or takes back (sign -1) what a finished frame counts for.
  void CountFrame(const Frame& frame, int sign);

  std::deque<Frame> frames_;
  std::int64_t sentEnd_ = 0;
  // Where the next byte that comes is looked for; below givenUpEnd_ it is late.
  std::int64_t position_ = 0;
  std::int64_t givenUpEnd_ = 0;
  std::int64_t inFlight_ = 0;
  std::vector<std::uint8_t> pending_;
  std::size_t pendingHead_ = 0;

  ByteCounts bytes_;
  FrameCounts frameCounts_;
  std::optional<Corruption> firstCorruption_;
  std::vector<double> roundTripsUs_;
  std::int64_t silentInRow_ = 0;
  std::int64_t framesDone_ = 0;
  Clock::time_point lastFrameDone_;
};

}  // namespace app::check
