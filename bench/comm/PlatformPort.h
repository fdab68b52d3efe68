#pragma once
// Comm ports through the platform layer, set up the way the benchmarks use them, and overlapped
// operations with their own events. Every failure throws Failure naming the call and the last
// error; every wait is bounded by a deadline.

#include <string>

#include "serial/platform/detail/Comm.h"
#include "serial/platform/detail/Deadline.h"

namespace vantiro::bench {

using serial::platform::BOOL;
using serial::platform::COMMTIMEOUTS;
using serial::platform::Deadline;
using serial::platform::DWORD;
using serial::platform::HANDLE;
using serial::platform::OVERLAPPED;

// Closes the handle once.
class OwnedHandle {
 public:
  explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
  OwnedHandle(OwnedHandle&& other) noexcept;
  OwnedHandle& operator=(OwnedHandle&&) = delete;
  ~OwnedHandle();
  HANDLE Get() const { return handle_; }

 private:
  HANDLE handle_;
};

// Throws Failure: "<what> failed: error <last error>".
[[noreturn]] void FailWithLastError(const std::string& what);

// Read time-outs that return at once with whatever is queued.
inline constexpr COMMTIMEOUTS kReturnQueued{serial::platform::MAXDWORD, 0, 0, 0, 0};

// An open port: 8 data bits, no parity, no flow control, 64 KiB queues, the given time-outs and
// event mask.
class PlatformPort {
 public:
  // Opens "\\.\" + name ("/dev/pts/N", "virtual:loopback").
  PlatformPort(const std::string& name, const COMMTIMEOUTS& timeouts, DWORD mask);
  HANDLE Get() const { return handle_.Get(); }

 private:
  OwnedHandle handle_;
};

// Opens "\\.\" + name with the arguments a component passes; INVALID_HANDLE_VALUE on failure.
HANDLE OpenPortHandle(const std::string& name);

// An OVERLAPPED block with a manual-reset event of its own.
class Overlapped {
 public:
  Overlapped();
  OVERLAPPED* Get() { return &block_; }
  HANDLE Event() const { return event_.Get(); }

  // Completes an operation just started: `started` and `doneNow` are what the call returned.
  // When it pends, waits for its event until the deadline. Returns the bytes moved.
  DWORD Finish(HANDLE port, BOOL started, DWORD doneNow, Deadline deadline, const char* what);
  // Waits for a pending operation's event until the deadline, then takes its outcome.
  DWORD Await(HANDLE port, Deadline deadline, const char* what);
  // The outcome of an operation whose event is known to be set: the bytes moved.
  DWORD Result(HANDLE port, const char* what);

 private:
  OwnedHandle event_;
  OVERLAPPED block_{};
};

// Milliseconds left until the deadline, for the wait functions.
DWORD MillisecondsLeft(Deadline deadline);

}  // namespace vantiro::bench
