#include "serial/platform/detail/HandleTable.h"

#include <gtest/gtest.h>

#include <set>

#include "serial/platform/detail/Events.h"
#include "serial/platform/detail/Handles.h"
#include "serial/platform/detail/Waits.h"

namespace serial::platform {
namespace {

struct OtherKind : KernelObject {};

TEST(HandleTable, HandlesAreDistinctNeverZeroOrInvalidAndNotReusedAtOnce) {
  std::set<HANDLE> seen;
  for (int i = 0; i < 100; ++i) {
    const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, 0u);
    ASSERT_NE(event, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(seen.insert(event).second);
    ASSERT_TRUE(CloseHandle(event));
  }
}

TEST(HandleTable, ClosedNeverIssuedAndWrongKindHandlesFailWithInvalidHandle) {
  const HANDLE closed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_TRUE(CloseHandle(closed));
  const HANDLE other = HandleTable::Instance().Insert(std::make_shared<OtherKind>());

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
  EXPECT_FALSE(CloseHandle(closed));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_TRUE(CloseHandle(other));
}

}  // namespace
}  // namespace serial::platform
