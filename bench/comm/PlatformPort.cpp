/*
 * Wraps the platform layer's comm calls for the benchmarks. OpenPortHandle builds the device path
 * and opens it for overlapped use. PlatformPort then sets queues, line settings, time-outs and the
 * event mask in that order, throwing on the first call that fails. Overlapped pairs an OVERLAPPED
 * block with its own manual-reset event: a caller starts an operation with Get(), Finish tells a
 * synchronous completion from a pending one, Await bounds the wait by a deadline and Result
 * collects the byte count.
 */
#include "bench/comm/PlatformPort.h"

#include <utility>

#include "bench/comm/Failure.h"
#include "serial/platform/LastError.h"
#include "serial/platform/detail/Events.h"
#include "serial/platform/detail/Handles.h"
#include "serial/platform/detail/Waits.h"

namespace vantiro::bench {

namespace sp = serial::platform;

namespace {

constexpr DWORD kQueueSize = 64 * 1024;

std::u16string DeviceName(const std::string& name) {
  std::u16string device = u"\\\\.\\";
  // Each char is widened through unsigned char, so a byte above 127 becomes the code unit of the
  // same value rather than a negative one; no UTF-8 decoding is done.
  for (const char c : name) device.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  return device;
}

}  // namespace

OwnedHandle::OwnedHandle(OwnedHandle&& other) noexcept
    : handle_(std::exchange(other.handle_, sp::INVALID_HANDLE_VALUE)) {}

OwnedHandle::~OwnedHandle() {
  // Both 0 and INVALID_HANDLE_VALUE count as empty, since CreateEventW fails with 0 and
  // CreateFileW with INVALID_HANDLE_VALUE.
  if (handle_ != 0 && handle_ != sp::INVALID_HANDLE_VALUE) sp::CloseHandle(handle_);
}

void FailWithLastError(const std::string& what) {
  throw Failure(what + " failed: error " + std::to_string(sp::GetLastError()));
}

HANDLE OpenPortHandle(const std::string& name) {
  return sp::CreateFileW(DeviceName(name).c_str(), sp::GENERIC_READ | sp::GENERIC_WRITE, 0, nullptr, sp::OPEN_EXISTING,
                         sp::FILE_FLAG_OVERLAPPED, 0);
}

PlatformPort::PlatformPort(const std::string& name, const COMMTIMEOUTS& timeouts, DWORD mask)
    : handle_(OpenPortHandle(name)) {
  if (handle_.Get() == sp::INVALID_HANDLE_VALUE) FailWithLastError("CreateFileW " + name);
  if (!sp::SetupComm(Get(), kQueueSize, kQueueSize)) FailWithLastError("SetupComm");
  sp::DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!sp::GetCommState(Get(), &dcb)) FailWithLastError("GetCommState");
  dcb.BaudRate = 115200;
  // Shifts of 4 and 12 place the values in the DTR and RTS control fields of Flags, holding both
  // lines on; no flow-control bits are set.
  dcb.Flags = sp::DCB_fBinary | (sp::DTR_CONTROL_ENABLE << 4) | (sp::RTS_CONTROL_ENABLE << 12);
  dcb.ByteSize = 8;
  dcb.Parity = sp::NOPARITY;
  dcb.StopBits = sp::ONESTOPBIT;
  if (!sp::SetCommState(Get(), &dcb)) FailWithLastError("SetCommState");
  if (!sp::SetCommTimeouts(Get(), &timeouts)) FailWithLastError("SetCommTimeouts");
  if (!sp::SetCommMask(Get(), mask)) FailWithLastError("SetCommMask");
}

// Manual-reset and initially clear, so a completed operation leaves the event set for a later wait
// to see.
Overlapped::Overlapped() : event_(sp::CreateEventW(nullptr, sp::TRUE, sp::FALSE, nullptr)) {
  if (event_.Get() == 0) FailWithLastError("CreateEventW");
  block_.hEvent = event_.Get();
}

DWORD Overlapped::Finish(HANDLE port, BOOL started, DWORD doneNow, Deadline deadline, const char* what) {
  // A non-zero `started` means the call finished at once and doneNow already holds the count;
  // otherwise only ERROR_IO_PENDING is a normal outcome.
  if (started) return doneNow;
  if (sp::GetLastError() != sp::ERROR_IO_PENDING) FailWithLastError(what);
  return Await(port, deadline, what);
}

DWORD Overlapped::Await(HANDLE port, Deadline deadline, const char* what) {
  const DWORD waited = sp::WaitForSingleObject(event_.Get(), MillisecondsLeft(deadline));
  // A time-out is reported apart from other wait results, so a device that never completes shows
  // as a hang guard failure.
  if (waited == sp::WAIT_TIMEOUT) throw Failure(std::string(what) + ": no completion within the hang guard");
  if (waited != sp::WAIT_OBJECT_0) FailWithLastError(std::string("WaitForSingleObject for ") + what);
  return Result(port, what);
}

DWORD Overlapped::Result(HANDLE port, const char* what) {
  DWORD done = 0;
  if (!sp::GetOverlappedResult(port, &block_, &done, sp::FALSE)) FailWithLastError(what);
  return done;
}

DWORD MillisecondsLeft(Deadline deadline) {
  // A deadline that never expires maps to INFINITE; any other is cast from the poll time-out.
  return deadline.IsNever() ? sp::INFINITE : static_cast<DWORD>(deadline.PollTimeoutMs());
}

}  // namespace vantiro::bench
