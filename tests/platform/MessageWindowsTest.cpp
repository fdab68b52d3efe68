/*
 * Tests message windows and thread calls built on per-thread message queues. A window belongs to
 * the thread that created it: a send from that thread calls the procedure directly, while a send
 * from another thread is queued and runs only when the owner serves its queue through
 * WaitServingMessages or ProcessSentMessages. The fixture hooks the test thread's queue so that a
 * test can wait until another thread has queued a message. OtherThread runs a body elsewhere while
 * the test thread serves its queue until that body finishes. The tests also cover ReplyMessage,
 * destroys with senders waiting, nested sends between two threads and procedures that throw.
 */
#include "serial/platform/MessageWindows.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <semaphore>
#include <stdexcept>
#include <thread>

#include "serial/platform/LastError.h"

namespace serial::platform {
namespace {

// Hang guards only: a healthy run takes milliseconds.
constexpr DWORD kHangGuardMs = 20000;
constexpr auto kHangGuard = std::chrono::milliseconds(kHangGuardMs);

// Runs `body` on a thread of its own; ServeUntilDone serves the creator's queue meanwhile.
class OtherThread {
 public:
  // creator_ is initialised on the constructing thread before thread_ starts, because members are
  // initialised in declaration order and thread_ comes last. So it names the creator's queue, not
  // the new thread's.
  explicit OtherThread(std::function<void()> body)
      : thread_([this, body = std::move(body)] {
          body();
          // done_ is set before the wake, so the waiter sees the flag already true when the wake
          // makes it check its predicate again.
          done_.store(true);
          WakeMessageQueue(creator_);
        }) {}
  OtherThread(const OtherThread&) = delete;
  OtherThread& operator=(const OtherThread&) = delete;
  // Joining here makes each test's inner block wait for the body, so whatever it wrote is complete
  // before the expectations after the block.
  ~OtherThread() { thread_.join(); }

  bool ServeUntilDone() {
    // Serves the creator's queue while waiting, so sends from the body to the creator's windows
    // can run. Returns true only if the body finished within the hang guard.
    return WaitServingMessages([this] { return done_.load(); }, kHangGuardMs) == WAIT_OBJECT_0;
  }

 private:
  MessageQueueRef creator_ = CurrentMessageQueue();
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// The test thread owns the windows; AwaitQueued tells when another thread has queued a message.
class MessageWindowsTest : public testing::Test {
 protected:
  void SetUp() override {
    // The hook adds one to the semaphore whenever a message is queued to the test thread. Each
    // AwaitQueued call then takes one of those.
    SetMessageQueueHook(queue_, [this] { queued_.release(); });
  }
  // The hook captures this fixture, so it is removed before the fixture goes away.
  void TearDown() override { SetMessageQueueHook(queue_, nullptr); }

  bool AwaitQueued() { return queued_.try_acquire_for(kHangGuard); }

