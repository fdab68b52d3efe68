#include "serial/platform/detail/WakeCounter.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>

namespace serial::platform {

namespace {

long Futex(std::atomic<std::uint32_t>& word, int op, std::uint32_t value, const timespec* until) {
  return ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), op, value, until, nullptr,
                   FUTEX_BITSET_MATCH_ANY);
}

}  // namespace

void WakeCounter::Bump() {
  // Both sides use sequentially consistent order: either this thread sees the sleeper counted,
  // or the sleeper sees the new value and does not sleep.
  value_.fetch_add(1, std::memory_order_seq_cst);
  if (sleepers_.load(std::memory_order_seq_cst) != 0) Futex(value_, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr);
}

bool WakeCounter::SleepWhile(std::uint32_t seen, std::optional<Clock::time_point> deadline) {
  timespec until{};
  if (deadline) {
    // steady_clock is CLOCK_MONOTONIC, the clock FUTEX_WAIT_BITSET measures absolute times on.
    const auto since = deadline->time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    until.tv_sec = static_cast<time_t>(seconds.count());
    until.tv_nsec = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count());
  }
  sleepers_.fetch_add(1, std::memory_order_seq_cst);
  long result = 0;
  if (value_.load(std::memory_order_seq_cst) == seen) {
    result = Futex(value_, FUTEX_WAIT_BITSET_PRIVATE, seen, deadline ? &until : nullptr);
  }
  const int error = errno;
  sleepers_.fetch_sub(1, std::memory_order_seq_cst);
  return !(result != 0 && error == ETIMEDOUT);
}

}  // namespace serial::platform
