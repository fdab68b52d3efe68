#pragma once
// A virtual port opened for a test, pumped the way the engine pumps it: bytes received and line
// errors taken after every wake, waits driven only by what WhatToWaitFor asks for.

#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include "serial/platform/LastError.h"
#include "serial/platform/devices/VirtualPorts.h"
#include "tests/platform/LineSettings.h"

namespace serial::platform::testing_support {

using Clock = std::chrono::steady_clock;
// Only a guard against a hang: no test relies on it for timing.
inline constexpr auto kHangGuard = std::chrono::seconds(20);

class TestPort {
 public:
  explicit TestPort(const std::string& name) : backend_(OpenVirtualDevice(name)) {}

  explicit operator bool() const { return backend_ != nullptr; }
  CommBackend& operator*() const { return *backend_; }
  CommBackend* operator->() const { return backend_.get(); }
  void Close() { backend_.reset(); }

  // Takes what has arrived and the line errors, as one pump of the engine does.
  void Pump() {
    BYTE chunk[4096];
    for (ssize_t got; (got = backend_->Receive(chunk)) > 0;) received.append(chunk, chunk + got);
    errors |= backend_->TakeLineErrors();
  }

  bool SetLine(DWORD baudRate, BYTE byteSize = 8, BYTE parity = NOPARITY, BYTE stopBits = ONESTOPBIT,
               DWORD flags = DCB_fBinary) {
    return backend_->SetState(MakeDcb(baudRate, byteSize, parity, stopBits, flags));
  }

  // Sleeps on what the back end asks for and pumps after every wake, until done() holds.
  // False when the hang guard ran out.
  template <class Done>
  bool WaitUntil(Done done, bool wantInput = true, bool wantOutput = false) {
    const auto guard = Clock::now() + kHangGuard;
    Pump();
    while (!done()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(guard - Clock::now()).count();
      if (left <= 0) return false;
      const WaitDriver::Need need = backend_->WhatToWaitFor(wantInput, wantOutput);
      const int timeout = need.deadline.IsNever() ? static_cast<int>(left)
                                                  : std::min(need.deadline.PollTimeoutMs(), static_cast<int>(left));
      pollfd fd{need.fd, need.events, 0};
      ::poll(&fd, need.fd >= 0 ? 1 : 0, timeout);
      Pump();
    }
    return true;
  }

  bool WaitForBytes(std::size_t count) {
    return WaitUntil([&] { return received.size() >= count; });
  }

  // Hands all of `bytes` to the line, waiting for room as the engine's writer does.
  bool TransmitAll(std::string_view bytes) {
    std::size_t sent = 0;
    return WaitUntil(
               [&] {
                 const ssize_t taken = backend_->Transmit(
                     std::span(reinterpret_cast<const BYTE*>(bytes.data()) + sent, bytes.size() - sent));
                 if (taken > 0) sent += static_cast<std::size_t>(taken);
                 return taken < 0 || sent == bytes.size();
               },
               false, true) &&
           sent == bytes.size();
  }

  std::string received;
  DWORD errors = 0;

 private:
  std::unique_ptr<CommBackend> backend_;
};

inline VirtualPortControl Control(const std::string& name) {
  auto control = VirtualPorts::Control(name);
  EXPECT_TRUE(control.has_value()) << name;
  return *control;
}

}  // namespace serial::platform::testing_support
