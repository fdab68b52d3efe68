/*
 * Exercises event objects. A parameter table crosses manual or auto reset, initial state and set
 * or reset actions, each checked by two zero-timeout waits. One test checks that named events are
 * refused with ERROR_NOT_SUPPORTED. Threaded tests show that an auto-reset set releases one waiter
 * and a manual-reset set releases all until reset. Waiters starts the blocking threads and polls
 * their release count against a time guard.
 */
#include "serial/platform/detail/Events.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "serial/platform/LastError.h"
#include "serial/platform/detail/Handles.h"
#include "serial/platform/detail/Waits.h"

namespace serial::platform {
namespace {

using namespace std::chrono_literals;

// Makes an unnamed event owned by ScopedHandle.
class EventHandle : public ScopedHandle {
 public:
  EventHandle(bool manualReset, bool initialState)
      : ScopedHandle(CreateEventW(nullptr, manualReset, initialState, nullptr)) {}
};

// kSetReset sets the event and then resets it.
enum Action { kNone, kSet, kReset, kSetReset };

struct StateCase {
  bool manualReset;
  bool initialState;
  Action action;
  // These are the results of two zero-timeout waits in a row. On an auto-reset event a successful
  // first wait takes the signal, so the second times out.
  DWORD firstWait;
  DWORD secondWait;
};

class EventStates : public testing::TestWithParam<StateCase> {};

TEST_P(EventStates, WaitsSeeTheStateAndAutoResetTakesIt) {
  const StateCase& c = GetParam();
  EventHandle event(c.manualReset, c.initialState);
  if (c.action == kSet || c.action == kSetReset) {
    ASSERT_TRUE(SetEvent(event));
  }
  if (c.action == kReset || c.action == kSetReset) {
    ASSERT_TRUE(ResetEvent(event));
  }
  EXPECT_EQ(WaitForSingleObject(event, 0), c.firstWait);
  EXPECT_EQ(WaitForSingleObject(event, 0), c.secondWait);
}

// For example, {false, true, kNone} expects WAIT_OBJECT_0 and then WAIT_TIMEOUT, because the
// auto-reset event starts signalled and the first wait takes that signal.
INSTANTIATE_TEST_SUITE_P(Table, EventStates,
                         testing::Values(StateCase{true, true, kNone, WAIT_OBJECT_0, WAIT_OBJECT_0},
                                         StateCase{false, true, kNone, WAIT_OBJECT_0, WAIT_TIMEOUT},
                                         StateCase{true, false, kNone, WAIT_TIMEOUT, WAIT_TIMEOUT},
                                         StateCase{false, false, kNone, WAIT_TIMEOUT, WAIT_TIMEOUT},
                                         StateCase{true, false, kSet, WAIT_OBJECT_0, WAIT_OBJECT_0},
                                         StateCase{false, false, kSet, WAIT_OBJECT_0, WAIT_TIMEOUT},
                                         StateCase{true, true, kReset, WAIT_TIMEOUT, WAIT_TIMEOUT},
                                         StateCase{false, true, kReset, WAIT_TIMEOUT, WAIT_TIMEOUT},
                                         StateCase{false, false, kSetReset, WAIT_TIMEOUT, WAIT_TIMEOUT}));

TEST(Events, NamedEventsAreNotOffered) {
  // Clearing the last error first keeps a stale ERROR_NOT_SUPPORTED from passing the check.
  SetLastError(0);
  EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, u"name"), 0u);
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

// Starts waiters that each count their release, then waits (with a hang guard) until `count`
// have been released.
class Waiters {
 public:
  Waiters(HANDLE event, int waiters) {
    for (int i = 0; i < waiters; ++i) {
      // The threads capture this. released_ is declared before threads_, so it is destroyed after
      // them.
      threads_.emplace_back([this, event] {
        EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
        ++released_;
      });
    }
  }
  // Joining blocks until every waiter has been released, so each test must release all of the
  // waiters it starts or it hangs here.
  ~Waiters() {
    for (auto& thread : threads_) thread.join();
  }
  Waiters(const Waiters&) = delete;
  Waiters& operator=(const Waiters&) = delete;

  // Polls every millisecond for up to ten seconds. Exact equality makes an extra release fail too.
  bool AwaitReleased(int count) const {
    const auto guard = std::chrono::steady_clock::now() + 10s;
    while (released_ < count && std::chrono::steady_clock::now() < guard) std::this_thread::sleep_for(1ms);
    return released_ == count;
  }
  int Released() const { return released_; }

 private:
  std::atomic<int> released_{0};
  std::vector<std::thread> threads_;
};

TEST(Events, AutoResetReleasesExactlyOneWaiterPerSet) {
  EventHandle event(false, false);
  Waiters waiters(event, 3);
  for (int set = 1; set <= 3; ++set) {
    ASSERT_TRUE(SetEvent(event));
    ASSERT_TRUE(waiters.AwaitReleased(set));
    // The pause gives any waiter that was wrongly released time to add to the count.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(waiters.Released(), set) << "one set released more than one waiter";
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT) << "the released waiter did not take the set";
  }
}

TEST(Events, ManualResetReleasesAllWaitersUntilReset) {
  EventHandle event(true, false);
  Waiters waiters(event, 3);
  ASSERT_TRUE(SetEvent(event));
  ASSERT_TRUE(waiters.AwaitReleased(3));
  // A manual-reset event stays signalled after it releases every waiter.
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  ASSERT_TRUE(ResetEvent(event));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
}

}  // namespace
}  // namespace serial::platform
