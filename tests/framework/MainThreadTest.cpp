/*
 * Tests the bridge that lets worker threads run calls on the process's main thread. Synchronize
 * queues a call and blocks its caller until the main thread serves it, and a wake hook is called
 * for each pending call or message sent to a main-thread window. The fixture installs a hook that
 * counts wakes and releases a semaphore, so a test on the main thread can wait for work and then
 * serve it with CheckSynchronize. Several tests only finish if the main thread's WaitFor on a
 * worker serves pending calls while it waits.
 */
#include "serial/framework/MainThread.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <semaphore>
#include <stdexcept>
#include <string>
#include <thread>

#include "serial/framework/Thread.h"
#include "serial/platform/MessageWindows.h"
#include "tests/framework/FunctionThread.h"

namespace serial {
namespace {

// Its own exception type, so the worker's catch can only match the failure thrown inside the
// synchronized call.
struct DeliveryFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Counts the wake hook's calls; gtest runs the tests on the process's main thread.
class MainThreadTest : public testing::Test {
 protected:
  void SetUp() override {
    // The counter is atomic and the wake goes through a semaphore because the hook fires on a
    // worker while the main thread sits in AwaitWake.
    SetWakeMainThread([this] {
      ++wakes_;
      woken_.release();
    });
  }
  // Clearing the hook stops later code from calling into this destroyed fixture.
  void TearDown() override { SetWakeMainThread(nullptr); }

  // Gives up after kHangGuard and returns false, so a missing wake fails the test instead of
  // hanging it.
  bool AwaitWake() { return woken_.try_acquire_for(kHangGuard); }

