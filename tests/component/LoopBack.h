#pragma once
// Helpers of the component tests that open real ports: a component on the virtual loop-back
// port in instant mode, the serving of the main thread's queue with a hang guard, and the
// record of who was told what.

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "serial/ComPort.h"
#include "serial/platform/MessageWindows.h"
#include "serial/platform/devices/VirtualPorts.h"

namespace serial::testing_support {

// Serves the main thread's queue (deliveries, sent messages) until done() holds; false when the
// hang guard passed first. A condition made true on another thread must be followed by Wake().
inline bool ServeUntil(const std::function<bool()>& done, platform::DWORD guardMs = 20000) {
  return platform::WaitServingMessages(done, guardMs) == platform::WAIT_OBJECT_0;
}

inline const platform::MessageQueueRef& MainQueue() {
  static const platform::MessageQueueRef queue = platform::CurrentMessageQueue();
  return queue;
}
inline void Wake() { platform::WakeMessageQueue(MainQueue()); }

// What handlers heard, in order, from any thread.
class Journal {
 public:
  void Add(std::string entry) {
    {
      std::lock_guard lock(mutex_);
      entries_.push_back(std::move(entry));
    }
    Wake();
  }
  std::vector<std::string> Entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  bool Has(const std::string& entry) const {
    const auto all = Entries();
    return std::find(all.begin(), all.end(), entry) != all.end();
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

class LoopBackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MainQueue();
    platform::VirtualPorts::RemoveAll();
    control = *platform::VirtualPorts::Control("loopback");
    control->SetInstant(true);
    port.SetPort(u"virtual:loopback");
  }

  // The loop-back port's calls of one kind since the last ClearCallLog.
  std::vector<std::string> Calls(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const std::string& call : control->CallLog()) {
      if (call.starts_with(prefix)) found.push_back(call);
    }
    return found;
  }

  std::optional<platform::VirtualPortControl> control;
  TComPort port{nullptr};
};

}  // namespace serial::testing_support
