#pragma once
// A counter a thread can sleep on until another thread moves it on: the wake-up of a thread's
// message queue. Waking costs a system call only while somebody sleeps, and a sleeper that wakes
// takes no lock, so a hand-off between two threads costs two futex calls and nothing more (a
// condition variable adds a third, on the mutex it takes back after every sleep).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

namespace serial::platform {

class WakeCounter {
 public:
  using Clock = std::chrono::steady_clock;

  // The current value: read it before checking what a sleep should wait for.
  std::uint32_t Value() const { return value_.load(std::memory_order_seq_cst); }
  // Moves the counter on and wakes every thread sleeping on it.
  void Bump();
  // Sleeps while the counter still holds `seen`, until `deadline` if one is given. False when
  // the deadline passed first; true when the counter moved (or the sleep ended spuriously, so
  // the caller re-checks its condition).
  bool SleepWhile(std::uint32_t seen, std::optional<Clock::time_point> deadline);

 private:
  std::atomic<std::uint32_t> value_{0};
  std::atomic<std::uint32_t> sleepers_{0};
};

}  // namespace serial::platform
