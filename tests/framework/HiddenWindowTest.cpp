/*
 * Tests hidden message windows. AllocateHWnd ties a method to a window owned by the calling
 * thread, SendMessageW delivers to that method and returns the Result it sets, and DeallocateHWnd
 * ends the window but is allowed only on the owner's thread.
 */
#include "serial/framework/HiddenWindow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <thread>

#include "serial/platform/LastError.h"
#include "serial/platform/MessageWindows.h"

namespace serial {
namespace {

using platform::LRESULT;
using platform::SendMessageW;
using platform::WM_USER;

constexpr platform::DWORD kHangGuardMs = 20000;

TEST(HiddenWindowTest, TheMethodGetsTheMessageAndItsResultIsTheReply) {
  struct Case {
    std::int32_t result;
    bool set;
    LRESULT expected;
  };
  // The cases show that -5 keeps its sign, that the int32 maximum passes the full positive range,
  // and that when Result is never set the reply is 0.
  for (const Case& c :
       {Case{-5, true, -5}, Case{std::numeric_limits<std::int32_t>::max(), true, 0x7FFFFFFF}, Case{123, false, 0}}) {
    SCOPED_TRACE(c.result);
    TMessage seen;
    const platform::HWND window = AllocateHWnd([&](TMessage& message) {
      seen = message;
      if (c.set) message.Result = c.result;
    });
    ASSERT_NE(window, 0u);
    EXPECT_EQ(SendMessageW(window, WM_USER + 1, 0x80, -2), c.expected);
    EXPECT_EQ(seen.Msg, WM_USER + 1);
    EXPECT_EQ(seen.WParam, 0x80u);
    EXPECT_EQ(seen.LParam, -2);
    // seen was copied on entry, before the method set anything, so Result starts at 0 for every
    // message.
    EXPECT_EQ(seen.Result, 0);
    DeallocateHWnd(window);
  }
}

TEST(HiddenWindowTest, MessagesFromAnotherThreadRunOnTheOwner) {
  std::thread::id ranOn;
  const platform::HWND window = AllocateHWnd([&](TMessage& message) {
    ranOn = std::this_thread::get_id();
    message.Result = static_cast<std::int32_t>(message.WParam) * 2;
  });
  LRESULT got = 0;
  std::atomic<bool> done{false};
  const auto owner = platform::CurrentMessageQueue();
  // SendMessageW blocks this thread until the owner serves the message; the wake makes
  // WaitServingMessages check done again once the send has returned.
  std::thread sender([&] {
    got = SendMessageW(window, WM_USER + 1, 0x400, 0);
    done.store(true);
    platform::WakeMessageQueue(owner);
  });
  EXPECT_EQ(platform::WaitServingMessages([&] { return done.load(); }, kHangGuardMs), platform::WAIT_OBJECT_0);
  sender.join();
  EXPECT_EQ(got, 0x800);
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  DeallocateHWnd(window);
}

TEST(HiddenWindowTest, WithoutAMethodMessagesGetTheDefaultHandling) {
  const platform::HWND window = AllocateHWnd(nullptr);
  EXPECT_EQ(SendMessageW(window, WM_USER + 1, 1, 1), 0);
  DeallocateHWnd(window);
}

TEST(HiddenWindowTest, DeallocateHWndDestroysOnlyTheOwnersWindows) {
  const platform::HWND window = AllocateHWnd([](TMessage& message) { message.Result = 1; });
  bool refused = false;
  std::thread([&] {
    try {
      DeallocateHWnd(window);
    } catch (const std::logic_error&) {
      refused = true;
    }
  }).join();
  EXPECT_TRUE(refused);
  EXPECT_EQ(SendMessageW(window, WM_USER, 0, 0), 1);

  DeallocateHWnd(window);
  // The error is cleared first, so the error checked next comes from this send to the destroyed
  // window.
  platform::SetLastError(platform::ERROR_SUCCESS);
  EXPECT_EQ(SendMessageW(window, WM_USER, 0, 0), 0);
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_INVALID_WINDOW_HANDLE);
  // Destroying the window again, or passing handle 0, does nothing.
  EXPECT_NO_THROW(DeallocateHWnd(window));
  EXPECT_NO_THROW(DeallocateHWnd(0));
}

}  // namespace
}  // namespace serial
