#pragma once
// The event object behind an event handle, for the layer's own use: comm devices signal the
// caller's overlapped event through it and attach the driver of a pending operation to it.

#include <memory>

#include "serial/platform/detail/KernelObject.h"

namespace serial::platform {

class Event final : public Waitable {
 public:
  Event(bool manualReset, bool initialState) : manualReset_(manualReset), signalled_(initialState) {}

  void Set();
  void Reset();

  // While a driver is attached, a thread waiting for this event carries the driver's work.
  // Attaching wakes current waiters so they take the new driver into their wait.
  void AttachDriver(std::shared_ptr<WaitDriver> driver);
  // Resets the event and attaches the driver in one step: an operation that did not end at once
  // makes its event wait for it (one that ended at once leaves it set, as its completion does).
  void ResetAttaching(std::shared_ptr<WaitDriver> driver);
  // Makes the threads waiting for this event look again at what its driver needs now.
  void Nudge() const;
  // Sets the event and detaches the driver if it is still the one attached, in one step: a
  // finished operation leaves nothing for the event's waiters to carry.
  void SetDetaching(const WaitDriver* driver);

  bool IsSignalled() const override { return signalled_; }
  void Acquire() override {
    if (!manualReset_) signalled_ = false;
  }
  std::shared_ptr<WaitDriver> Driver() const override { return driver_; }

 private:
  const bool manualReset_;
  bool signalled_;
  std::shared_ptr<WaitDriver> driver_;
};

}  // namespace serial::platform
