#pragma once
// Test fixture: a thread whose body is given at creation. It ends its body in its own
// destructor, as every class derived from TThread must.

#include <chrono>
#include <functional>
#include <thread>

#include "serial/framework/Thread.h"

namespace serial {

// Hang guards only: a healthy run takes milliseconds.
inline constexpr platform::DWORD kHangGuardMs = 20000;
inline constexpr auto kHangGuard = std::chrono::milliseconds(kHangGuardMs);

class FunctionThread final : public TThread {
 public:
  explicit FunctionThread(std::function<void(FunctionThread&)> body, bool start = true) : body_(std::move(body)) {
    if (start) Start();
  }
  ~FunctionThread() override {
    Terminate();
    if (ThreadID() != std::thread::id()) WaitFor();
  }

 protected:
  void Execute() override { body_(*this); }

 private:
  std::function<void(FunctionThread&)> body_;
};

}  // namespace serial
