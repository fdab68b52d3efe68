#pragma once
// The helper thread of one comm device for output that no waiting thread carries: a write that
// the device could not take at once goes on to its end (or to its time-out) while its caller does
// other work and no thread waits on the port. See CommDevice for when it is woken.
//
// It sleeps in the kernel until woken at a time the device chose; then it waits on what its
// driver asks for and lets the driver make progress, as a waiting thread would, for as long as
// the driver asks for something. A driver that asks for nothing sends it back to sleep until the
// next wake. It never wakes by itself: an idle device costs no wake-ups.

#include <memory>
#include <mutex>
#include <thread>

#include "serial/platform/detail/Deadline.h"
#include "serial/platform/detail/KernelObject.h"
#include "serial/platform/detail/UniqueFd.h"

namespace serial::platform {

class OutputCarrier {
 public:
  // Starts the thread, asleep. Null when it cannot be made.
  static std::unique_ptr<OutputCarrier> Start(std::shared_ptr<WaitDriver> driver);
  // Ends the thread and waits for it, including a driver call under way: never destroy the
  // carrier while holding a lock that the driver takes.
  ~OutputCarrier();
  OutputCarrier(const OutputCarrier&) = delete;
  OutputCarrier& operator=(const OutputCarrier&) = delete;

  // Makes the thread ask its driver again at `when`, unless a wake is already due by then. Safe
  // from any thread, also under the driver's locks: it does not wait for the thread.
  void WakeAt(Deadline when);

 private:
  OutputCarrier(std::shared_ptr<WaitDriver> driver, UniqueFd timer, UniqueFd stop);
  void Run();

  const std::shared_ptr<WaitDriver> driver_;
  // A timerfd armed for the next wake, and an eventfd that ends the thread.
  const UniqueFd timer_;
  const UniqueFd stop_;
  std::mutex mutex_;
  Deadline armedFor_ = Deadline::Never();
  std::thread thread_;
};

}  // namespace serial::platform
