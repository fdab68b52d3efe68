#pragma once
// One point in time that a blocking loop waits until, over the steady clock. Every loop that
// blocks asks it how long is left after each wake (EINTR, spurious wakes), so the total never
// stretches.

#include <chrono>
#include <cstdint>

#include "serial/platform/Types.h"

namespace serial::platform {

class Deadline {
 public:
  using Clock = std::chrono::steady_clock;

  static Deadline Never() { return Deadline(Clock::time_point::max()); }
  static Deadline At(Clock::time_point when) { return Deadline(when); }
  static Deadline After(Clock::duration span) { return Deadline(Clock::now() + span); }
  // A Windows time-out in milliseconds; INFINITE never expires.
  static Deadline AfterMs(DWORD ms) { return ms == INFINITE ? Never() : After(std::chrono::milliseconds(ms)); }

  bool IsNever() const { return when_ == Clock::time_point::max(); }
  bool Expired() const { return !IsNever() && Clock::now() >= when_; }
  Clock::time_point When() const { return when_; }

  // Milliseconds left for poll(): -1 for never, rounded up so a wait never ends early.
  int PollTimeoutMs() const {
    if (IsNever()) return -1;
    const auto left = when_ - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms > INT32_MAX ? INT32_MAX : static_cast<int>(ms);
  }

  friend Deadline Earlier(Deadline a, Deadline b) { return a.when_ <= b.when_ ? a : b; }

 private:
  explicit Deadline(Clock::time_point when) : when_(when) {}
  Clock::time_point when_;
};

}  // namespace serial::platform
