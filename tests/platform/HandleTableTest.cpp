/*
 * Exercises the process-wide HandleTable through the Win32-style event, wait and comm calls.
 * Handles from CreateEventW are distinct, nonzero values that are not handed out again right after
 * a close. A handle that is closed, was never issued, or names an object of another kind makes
 * SetEvent, ResetEvent and WaitForSingleObject fail with ERROR_INVALID_HANDLE. The last test
 * checks that a close on one thread invalidates the handle on every thread.
 */
#include "serial/platform/detail/HandleTable.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "serial/platform/detail/Comm.h"
#include "serial/platform/detail/Events.h"
#include "serial/platform/detail/Handles.h"
#include "serial/platform/detail/Waits.h"

namespace serial::platform {
namespace {

// An object of a kind no call here expects. Inserted straight into the table, it yields a real
// handle that the event and wait calls must still refuse.
struct OtherKind : KernelObject {};

TEST(HandleTable, HandlesAreDistinctNeverZeroOrInvalidAndNotReusedAtOnce) {
  std::set<HANDLE> seen;
  for (int i = 0; i < 100; ++i) {
    const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, 0u);
    ASSERT_NE(event, INVALID_HANDLE_VALUE);
    // Each handle is closed before the next is created, so 100 rounds with no repeat show that a
    // closed handle is not reused at once.
    EXPECT_TRUE(seen.insert(event).second);
    ASSERT_TRUE(CloseHandle(event));
  }
}

TEST(HandleTable, ClosedNeverIssuedAndWrongKindHandlesFailWithInvalidHandle) {
  const HANDLE closed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_TRUE(CloseHandle(closed));
  const HANDLE other = HandleTable::Instance().Insert(std::make_shared<OtherKind>());

  // 0x7777 was never issued, and 0 and INVALID_HANDLE_VALUE are refused as well. SetLastError(0)
  // before each call shows that the error comes from that call.
  for (const HANDLE handle : {closed, HANDLE{0}, HANDLE{0x7777}, INVALID_HANDLE_VALUE, other}) {
    SCOPED_TRACE(handle);
    SetLastError(0);
    EXPECT_FALSE(SetEvent(handle));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    SetLastError(0);
    EXPECT_FALSE(ResetEvent(handle));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    SetLastError(0);
    EXPECT_EQ(WaitForSingleObject(handle, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
  SetLastError(0);
  // A second close of the same handle fails too. The OtherKind handle closes normally, since
  // CloseHandle takes any kind.
  EXPECT_FALSE(CloseHandle(closed));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_TRUE(CloseHandle(other));
}

// A thread keeps the objects of the handles it used last: once another thread closes the handle,
// it names nothing for this one either, and a kept object never stands for another kind.
TEST(HandleTable, AHandleThisThreadUsedNamesNothingOnceAnotherClosedIt) {
  const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_TRUE(SetEvent(event));
  SetLastError(0);
  // An event handle given to a comm call is refused as the wrong kind, even though this thread has
  // just used it with SetEvent.
  EXPECT_FALSE(PurgeComm(event, PURGE_RXCLEAR));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // Another thread uses the handle and then closes it, so the calls below must fail here as well.
  std::thread([event] {
    EXPECT_TRUE(ResetEvent(event));
    EXPECT_TRUE(CloseHandle(event));
  }).join();
  SetLastError(0);
  EXPECT_FALSE(SetEvent(event));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_FAILED);
}

}  // namespace
}  // namespace serial::platform
