/*
 * EchoCheck matches returned bytes against the sent stream. Sent lays frames end to end on one
 * byte axis [0, sentEnd_). Received appends to pending_, which is read from pendingHead_, and
 * Drain moves position_ forward, matching runs of bytes and asking Resolve and Explain about each
 * mismatch. GiveUp counts everything past the decided point as lost and moves givenUpEnd_ to
 * sentEnd_. FinishFrames then marks each frame done whose end lies at or before max(position_,
 * givenUpEnd_), counts it, and drops frames that position_ has passed. Whenever a done frame
 * changes later, CountFrame takes its old count back and adds the new one, so frameCounts_ stays
 * consistent.
 */
#include "app/check/EchoCheck.h"

#include <algorithm>
#include <cstring>

namespace app::check {

void EchoCheck::Sent(std::int64_t number, std::vector<std::uint8_t> bytes, Clock::time_point at) {
  Frame frame;
  frame.number = number;
  // For example, frames of 10 and then 6 bytes occupy [0, 10) and [10, 16).
  frame.start = sentEnd_;
  frame.sentAt = at;
  sentEnd_ += static_cast<std::int64_t>(bytes.size());
  bytes_.sent += static_cast<std::int64_t>(bytes.size());
  ++frameCounts_.sent;
  ++inFlight_;
  frame.bytes = std::move(bytes);
  frames_.push_back(std::move(frame));
}

void EchoCheck::Truncate(std::size_t taken) {
  Frame& last = frames_.back();
  // A done frame has already been counted. It is taken out first and counted again after the cut,
  // because cut alone marks it lost.
  if (last.done) CountFrame(last, -1);
  // For example, a 10-byte frame with 4 bytes taken drops 6, and sentEnd_ moves back by 6. A taken
  // value of the frame size or more drops nothing.
  const auto dropped = static_cast<std::int64_t>(last.bytes.size() - std::min(taken, last.bytes.size()));
  last.bytes.resize(last.bytes.size() - static_cast<std::size_t>(dropped));
  last.cut = true;
  sentEnd_ -= dropped;
  bytes_.sent -= dropped;
  // Given up on before its write ended (a stop meanwhile): the bytes that never went are not lost.
  if (givenUpEnd_ > sentEnd_) {
    last.lost -= givenUpEnd_ - sentEnd_;
    bytes_.lost -= givenUpEnd_ - sentEnd_;
    givenUpEnd_ = sentEnd_;
  }
  if (last.done) CountFrame(last, 1);
}

void EchoCheck::Received(std::span<const std::uint8_t> bytes, Clock::time_point at) {
  bytes_.received += static_cast<std::int64_t>(bytes.size());
  // When every buffered byte has been consumed, the buffer is reset before appending. This keeps
  // it from growing during a steady echo.
  if (pendingHead_ > 0 && pendingHead_ == pending_.size()) {
    pending_.clear();
    pendingHead_ = 0;
  }
  pending_.insert(pending_.end(), bytes.begin(), bytes.end());
  Drain(at, false);
}

void EchoCheck::GiveUp(Clock::time_point at) {
  Drain(at, true);
  // Counting starts at max(position_, givenUpEnd_) so that bytes already given up are not counted
  // lost twice. It walks frame by frame. For example, with position_ 12, sentEnd_ 16 and a frame
  // [10, 16), that frame gains 4 lost bytes.
  for (std::int64_t from = std::max(position_, givenUpEnd_); from < sentEnd_;) {
    Frame& frame = FrameAt(from);
    const std::int64_t here = frame.End() - from;
    frame.lost += here;
    bytes_.lost += here;
    from += here;
  }
  givenUpEnd_ = sentEnd_;
  FinishFrames(at);
}

void EchoCheck::Drain(Clock::time_point at, bool final) {
  while (Pending() > 0) {
    FinishFrames(at);
    // When no sent byte is still looked for, every pending byte is extra.
    if (position_ == sentEnd_) {
      bytes_.extra += static_cast<std::int64_t>(Pending());
      Consume(Pending());
      break;
    }
    // Inside the given-up range, the check first asks whether the new bytes belong to frames still
    // out. If too few bytes have come to tell, it waits for more.
    if (position_ < givenUpEnd_) {
      const std::optional<bool> forFramesOut = ForFramesOut(final);
      if (!forFramesOut) break;
      if (*forFramesOut) {
        // The echo has moved past the given-up bytes: they will never come.
        position_ = givenUpEnd_;
        continue;
      }
    }
    const Frame& frame = frames_.front();
    // The comparison stops at the current frame's end, so Answer always works within the bytes of
    // one frame per pass.
    const std::size_t span = std::min<std::size_t>(Pending(), static_cast<std::size_t>(frame.End() - position_));
    const std::uint8_t* expected = frame.bytes.data() + (position_ - frame.start);
    const std::uint8_t* received = pending_.data() + pendingHead_;
    std::size_t same = span;
    // memcmp covers the common case where everything matches. Only on a difference does mismatch
    // count the matching prefix.
    if (std::memcmp(expected, received, span) != 0)
      same = static_cast<std::size_t>(std::mismatch(expected, expected + span, received).first - expected);
    if (same > 0) {
      Answer(static_cast<std::int64_t>(same), false, at);
      Consume(same);
      continue;
    }
    // A zero-length match means the first byte differs. Resolve either decides one explanation or
    // asks to wait, and waiting ends this Drain.
    if (!Resolve(at, final)) break;
  }
  FinishFrames(at);
}

std::optional<bool> EchoCheck::ForFramesOut(bool final) const {
  if (givenUpEnd_ == sentEnd_) return false;
  // At most kLookahead (4) pending bytes are compared with the bytes from givenUpEnd_. Any
  // difference answers false. If all match but fewer than needed have come, the answer waits
  // unless this is final.
  const std::int64_t length = std::min(kLookahead, sentEnd_ - givenUpEnd_);
  const std::int64_t have = std::min(length, static_cast<std::int64_t>(Pending()));
  for (std::int64_t i = 0; i < have; ++i) {
    if (Expected(givenUpEnd_ + i) != pending_[pendingHead_ + static_cast<std::size_t>(i)]) return false;
  }
  if (have < length && !final) return std::nullopt;
  return true;
}

std::optional<EchoCheck::Explanation> EchoCheck::Explain(std::int64_t from) const {
  // A single changed byte is tried first. Then, for each reach from 1 to kReach (32), losing that
  // many expected bytes is tried before adding that many received ones. So the smallest reach
  // wins, and a loss wins a tie.
  if (Agrees(from + 1, 1)) return Explanation{Explanation::Change, 1};
  for (std::int64_t reach = 1; reach <= kReach; ++reach) {
    if (from + reach < sentEnd_ && Agrees(from + reach, 0)) return Explanation{Explanation::Lose, reach};
    if (static_cast<std::size_t>(reach) < Pending() && Agrees(from, static_cast<std::size_t>(reach))) {
      return Explanation{Explanation::Extra, reach};
    }
  }
  return std::nullopt;
}

bool EchoCheck::Resolve(Clock::time_point at, bool final) {
  const std::size_t pending = Pending();
  // Enough to look ahead, or an answer for every byte still looked for: more bytes could only
  // be extra.
  if (!final && pending < static_cast<std::size_t>(kLookahead + kReach) &&
      static_cast<std::int64_t>(pending) < sentEnd_ - position_) {
    return false;
  }
  const std::optional<Explanation> here = Explain(position_);
  // Bytes that fit no late byte but the frames still out, changed or not, are theirs.
  if (!here && position_ < givenUpEnd_ && Explain(givenUpEnd_)) {
    position_ = givenUpEnd_;
    return true;
  }
  // When no explanation fits, the byte counts as changed. That way each call that does not wait
  // still moves at least one byte, and Drain keeps making progress.
  const Explanation explanation = here.value_or(Explanation{Explanation::Change, 1});
  switch (explanation.kind) {
    case Explanation::Change: {
      const Frame& frame = frames_.front();
      // Only the first changed byte is kept. Its offset is measured from its frame's start.
      if (!firstCorruption_) {
        firstCorruption_ = Corruption{frame.number, static_cast<std::int32_t>(position_ - frame.start),
                                      Expected(position_), pending_[pendingHead_]};
      }
      Answer(1, true, at);
      Consume(1);
      break;
    }
    case Explanation::Lose: Lose(explanation.count); break;
    case Explanation::Extra:
      bytes_.extra += explanation.count;
      Consume(static_cast<std::size_t>(explanation.count));
      break;
  }
  return true;
}

// The expected bytes from `expectedAt` and the pending ones from `receivedAt` agree for
// kLookahead bytes, or to the end of both when fewer are left on each side.
bool EchoCheck::Agrees(std::int64_t expectedAt, std::size_t receivedAt) const {
  const std::int64_t expectedLeft = sentEnd_ - expectedAt;
  // receivedLeft is clamped to zero when receivedAt lies beyond the pending bytes.
  const auto receivedLeft = static_cast<std::int64_t>(Pending() - std::min(Pending(), receivedAt));
  const std::int64_t length = std::min({kLookahead, expectedLeft, receivedLeft});
  for (std::int64_t i = 0; i < length; ++i) {
    if (Expected(expectedAt + i) != pending_[pendingHead_ + receivedAt + static_cast<std::size_t>(i)]) return false;
  }
  // A short tail agrees only when both sides end together. For example, 2 expected and 2 received
  // bytes left agree, but 2 expected and 3 received do not.
  return length == kLookahead || expectedLeft == receivedLeft;
}

std::uint8_t EchoCheck::Expected(std::int64_t at) const {
  // The frames are scanned in order. A position past every frame's end gives 0.
  for (const Frame& frame : frames_) {
    if (at < frame.End()) return frame.bytes[static_cast<std::size_t>(at - frame.start)];
  }
  return 0;
}

void EchoCheck::Consume(std::size_t count) { pendingHead_ += count; }

EchoCheck::Frame& EchoCheck::FrameAt(std::int64_t at) {
  // At least one frame must end beyond `at`. Answer and Lose only pass positions below a frame's
  // end.
  return *std::find_if(frames_.begin(), frames_.end(), [&](const Frame& f) { return at < f.End(); });
}

void EchoCheck::Answer(std::int64_t count, bool changed, Clock::time_point at) {
  while (count > 0) {
    Frame& frame = FrameAt(position_);
    const std::int64_t here = std::min(count, frame.End() - position_);
    // A finished frame's bytes are late: counted lost when it timed out, counted again now.
    if (frame.done) {
      CountFrame(frame, -1);
      frame.lost -= here;
      bytes_.lost -= here;
      // A late byte that is also changed counts as corrupted, not late.
      if (!changed) {
        frame.late += here;
        bytes_.late += here;
      }
      // Any answer for a done frame ends a run of silent frames.
      silentInRow_ = 0;
    }
    frame.answered += here;
    if (changed) {
      frame.corrupted += here;
      bytes_.corrupted += here;
    }
    frame.lastAt = at;
    position_ += here;
    count -= here;
    if (position_ == frame.End()) {
      frame.lastByteBack = true;
      // A done frame's round trip is recorded here, because FinishFrames has already passed it. A
      // frame not yet done gets its round trip in FinishFrames, taken from lastAt.
      if (frame.done) roundTripsUs_.push_back(std::chrono::duration<double, std::micro>(at - frame.sentAt).count());
    }
    if (frame.done) CountFrame(frame, 1);
  }
}

void EchoCheck::Lose(std::int64_t count) {
  while (count > 0) {
    Frame& frame = FrameAt(position_);
    const std::int64_t here = std::min(count, frame.End() - position_);
    // A finished frame's bytes were counted lost when it timed out.
    if (!frame.done) {
      frame.lost += here;
      bytes_.lost += here;
    }
    position_ += here;
    count -= here;
  }
}

void EchoCheck::CountFrame(const Frame& frame, int sign) {
  // One frame may count in several categories. It counts as received only when it is in none of
  // them.
  const bool lost = frame.lost > 0 || frame.cut;
  const bool corrupted = frame.corrupted > 0;
  const bool late = frame.late > 0;
  if (lost) frameCounts_.lost += sign;
  if (corrupted) frameCounts_.corrupted += sign;
  if (late) frameCounts_.late += sign;
  if (!lost && !corrupted && !late) frameCounts_.received += sign;
}

void EchoCheck::FinishFrames(Clock::time_point at) {
  // Frames ending at or before the furthest decided byte, whether answered or given up, are
  // finished here, once each.
  const std::int64_t decided = std::max(position_, givenUpEnd_);
  for (Frame& frame : frames_) {
    if (frame.End() > decided) break;
    if (frame.done) continue;
    frame.done = true;
    --inFlight_;
    CountFrame(frame, 1);
    if (frame.lastByteBack) {
      roundTripsUs_.push_back(std::chrono::duration<double, std::micro>(frame.lastAt - frame.sentAt).count());
    }
    // A frame with no byte answered extends the silent run, and any other frame resets it to zero.
    silentInRow_ = frame.answered == 0 ? silentInRow_ + 1 : 0;
    ++framesDone_;
    lastFrameDone_ = at;
  }
  while (!frames_.empty() && frames_.front().End() <= position_) frames_.pop_front();
  // The buffer is compacted only when more than 64 KiB and over half of it has been consumed. This
  // bounds memory while keeping erases rare.
  if (pendingHead_ > 64 * 1024 && pendingHead_ * 2 > pending_.size()) {
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pendingHead_));
    pendingHead_ = 0;
  }
}

}  // namespace app::check
