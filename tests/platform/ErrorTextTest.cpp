/*
 * Checks SystemErrorText in three ways: exact English messages for chosen codes, a full sentence
 * for every code the layer sets, and a hex fallback for any code it doesn't know.
 */
#include "serial/platform/detail/ErrorText.h"

#include <gtest/gtest.h>

#include <string>

#include "serial/platform/Registry.h"

namespace serial::platform {
namespace {

TEST(ErrorTextTest, KnownErrorsHaveTheirTexts) {
  const struct {
    DWORD error;
    const char16_t* text;
  } cases[] = {
      {ERROR_FILE_NOT_FOUND, u"The system cannot find the file specified."},
      {ERROR_ACCESS_DENIED, u"Access is denied."},
      {ERROR_INVALID_HANDLE, u"The handle is invalid."},
      {ERROR_INVALID_PARAMETER, u"The parameter is incorrect."},
      {ERROR_INSUFFICIENT_BUFFER, u"The data area passed to a system call is too small."},
      {ERROR_OPERATION_ABORTED,
       u"The I/O operation has been aborted because of either a thread exit or an application request."},
      {ERROR_IO_INCOMPLETE, u"Overlapped I/O event is not in a signaled state."},
      {ERROR_IO_PENDING, u"Overlapped I/O operation is in progress."},
      {ERROR_DEVICE_NOT_CONNECTED, u"The device is not connected."},
      {ERROR_INVALID_FLAGS, u"Invalid flags."},
  };
  // Streaming the code into the failure message shows which row failed.
  for (const auto& c : cases) EXPECT_EQ(SystemErrorText(c.error), c.text) << c.error;
}

TEST(ErrorTextTest, EveryErrorTheLayerSetsHasASentence) {
  // A braced list in a range-for needs one element type, so constants of another type are wrapped
  // in DWORD{}.
  for (const DWORD error : {ERROR_SUCCESS,
                            ERROR_INVALID_FUNCTION,
                            ERROR_FILE_NOT_FOUND,
                            ERROR_PATH_NOT_FOUND,
                            ERROR_TOO_MANY_OPEN_FILES,
                            ERROR_ACCESS_DENIED,
                            ERROR_INVALID_HANDLE,
                            ERROR_NOT_ENOUGH_MEMORY,
                            ERROR_OUTOFMEMORY,
                            ERROR_GEN_FAILURE,
                            ERROR_SHARING_VIOLATION,
                            ERROR_NOT_SUPPORTED,
                            ERROR_INVALID_PARAMETER,
                            ERROR_BROKEN_PIPE,
                            ERROR_INSUFFICIENT_BUFFER,
                            ERROR_INVALID_NAME,
                            WAIT_TIMEOUT,
                            ERROR_NO_MORE_ITEMS,
                            ERROR_ARITHMETIC_OVERFLOW,
                            ERROR_OPERATION_ABORTED,
                            ERROR_IO_INCOMPLETE,
                            ERROR_IO_PENDING,
                            ERROR_INVALID_FLAGS,
                            ERROR_NO_UNICODE_TRANSLATION,
                            ERROR_DEVICE_NOT_CONNECTED,
                            ERROR_INVALID_WINDOW_HANDLE,
                            ERROR_TIMEOUT,
                            DWORD{ERROR_MORE_DATA},
                            DWORD{ERROR_BADDB},
                            DWORD{ERROR_REGISTRY_CORRUPT},
                            DWORD{ERROR_REGISTRY_IO_FAILED},
                            DWORD{ERROR_KEY_DELETED}}) {
    const std::u16string text = SystemErrorText(error);
    // rfind with start 0 tests only for "Unknown" as a prefix, which marks the fallback text.
    EXPECT_EQ(text.rfind(u"Unknown", 0), std::u16string::npos) << error;
    EXPECT_EQ(text.back(), u'.') << error;
  }
}

TEST(ErrorTextTest, UnknownErrorGivesItsNumberInHex) {
  // 12345 is 0x3039, written as eight uppercase hex digits with leading zeros.
  EXPECT_EQ(SystemErrorText(12345), u"Unknown error (0x00003039).");
  // The largest DWORD fills all eight digits.
  EXPECT_EQ(SystemErrorText(0xFFFFFFFFu), u"Unknown error (0xFFFFFFFF).");
}

}  // namespace
}  // namespace serial::platform
