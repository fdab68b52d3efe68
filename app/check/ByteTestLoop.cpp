#include "app/check/ByteTestLoop.h"

#include <chrono>
#include <numeric>
#include <thread>
#include <vector>

#include "serial/platform/detail/Waits.h"

namespace app::check {

namespace {

namespace sp = serial::platform;

sp::DWORD MillisecondsUntil(Clock::time_point when, Clock::time_point now) {
  if (when <= now) return 0;
  return static_cast<sp::DWORD>(std::chrono::ceil<std::chrono::milliseconds>(when - now).count());
}

}  // namespace

void RunByteTests(std::span<ByteTestRun* const> runs, sp::HANDLE stop, const std::function<void(std::size_t)>& done) {
  std::vector<std::size_t> live(runs.size());
  std::iota(live.begin(), live.end(), std::size_t{0});
  // The stop event first: a wait takes the lowest object that is set, and an interrupt must not
  // wait behind the echoes that keep coming.
  std::vector<sp::HANDLE> handles;
  handles.reserve(2 * runs.size() + 1);
  while (!live.empty()) {
    handles.assign(1, stop);
    Clock::time_point wake = Clock::now() + std::chrono::hours(1);
    bool again = false;
    bool hearsStop = false;
    for (auto at = live.begin(); at != live.end();) {
      ByteTestRun& run = *runs[*at];
      const ByteTestRun::Turn turn = run.Step();
      if (turn == ByteTestRun::Turn::Done) {
        done(*at);
        at = live.erase(at);
        continue;
      }
      // A run with more to do still has its pending transfers in the wait, which then does not
      // sleep: the wait is what moves the devices of the others on.
      again = again || turn == ByteTestRun::Turn::Again;
      run.Waits(handles, wake);
      hearsStop = hearsStop || run.HearsStop();
      ++at;
    }
    if (live.empty()) break;
    const bool withStop = stop != 0 && hearsStop;
    const std::span<const sp::HANDLE> waited = std::span(handles).subspan(withStop ? 0 : 1);
    const Clock::time_point now = Clock::now();
    if (waited.empty()) {
      if (!again) std::this_thread::sleep_until(wake);
      continue;
    }
    const sp::DWORD woken = sp::WaitForMultipleObjects(static_cast<sp::DWORD>(waited.size()), waited.data(), sp::FALSE,
                                                       again ? 0 : MillisecondsUntil(wake, now));
    if (withStop && woken == sp::WAIT_OBJECT_0) {
      for (const std::size_t index : live) {
        if (runs[index]->HearsStop()) runs[index]->Interrupt();
      }
    }
  }
}

}  // namespace app::check
