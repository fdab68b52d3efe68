#pragma once
// Handles name kernel objects (events, comm devices) and are 32-bit values; a failed open
// returns INVALID_HANDLE_VALUE, which no object ever has.

#include "serial/platform/Types.h"

namespace serial::platform {

// Releases the handle. The object lives on while an operation on another thread still uses it.
// A closed or never-issued handle: FALSE with ERROR_INVALID_HANDLE.
BOOL CloseHandle(HANDLE handle);

// Holds a handle and closes it when it goes; 0 (a failed CreateEventW) and INVALID_HANDLE_VALUE
// (a failed CreateFileW) are held but never closed.
class ScopedHandle {
 public:
  explicit ScopedHandle(HANDLE handle = 0) : handle_(handle) {}
  ~ScopedHandle() {
    if (handle_ != 0 && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;

  HANDLE Get() const { return handle_; }
  operator HANDLE() const { return handle_; }

 private:
  HANDLE handle_;
};

}  // namespace serial::platform