  const MessageQueueRef queue_ = CurrentMessageQueue();
  std::counting_semaphore<> queued_{0};
};

TEST_F(MessageWindowsTest, SameThreadSendCallsTheProcedureDirectly) {
  std::thread::id ranOn;
  BOOL inSend = -1;
  BOOL replied = -1;
  HWND seen = 0;
  const HWND window = CreateMessageWindow([&](HWND handle, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
    ranOn = std::this_thread::get_id();
    seen = handle;
    inSend = InSendMessage();
    replied = ReplyMessage(1);
    return static_cast<LRESULT>(message) + static_cast<LRESULT>(wParam) + lParam;
  });
  ASSERT_NE(window, 0u);

  // With WM_USER + 1, wParam 2 and lParam -3, the procedure returns their sum. The result
  // therefore shows that all three reached it unchanged.
  EXPECT_EQ(SendMessageW(window, WM_USER + 1, 2, -3), static_cast<LRESULT>(WM_USER + 1 + 2 - 3));
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  EXPECT_EQ(seen, window);
  // A send on the owning thread is no cross-thread send: InSendMessage reports FALSE, and
  // ReplyMessage has no sender to release, so it returns FALSE.
  EXPECT_EQ(inSend, FALSE);
  EXPECT_EQ(replied, FALSE);
  EXPECT_EQ(InSendMessage(), FALSE);
  EXPECT_EQ(ReplyMessage(0), FALSE);
  EXPECT_TRUE(DestroyMessageWindow(window));
}

TEST_F(MessageWindowsTest, CrossThreadSendIsServedByTheOwner) {
  std::thread::id ranOn;
  BOOL inSend = -1;
  const HWND window = CreateMessageWindow([&](HWND, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
    ranOn = std::this_thread::get_id();
    inSend = InSendMessage();
    // Returns -42 for lParam -21 only when the message and wParam arrive as sent, so one result
    // checks all three across threads.
    return message == WM_USER + 1 && wParam == 7 ? lParam * 2 : 0;
  });
  LRESULT got = 0;
  {
    OtherThread sender([&] { got = SendMessageW(window, WM_USER + 1, 7, -21); });
    ASSERT_TRUE(sender.ServeUntilDone());
  }
  EXPECT_EQ(got, -42);
  // The procedure ran on the test thread, the owner, while it served inside ServeUntilDone.
  // InSendMessage was TRUE only during that call.
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  EXPECT_EQ(inSend, TRUE);
  EXPECT_EQ(InSendMessage(), FALSE);
  DestroyMessageWindow(window);
}

TEST_F(MessageWindowsTest, ReplyMessageReleasesTheSenderWhileTheProcedureRuns) {
  std::binary_semaphore senderReturned{0};
  BOOL firstReply = -1;
  BOOL secondReply = -1;
  bool sawSenderReturn = false;
  const HWND window = CreateMessageWindow([&](HWND, UINT, WPARAM, LPARAM) -> LRESULT {
    // The first reply hands 7 to the sender and releases it. The second finds the send already
    // answered and returns FALSE, and the procedure's own 99 is dropped.
    firstReply = ReplyMessage(7);
    secondReply = ReplyMessage(8);
    // The procedure sees the sender return while it is still running, which shows that the reply,
    // and not the procedure's end, released the sender.
    sawSenderReturn = senderReturned.try_acquire_for(kHangGuard);
    return 99;
  });
  LRESULT got = 0;
  {
    OtherThread sender([&] {
      got = SendMessageW(window, WM_USER, 0, 0);
      senderReturned.release();
    });
    ASSERT_TRUE(sender.ServeUntilDone());
  }
  EXPECT_EQ(firstReply, TRUE);
  EXPECT_EQ(secondReply, FALSE);
  EXPECT_TRUE(sawSenderReturn);
  EXPECT_EQ(got, 7);
  DestroyMessageWindow(window);
}

TEST_F(MessageWindowsTest, UnknownHandlesFailWithInvalidWindowHandle) {
  const HWND destroyed = CreateMessageWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 1; });
  ASSERT_TRUE(DestroyMessageWindow(destroyed));
  // 0, a value never issued and a destroyed window all fail the same way. ERROR_SUCCESS is set
  // before each call, so the error checked is that call's own.
  for (const HWND handle : {HWND{0}, HWND{0xDEADBEEF}, destroyed}) {
    SCOPED_TRACE(handle);
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(SendMessageW(handle, WM_USER, 0, 0), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(DestroyMessageWindow(handle), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  }
  SetLastError(ERROR_SUCCESS);
  // A window without a procedure is refused with handle 0 and ERROR_INVALID_PARAMETER.
  EXPECT_EQ(CreateMessageWindow(nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(MessageWindowsTest, DestroyingTheWindowReleasesAWaitingSender) {
  bool called = false;
  const HWND window = CreateMessageWindow([&](HWND, UINT, WPARAM, LPARAM) -> LRESULT {
    called = true;
    return 5;
  });
  LRESULT got = -1;
  DWORD error = ERROR_SUCCESS;
  {
    OtherThread sender([&] {
      got = SendMessageW(window, WM_USER, 0, 0);
      error = GetLastError();
    });
    // Waits until the send is queued, so the destroy meets a sender that is already blocked and
    // not one that has yet to send.
    ASSERT_TRUE(AwaitQueued());
    // Destroying on the owner releases the waiting send with 0 and ERROR_INVALID_WINDOW_HANDLE.
    // Serving afterwards never runs the procedure, as `called` stays false.
    ASSERT_TRUE(DestroyMessageWindow(window));
    ASSERT_TRUE(sender.ServeUntilDone());
  }
  EXPECT_EQ(got, 0);
  EXPECT_EQ(error, ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_FALSE(called);
}

TEST_F(MessageWindowsTest, TheEndOfTheOwnerReleasesSendersAndDestroysItsWindows) {
  std::promise<HWND> created;
  std::binary_semaphore queued{0};
  std::thread owner([&] {
    // The owner thread never serves its queue: it waits only until the main thread's send is
    // queued and then ends. Its end must release that send with an error.
    SetMessageQueueHook(CurrentMessageQueue(), [&] { queued.release(); });
    created.set_value(CreateMessageWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 5; }));
    EXPECT_TRUE(queued.try_acquire_for(kHangGuard));
  });
  const HWND window = created.get_future().get();
  SetLastError(ERROR_SUCCESS);
  // Blocks until the owner thread has ended without serving, then returns 0.
  EXPECT_EQ(SendMessageW(window, WM_USER, 0, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  owner.join();
  SetLastError(ERROR_SUCCESS);
  // After the join the window is gone with its owner, so a new send fails at once.
  EXPECT_EQ(SendMessageW(window, WM_USER, 0, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(MessageWindowsTest, ThreadsSendingToEachOtherDoNotDeadlock) {
  const HWND mine = CreateMessageWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 1; });
  std::promise<std::pair<HWND, MessageQueueRef>> created;
  std::atomic<bool> stop{false};
  std::thread other([&] {
    const HWND theirs = CreateMessageWindow(
        [&](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return SendMessageW(mine, WM_USER, 0, 0) + 10; });
    created.set_value({theirs, CurrentMessageQueue()});
    WaitServingMessages([&] { return stop.load(); }, INFINITE);
  });
  const auto [theirs, theirQueue] = created.get_future().get();

  EXPECT_EQ(SendMessageW(theirs, WM_USER, 0, 0), 11);

  stop.store(true);
  // The wake makes the other thread check `stop` again and leave WaitServingMessages.
  WakeMessageQueue(theirQueue);
  other.join();
  DestroyMessageWindow(mine);
}

TEST_F(MessageWindowsTest, OnlyTheOwnerMayDestroyAWindow) {
  const HWND window = CreateMessageWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 3; });
  BOOL destroyed = -1;
  DWORD error = ERROR_SUCCESS;
  std::thread([&] {
    // A destroy from a thread other than the owner fails with ERROR_ACCESS_DENIED, and the window
    // keeps working, as the send returning 3 below shows.
    destroyed = DestroyMessageWindow(window);
    error = GetLastError();
  }).join();
  EXPECT_EQ(destroyed, FALSE);
  EXPECT_EQ(error, ERROR_ACCESS_DENIED);
  EXPECT_EQ(SendMessageW(window, WM_USER, 0, 0), 3);
  EXPECT_TRUE(DestroyMessageWindow(window));
}

TEST_F(MessageWindowsTest, SendThreadCallRunsOnTheQueuesThread) {
  std::thread::id ranOn;
  BOOL inSend = -1;
  BOOL sent = FALSE;
  {
    OtherThread caller([&] {
      // The function runs on the thread of queue_, which is the test thread while it serves.
      // Unlike a window send, InSendMessage stays FALSE inside it.
      sent = SendThreadCall(queue_, [&] {
        ranOn = std::this_thread::get_id();
        inSend = InSendMessage();
      });
    });
    ASSERT_TRUE(caller.ServeUntilDone());
  }
  EXPECT_EQ(sent, TRUE);
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  EXPECT_EQ(inSend, FALSE);

  bool direct = false;
  // Called on the queue's own thread, the function runs directly and the call returns TRUE.
  EXPECT_EQ(SendThreadCall(queue_, [&] { direct = true; }), TRUE);
  EXPECT_TRUE(direct);
}

TEST_F(MessageWindowsTest, SendThreadCallToAnEndedThreadFails) {
  MessageQueueRef ended;
  // The queue reference outlives its thread. A call sent to it fails with
  // ERROR_INVALID_WINDOW_HANDLE, and the function never runs.
  std::thread([&] { ended = CurrentMessageQueue(); }).join();
  bool ran = false;
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(SendThreadCall(ended, [&] { ran = true; }), FALSE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_FALSE(ran);
}

TEST_F(MessageWindowsTest, AThrowingProcedureReleasesItsSenderAndThrowsInTheOwner) {
  const HWND window =
      CreateMessageWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { throw std::runtime_error("procedure failed"); });
  LRESULT got = -1;
  {
    OtherThread sender([&] { got = SendMessageW(window, WM_USER, 0, 0); });
    ASSERT_TRUE(AwaitQueued());
    // Serving by hand runs the throwing procedure. The exception surfaces from ProcessSentMessages
    // on the owner, while the sender is released with 0.
    EXPECT_THROW(ProcessSentMessages(), std::runtime_error);
    ASSERT_TRUE(sender.ServeUntilDone());
  }
  EXPECT_EQ(got, 0);
  DestroyMessageWindow(window);
}

// The test thread, waiting for its own message, serves one whose procedure throws: it still
// waits for its message to be done before the exception goes on.
TEST_F(MessageWindowsTest, AThrowingProcedureServedDuringASendEndsThatSendOnlyOnceItIsDone) {
  const HWND mine =
      CreateMessageWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { throw std::runtime_error("procedure failed"); });
  std::promise<std::pair<HWND, MessageQueueRef>> created;
  std::atomic<bool> stop{false};
  LRESULT nestedReply = -1;
  bool finished = false;
  std::thread other([&] {
    const HWND theirs = CreateMessageWindow([&](HWND, UINT, WPARAM, LPARAM) -> LRESULT {
      nestedReply = SendMessageW(mine, WM_USER, 0, 0);
      finished = true;
      return 5;
    });
    created.set_value({theirs, CurrentMessageQueue()});
    WaitServingMessages([&] { return stop.load(); }, INFINITE);
  });
  const auto [theirs, theirQueue] = created.get_future().get();

  // The test thread sends to theirs, and their procedure sends back to mine, whose procedure
  // throws while the test thread serves it inside its own send. The nested sender gets 0, and the
  // exception reaches this send only after theirs has finished, as `finished` shows.
  EXPECT_THROW(SendMessageW(theirs, WM_USER, 0, 0), std::runtime_error);
  EXPECT_TRUE(finished);
  EXPECT_EQ(nestedReply, 0);

  stop.store(true);
  WakeMessageQueue(theirQueue);
  other.join();
  DestroyMessageWindow(mine);
}

TEST_F(MessageWindowsTest, WaitServingMessagesEndsWhenDoneOrAtTheTimeOut) {
  // A predicate that is already true gives WAIT_OBJECT_0 even with a zero time-out. One that stays
  // false gives WAIT_TIMEOUT after 20 ms.
  EXPECT_EQ(WaitServingMessages([] { return true; }, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitServingMessages([] { return false; }, 20), WAIT_TIMEOUT);
}

}  // namespace
}  // namespace serial::platform