  std::atomic<int> wakes_{0};
  std::counting_semaphore<> woken_{0};
};

TEST_F(MainThreadTest, TheMainThreadIsTheProcessMainThread) {
  EXPECT_TRUE(IsMainThread());
  EXPECT_EQ(MainThreadID(), std::this_thread::get_id());
  // On Linux the main thread's kernel thread id equals the process id, so this ties the
  // framework's main thread to the real one.
  EXPECT_EQ(gettid(), getpid());
  bool elsewhere = true;
  std::thread([&] { elsewhere = IsMainThread(); }).join();
  EXPECT_FALSE(elsewhere);
}

TEST_F(MainThreadTest, SynchronizeRunsTheCallOnTheMainThreadAndWaitsForIt) {
  std::thread::id ranOn;
  int value = 0;
  int seenAfter = 0;
  FunctionThread worker([&](FunctionThread&) {
    Synchronize([&] {
      ranOn = std::this_thread::get_id();
      value = 42;
    });
    // Reading `value` after Synchronize returns shows the call had finished, and its write was
    // visible, before the worker went on.
    seenAfter = value;
  });
  // Nothing else on this thread serves the queued call, so it can only run during this wait.
  ASSERT_TRUE(worker.WaitFor(kHangGuardMs));
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  EXPECT_EQ(seenAfter, 42);
  EXPECT_GE(wakes_.load(), 1);
}

TEST_F(MainThreadTest, AFailureInTheCallIsRethrownInTheCallingThread) {
  std::thread::id threwOn;
  std::string caught;
  FunctionThread worker([&](FunctionThread&) {
    try {
      Synchronize([&] {
        threwOn = std::this_thread::get_id();
        throw DeliveryFailure("handler failed");
      });
    } catch (const DeliveryFailure& failure) {
      caught = failure.what();
    }
  });
  ASSERT_TRUE(worker.WaitFor(kHangGuardMs));
  EXPECT_EQ(threwOn, std::this_thread::get_id());
  EXPECT_EQ(caught, "handler failed");
  // The worker caught the failure itself, so nothing escaped the body to be kept as fatal.
  EXPECT_EQ(worker.FatalException(), nullptr);
}

TEST_F(MainThreadTest, SynchronizeOnTheMainThreadRunsTheCallDirectly) {
  bool ran = false;
  Synchronize([&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_THROW(Synchronize([] { throw DeliveryFailure("direct"); }), DeliveryFailure);
  // A direct run neither wakes nor queues anything, so CheckSynchronize finds no work and returns
  // false.
  EXPECT_EQ(wakes_.load(), 0);
  EXPECT_FALSE(CheckSynchronize());
}

TEST_F(MainThreadTest, TheWakeHookAnnouncesCallsAndSentMessages) {
  int served = 0;
  // The window procedure counts in the same `served` as the synchronized call and returns the new
  // count, so the order of service shows in the numbers.
  const platform::HWND window =
      platform::CreateMessageWindow([&](platform::HWND, platform::UINT, platform::WPARAM,
                                        platform::LPARAM) -> platform::LRESULT { return ++served; });
  platform::LRESULT reply = 0;
  FunctionThread worker([&](FunctionThread&) {
    Synchronize([&] { ++served; });
    reply = platform::SendMessageW(window, platform::WM_USER, 0, 0);
  });
  // The first wake is for the Synchronize call and the second for the sent message; each
  // CheckSynchronize serves one of them, taking `served` to 1 and then 2.
  for (int expected = 1; expected <= 2; ++expected) {
    ASSERT_TRUE(AwaitWake());
    EXPECT_TRUE(CheckSynchronize());
    EXPECT_EQ(served, expected);
  }
  ASSERT_TRUE(worker.WaitFor(kHangGuardMs));
  EXPECT_FALSE(CheckSynchronize());
  EXPECT_EQ(wakes_.load(), 2);
  // The message was served second, when `++served` made 2, and that result is the reply the worker
  // got.
  EXPECT_EQ(reply, 2);
  platform::DestroyMessageWindow(window);
}

TEST_F(MainThreadTest, CheckSynchronizeOutsideTheMainThreadIsRefused) {
  bool refused = false;
  std::thread([&] {
    try {
      CheckSynchronize();
    } catch (const std::logic_error&) {
      refused = true;
    }
  }).join();
  EXPECT_TRUE(refused);
}

// The way a port closes: the owner destroys the event thread while a delivery waits for it.
TEST_F(MainThreadTest, DestroyingAThreadThatWaitsForADeliveryRunsTheDelivery) {
  int delivered = 0;
  std::thread::id deliveredOn;
  // The body keeps calling Synchronize until terminated, yet `delivered` ends at 1: destroying the
  // worker serves the one pending call, and the loop then sees Terminated and stops.
  auto worker = std::make_unique<FunctionThread>([&](FunctionThread& self) {
    while (!self.Terminated()) {
      Synchronize([&] {
        ++delivered;
        deliveredOn = std::this_thread::get_id();
      });
    }
  });
  // Resetting only after the first wake makes sure the worker is blocked in Synchronize when it is
  // destroyed.
  ASSERT_TRUE(AwaitWake());
  worker.reset();
  EXPECT_EQ(delivered, 1);
  EXPECT_EQ(deliveredOn, std::this_thread::get_id());
}

// A handler that waits for the very thread whose delivery it runs would wait for ever.
TEST_F(MainThreadTest, WaitingInsideADeliveryForItsOwnThreadIsRefused) {
  bool refused = false;
  // Declared first so the delivery can reach the worker through this reference once it is set.
  std::unique_ptr<FunctionThread> worker;
  // The call runs when the main thread serves it, after `worker` is set.
  worker = std::make_unique<FunctionThread>([&](FunctionThread&) {
    Synchronize([&] {
      try {
        // The main thread is already waiting for this worker when it runs the delivery; a nested
        // wait for the same worker throws std::logic_error instead of blocking.
        worker->WaitFor();
      } catch (const std::logic_error&) {
        refused = true;
      }
    });
  });
  ASSERT_TRUE(worker->WaitFor(kHangGuardMs));
  EXPECT_TRUE(refused);
}

// Each side waits for the other: the main thread in SendMessageW, the worker in Synchronize.
TEST_F(MainThreadTest, TheMainThreadSendingToAWorkerInSynchronizeDoesNotDeadlock) {
  std::promise<platform::HWND> created;
  std::atomic<bool> served{false};
  bool synchronized = false;
  FunctionThread worker([&](FunctionThread&) {
    const platform::HWND window = platform::CreateMessageWindow(
        [&](platform::HWND, platform::UINT, platform::WPARAM, platform::LPARAM) -> platform::LRESULT {
          served.store(true);
          return 7;
        });
    // The window is handed over only once it exists, so the main thread's SendMessageW always has
    // a live target.
    created.set_value(window);
    Synchronize([&] { synchronized = true; });
    // The main thread's message may come after the call has returned.
    platform::WaitServingMessages([&] { return served.load(); }, kHangGuardMs);
    platform::DestroyMessageWindow(window);
  });
  // The main thread blocks in SendMessageW while the worker may block in Synchronize. The reply 7
  // comes back only if each side's wait serves the other's request.
  EXPECT_EQ(platform::SendMessageW(created.get_future().get(), platform::WM_USER, 0, 0), 7);
  ASSERT_TRUE(worker.WaitFor(kHangGuardMs));
  EXPECT_TRUE(synchronized);
}

}  // namespace
}  // namespace serial
