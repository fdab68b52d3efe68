/*
 * Tests TThread through FunctionThread and a PriorityProbe subclass: start and wait rules,
 * termination, kept exceptions, message service while waiting, and each TThreadPriority's Linux
 * policy and nice value. PriorityProbe answers requests over two semaphores, so the scheduling is
 * read from inside the running thread. The last test lowers resource limits and drops CAP_SYS_NICE
 * in a helper thread to show that an unreachable priority falls back.
 */
#include "serial/framework/Thread.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <semaphore>
#include <stdexcept>
#include <string>

#include "serial/platform/MessageWindows.h"
#include "tests/framework/FunctionThread.h"

namespace serial {
namespace {

TEST(ThreadTest, TheBodyRunsOnItsOwnThreadOnlyOnceStarted) {
  std::thread::id ranOn;
  int runs = 0;
  // Built with false, so it is not started: ThreadID is still the default id, and WaitFor is
  // refused.
  FunctionThread thread(
      [&](FunctionThread&) {
        ranOn = std::this_thread::get_id();
        ++runs;
      },
      false);
  EXPECT_FALSE(thread.Finished());
  EXPECT_EQ(thread.ThreadID(), std::thread::id());
  EXPECT_THROW(thread.WaitFor(), std::logic_error);

  thread.Start();
  ASSERT_TRUE(thread.WaitFor(kHangGuardMs));
  EXPECT_TRUE(thread.Finished());
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(ranOn, thread.ThreadID());
  EXPECT_NE(ranOn, std::this_thread::get_id());
  // A thread starts at most once.
  EXPECT_THROW(thread.Start(), std::logic_error);
  EXPECT_EQ(thread.FatalException(), nullptr);
}

TEST(ThreadTest, TerminateIsSeenByTheBodyAndWaitForWaitsForItsEnd) {
  std::binary_semaphore gate{0};
  bool sawTerminated = false;
  FunctionThread thread([&](FunctionThread& self) {
    EXPECT_TRUE(gate.try_acquire_for(kHangGuard));
    sawTerminated = self.Terminated();
  });
  // The body is held at the gate, so a 20 ms wait must time out.
  EXPECT_FALSE(thread.WaitFor(20));
  EXPECT_FALSE(thread.Terminated());

  // Terminate comes before the gate opens, so the body sees the flag as soon as it wakes.
  thread.Terminate();
  gate.release();
  ASSERT_TRUE(thread.WaitFor(kHangGuardMs));
  EXPECT_TRUE(sawTerminated);
}

TEST(ThreadTest, AnExceptionEscapingTheBodyIsKept) {
  FunctionThread thread([](FunctionThread&) { throw std::runtime_error("body failed"); });
  ASSERT_TRUE(thread.WaitFor(kHangGuardMs));
  // The exception is kept rather than rethrown on the thread, and the owner can rethrow it later.
  ASSERT_NE(thread.FatalException(), nullptr);
  try {
    std::rethrow_exception(thread.FatalException());
  } catch (const std::runtime_error& failure) {
    EXPECT_STREQ(failure.what(), "body failed");
  }
}

TEST(ThreadTest, WaitForByTheThreadItselfIsRefused) {
  bool refused = false;
  FunctionThread thread([&](FunctionThread& self) {
    try {
      // A thread waiting for its own end would never return, so the call throws std::logic_error.
      self.WaitFor();
    } catch (const std::logic_error&) {
      refused = true;
    }
  });
  ASSERT_TRUE(thread.WaitFor(kHangGuardMs));
  EXPECT_TRUE(refused);
}

// A thread waiting for another thread's end still takes the messages sent to its own windows.
TEST(ThreadTest, AWorkerWaitingForAnotherServesItsWindows) {
  platform::LRESULT got = 0;
  std::thread::id servedOn;
  std::thread::id waiterId;
  FunctionThread waiter([&](FunctionThread&) {
    waiterId = std::this_thread::get_id();
    const platform::HWND window =
        platform::CreateMessageWindow([&](platform::HWND, platform::UINT, platform::WPARAM wParam, platform::LPARAM) {
          servedOn = std::this_thread::get_id();
          return static_cast<platform::LRESULT>(wParam + 1);
        });
    // The sender blocks in SendMessageW while the waiter sits in sender.WaitFor, so the reply 41 +
    // 1 = 42 arrives only if that wait serves the window on the waiter's thread.
    FunctionThread sender([&](FunctionThread&) { got = platform::SendMessageW(window, platform::WM_USER, 41, 0); });
    EXPECT_TRUE(sender.WaitFor(kHangGuardMs));
    platform::DestroyMessageWindow(window);
  });
  ASSERT_TRUE(waiter.WaitFor(kHangGuardMs));
  EXPECT_EQ(got, 42);
  EXPECT_EQ(servedOn, waiterId);
}

struct Scheduling {
  int policy = -1;
  int nice = 0;
};

Scheduling CurrentScheduling() {
  // Policy 0 means the calling thread. Nice is read by thread id, because on Linux getpriority
  // with a tid reports that one thread.
  return {sched_getscheduler(0), getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()))};
}

// Reports its own scheduling on request, so a priority set while it runs can be observed.
class PriorityProbe final : public TThread {
 public:
  // The priority is set before Start only when given, otherwise the default stays.
  explicit PriorityProbe(std::optional<TThreadPriority> atStart) {
    if (atStart) SetPriority(*atStart);
    Start();
  }
  // Releasing `request_` after Terminate wakes the loop from acquire so it can see the flag and
  // return; without it, WaitFor would block for ever.
  ~PriorityProbe() override {
    Terminate();
    request_.release();
    WaitFor();
  }

