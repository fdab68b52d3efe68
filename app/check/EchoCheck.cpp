#include "app/check/EchoCheck.h"

#include <algorithm>
#include <cstring>

namespace app::check {

void EchoCheck::Sent(std::int64_t number, std::vector<std::uint8_t> bytes, Clock::time_point at) {
  Frame frame;
  frame.number = number;
  frame.start = sentEnd_;
  frame.sentAt = at;
  sentEnd_ += static_cast<std::int64_t>(bytes.size());
  bytes_.sent += static_cast<std::int64_t>(bytes.size());
  ++frameCounts_.sent;
  frame.bytes = std::move(bytes);
  frames_.push_back(std::move(frame));
}

void EchoCheck::Truncate(std::size_t taken) {
  Frame& last = frames_.back();
  const auto dropped = static_cast<std::int64_t>(last.bytes.size() - std::min(taken, last.bytes.size()));
  last.bytes.resize(last.bytes.size() - static_cast<std::size_t>(dropped));
  last.cut = true;
  sentEnd_ -= dropped;
  bytes_.sent -= dropped;
}

void EchoCheck::Received(std::span<const std::uint8_t> bytes, Clock::time_point at) {
  bytes_.received += static_cast<std::int64_t>(bytes.size());
  if (pendingHead_ > 0 && pendingHead_ == pending_.size()) {
    pending_.clear();
    pendingHead_ = 0;
  }
  pending_.insert(pending_.end(), bytes.begin(), bytes.end());
  Drain(at, false);
}

void EchoCheck::GiveUp(Clock::time_point at) {
  Drain(at, true);
  Lose(sentEnd_ - position_);
  FinishFrames(at);
}

void EchoCheck::Drain(Clock::time_point at, bool final) {
  while (Pending() > 0) {
    FinishFrames(at);
    if (position_ == sentEnd_) {
      bytes_.extra += static_cast<std::int64_t>(Pending());
      Consume(Pending());
      break;
    }
    const Frame& frame = frames_.front();
    const std::size_t span = std::min<std::size_t>(Pending(), static_cast<std::size_t>(frame.End() - position_));
    const std::uint8_t* expected = frame.bytes.data() + (position_ - frame.start);
    const std::uint8_t* received = pending_.data() + pendingHead_;
    std::size_t same = span;
    if (std::memcmp(expected, received, span) != 0)
      same = static_cast<std::size_t>(std::mismatch(expected, expected + span, received).first - expected);
    if (same > 0) {
      Answer(static_cast<std::int64_t>(same), false, at);
      Consume(same);
      continue;
    }
    if (!Resolve(at, final)) break;
  }
  FinishFrames(at);
}

bool EchoCheck::Resolve(Clock::time_point at, bool final) {
  const std::size_t pending = Pending();
  // Enough to look ahead, or an answer for every byte outstanding: more bytes could only be extra.
  if (!final && pending < static_cast<std::size_t>(kLookahead + kReach) &&
      static_cast<std::int64_t>(pending) < Outstanding()) {
    return false;
  }

  const auto changeOne = [&] {
    const Frame& frame = frames_.front();
    if (!firstCorruption_) {
      firstCorruption_ = Corruption{frame.number, static_cast<std::int32_t>(position_ - frame.start),
                                    Expected(position_), pending_[pendingHead_]};
    }
    Answer(1, true, at);
    Consume(1);
  };
  if (Agrees(position_ + 1, 1)) {
    changeOne();
    return true;
  }
  for (std::int64_t reach = 1; reach <= kReach; ++reach) {
    if (position_ + reach < sentEnd_ && Agrees(position_ + reach, 0)) {
      Lose(reach);
      return true;
    }
    if (static_cast<std::size_t>(reach) < pending && Agrees(position_, static_cast<std::size_t>(reach))) {
      bytes_.extra += reach;
      Consume(static_cast<std::size_t>(reach));
      return true;
    }
  }
  changeOne();
  return true;
}

// The expected bytes from `expectedAt` and the pending ones from `receivedAt` agree for
// kLookahead bytes, or to the end of both when fewer are left on each side.
bool EchoCheck::Agrees(std::int64_t expectedAt, std::size_t receivedAt) const {
  const std::int64_t expectedLeft = sentEnd_ - expectedAt;
  const auto receivedLeft = static_cast<std::int64_t>(Pending() - std::min(Pending(), receivedAt));
  const std::int64_t length = std::min({kLookahead, expectedLeft, receivedLeft});
  for (std::int64_t i = 0; i < length; ++i) {
    if (Expected(expectedAt + i) != pending_[pendingHead_ + receivedAt + static_cast<std::size_t>(i)]) return false;
  }
  return length == kLookahead || expectedLeft == receivedLeft;
}

std::uint8_t EchoCheck::Expected(std::int64_t at) const {
  for (const Frame& frame : frames_) {
    if (at < frame.End()) return frame.bytes[static_cast<std::size_t>(at - frame.start)];
  }
  return 0;
}

void EchoCheck::Consume(std::size_t count) { pendingHead_ += count; }

void EchoCheck::Answer(std::int64_t count, bool changed, Clock::time_point at) {
  while (count > 0) {
    auto frame = std::find_if(frames_.begin(), frames_.end(), [&](const Frame& f) { return position_ < f.End(); });
    const std::int64_t here = std::min(count, frame->End() - position_);
    frame->answered += here;
    if (changed) {
      frame->corrupted += here;
      bytes_.corrupted += here;
    }
    frame->lastAt = at;
    position_ += here;
    count -= here;
    if (position_ == frame->End()) frame->lastByteBack = true;
  }
}

void EchoCheck::Lose(std::int64_t count) {
  while (count > 0) {
    auto frame = std::find_if(frames_.begin(), frames_.end(), [&](const Frame& f) { return position_ < f.End(); });
    const std::int64_t here = std::min(count, frame->End() - position_);
    frame->lost += here;
    bytes_.lost += here;
    position_ += here;
    count -= here;
  }
}

void EchoCheck::FinishFrames(Clock::time_point at) {
  while (!frames_.empty() && frames_.front().End() <= position_) {
    const Frame& frame = frames_.front();
    if (frame.lost > 0 || frame.cut) ++frameCounts_.lost;
    if (frame.corrupted > 0) ++frameCounts_.corrupted;
    if (frame.lost == 0 && frame.corrupted == 0 && !frame.cut) ++frameCounts_.received;
    if (frame.lastByteBack) {
      roundTripsUs_.push_back(std::chrono::duration<double, std::micro>(frame.lastAt - frame.sentAt).count());
    }
    silentInRow_ = frame.answered == 0 ? silentInRow_ + 1 : 0;
    ++framesDone_;
    lastFrameDone_ = at;
    frames_.pop_front();
  }
  if (pendingHead_ > 64 * 1024 && pendingHead_ * 2 > pending_.size()) {
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pendingHead_));
    pendingHead_ = 0;
  }
}

}  // namespace app::check
