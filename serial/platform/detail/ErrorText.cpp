/*
 * Turns a DWORD error number into an English sentence by scanning a constant table of known
 * numbers from start to end. A number not in the table is formatted as hexadecimal text instead,
 * so the function always returns a sentence. The table holds string views of literals, so the
 * lookup allocates only for the returned copy.
 */
#include "serial/platform/detail/ErrorText.h"

#include <cstdio>
#include <string_view>

#include "serial/platform/Registry.h"

namespace serial::platform {

namespace {

// Pairs one error number with its text. The text views a string literal with static storage, so
// the table needs no ownership.
struct ErrorEntry {
  DWORD error;
  std::u16string_view text;
};

// The lookup takes the first match, so order matters only if a number appears twice; a later
// duplicate would never be returned. The registry constants are cast to DWORD so they have the
// same type as the field they are compared against.
constexpr ErrorEntry kErrorTexts[] = {
    {ERROR_SUCCESS, u"The operation completed successfully."},
    {ERROR_INVALID_FUNCTION, u"Incorrect function."},
    {ERROR_FILE_NOT_FOUND, u"The system cannot find the file specified."},
    {ERROR_PATH_NOT_FOUND, u"The system cannot find the path specified."},
    {ERROR_TOO_MANY_OPEN_FILES, u"The system cannot open the file."},
    {ERROR_ACCESS_DENIED, u"Access is denied."},
    {ERROR_INVALID_HANDLE, u"The handle is invalid."},
    {ERROR_NOT_ENOUGH_MEMORY, u"Not enough memory resources are available to process this command."},
    {ERROR_OUTOFMEMORY, u"Not enough memory resources are available to complete this operation."},
    {ERROR_GEN_FAILURE, u"A device attached to the system is not functioning."},
    {ERROR_SHARING_VIOLATION, u"The process cannot access the file because it is being used by another process."},
    {ERROR_NOT_SUPPORTED, u"The request is not supported."},
    {ERROR_BAD_NETPATH, u"The network path was not found."},
    {ERROR_INVALID_PARAMETER, u"The parameter is incorrect."},
    {ERROR_BROKEN_PIPE, u"The pipe has been ended."},
    {ERROR_SEM_TIMEOUT, u"The semaphore timeout period has expired."},
    {ERROR_INSUFFICIENT_BUFFER, u"The data area passed to a system call is too small."},
    {ERROR_INVALID_NAME, u"The filename, directory name, or volume label syntax is incorrect."},
    {WAIT_TIMEOUT, u"The wait operation timed out."},
    {ERROR_NO_MORE_ITEMS, u"No more data is available."},
    {ERROR_ARITHMETIC_OVERFLOW, u"Arithmetic result exceeded 32 bits."},
    {ERROR_OPERATION_ABORTED,
     u"The I/O operation has been aborted because of either a thread exit or an application request."},
    {ERROR_IO_INCOMPLETE, u"Overlapped I/O event is not in a signaled state."},
    {ERROR_IO_PENDING, u"Overlapped I/O operation is in progress."},
    {ERROR_INVALID_FLAGS, u"Invalid flags."},
    {ERROR_NO_UNICODE_TRANSLATION, u"No mapping for the Unicode character exists in the target multi-byte code page."},
    {ERROR_DEVICE_NOT_CONNECTED, u"The device is not connected."},
    {ERROR_CONNECTION_REFUSED, u"The remote computer refused the network connection."},
    {ERROR_NETWORK_UNREACHABLE, u"The network location cannot be reached."},
    {ERROR_HOST_UNREACHABLE, u"The remote system is not reachable by the transport."},
    {ERROR_INVALID_WINDOW_HANDLE, u"Invalid window handle."},
    {ERROR_TIMEOUT, u"This operation returned because the timeout period expired."},
    {static_cast<DWORD>(ERROR_MORE_DATA), u"More data is available."},
    {static_cast<DWORD>(ERROR_BADDB), u"The configuration registry database is corrupt."},
    {static_cast<DWORD>(ERROR_REGISTRY_CORRUPT),
     u"The structure of one of the files containing registry data is corrupt, or the system's memory image of the "
     u"file is corrupt, or the file could not be recovered because the alternate copy or log was absent or corrupt."},
    {static_cast<DWORD>(ERROR_REGISTRY_IO_FAILED),
     u"An I/O operation initiated by the registry failed unrecoverably. The registry could not read in, or write out, "
     u"or flush, one of the files that contain the system's image of the registry."},
    {static_cast<DWORD>(ERROR_KEY_DELETED),
     u"Illegal operation attempted on a registry key that has been marked for deletion."},
};

}  // namespace

std::u16string SystemErrorText(DWORD error) {
  // A linear scan of a few dozen entries, needing no sorting or index.
  for (const ErrorEntry& entry : kErrorTexts) {
    if (entry.error == error) return std::u16string(entry.text);
  }
  // The longest output is "Unknown error (0x" (17 chars), 8 hex digits and ")." (2), which makes
  // 27 plus the terminator, so 32 bytes never truncates. For example, error 0x1234 gives "Unknown
  // error (0x00001234).".
  char text[32];
  const int length = std::snprintf(text, sizeof text, "Unknown error (0x%08X).", static_cast<unsigned>(error));
  // length is the count snprintf wrote, not counting the terminator. Widening each byte to
  // char16_t is correct because the formatted text is plain ASCII.
  return std::u16string(text, text + length);
}

}  // namespace serial::platform