  // Nullopt means the thread gave no report within kHangGuard.
  std::optional<Scheduling> Read() {
    request_.release();
    if (!reported_.try_acquire_for(kHangGuard)) return std::nullopt;
    return last_;
  }

 protected:
  void Execute() override {
    for (;;) {
      request_.acquire();
      if (Terminated()) return;
      // `last_` is written before `reported_` is released and read only after Read acquires it, so
      // the semaphore orders the two accesses.
      last_ = CurrentScheduling();
      reported_.release();
    }
  }

 private:
  std::binary_semaphore request_{0};
  std::binary_semaphore reported_{0};
  Scheduling last_;
};

// Lowering a thread's priority is always allowed; raising it may fall back, never below normal.
void ExpectScheduling(TThreadPriority priority, const Scheduling& got, int baseNice) {
  // For example, tpLowest with a base nice of 0 expects 10, and with a base of 15 expects the cap
  // of 19.
  switch (priority) {
    case tpIdle: EXPECT_EQ(got.policy, SCHED_IDLE); break;
    case tpLowest: EXPECT_EQ(got.nice, std::min(baseNice + 10, 19)); break;
    case tpLower: EXPECT_EQ(got.nice, std::min(baseNice + 5, 19)); break;
    case tpNormal: EXPECT_EQ(got.nice, baseNice); break;
    case tpHigher:
    case tpHighest:
      EXPECT_EQ(got.policy, SCHED_OTHER);
      EXPECT_LE(got.nice, baseNice);
      break;
    case tpTimeCritical:
      EXPECT_TRUE(got.policy == SCHED_FIFO || (got.policy == SCHED_OTHER && got.nice <= baseNice));
      break;
  }
  if (priority != tpIdle && priority != tpTimeCritical) {
    EXPECT_EQ(got.policy, SCHED_OTHER);
  }
}

TEST(ThreadTest, EveryPriorityCanBeSetBeforeStartAndWhileRunning) {
  const int baseNice = CurrentScheduling().nice;
  // Each priority is tried twice: set before Start, and set on a running thread.
  for (const TThreadPriority priority : {tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical}) {
    SCOPED_TRACE(static_cast<int>(priority));
    {
      PriorityProbe probe(priority);
      EXPECT_EQ(probe.Priority(), priority);
      const auto got = probe.Read();
      ASSERT_TRUE(got);
      ExpectScheduling(priority, *got, baseNice);
    }
    {
      PriorityProbe probe(std::nullopt);
      EXPECT_EQ(probe.Priority(), tpNormal);
      probe.SetPriority(priority);
      EXPECT_EQ(probe.Priority(), priority);
      const auto got = probe.Read();
      ASSERT_TRUE(got);
      ExpectScheduling(priority, *got, baseNice);
    }
  }
}

// Capabilities are per thread: the calling thread, and the threads it creates later, lose the
// right to raise priorities beyond the limits.
void DropSysNice() {
  // Version 3 uses two 32-bit data words, so CAP_SYS_NICE / 32 picks the word and % 32 the bit.
  // Only the effective set is cleared.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  ASSERT_EQ(syscall(SYS_capget, &header, data), 0);
  data[CAP_SYS_NICE / 32].effective &= ~(1u << (CAP_SYS_NICE % 32));
  ASSERT_EQ(syscall(SYS_capset, &header, data), 0);
}

class ResourceLimit {
 public:
  // The soft limit is lowered, never above the hard limit, and the saved limits come back on
  // destruction.
  ResourceLimit(int resource, rlim_t soft) : resource_(resource) {
    getrlimit(resource_, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = std::min(soft, saved_.rlim_max);
    setrlimit(resource_, &lowered);
  }
  ResourceLimit(const ResourceLimit&) = delete;
  ResourceLimit& operator=(const ResourceLimit&) = delete;
  ~ResourceLimit() { setrlimit(resource_, &saved_); }

 private:
  int resource_;
  rlimit saved_{};
};

TEST(ThreadTest, APriorityBeyondThePrivilegesFallsBackToTheNearestAllowed) {
  const int baseNice = CurrentScheduling().nice;
  // An unprivileged thread may lower its nice value down to 20 - RLIMIT_NICE: ask for room down
  // to five below normal, which the hard limit may refuse.
  const ResourceLimit nice(RLIMIT_NICE, static_cast<rlim_t>(std::max(0, 25 - baseNice)));
  // A real-time limit of 0 rules out SCHED_FIFO, so tpTimeCritical must fall back to SCHED_OTHER.
  const ResourceLimit realTime(RLIMIT_RTPRIO, 0);
  rlimit niceLimit{};
  getrlimit(RLIMIT_NICE, &niceLimit);
  // The lowest nice the limit allows is 20 minus the soft limit, kept between base - 10 and base.
  // For example, base 0 with soft limit 25 gives -5; if the hard limit held the soft limit at 20,
  // it gives 0.
  const int expected = std::clamp(20 - static_cast<int>(niceLimit.rlim_cur), baseNice - 10, baseNice);
  // Capabilities are dropped on a separate thread, so the test's own thread keeps them, while the
  // probes it creates inherit the loss.
  std::thread([&] {
    DropSysNice();
    for (const TThreadPriority priority : {tpHighest, tpTimeCritical}) {
      SCOPED_TRACE(static_cast<int>(priority));
      PriorityProbe probe(priority);
      const auto got = probe.Read();
      ASSERT_TRUE(got);
      EXPECT_EQ(got->policy, SCHED_OTHER);
      EXPECT_EQ(got->nice, expected);
    }
  }).join();
}

}  // namespace
}  // namespace serial
