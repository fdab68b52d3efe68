#pragma once
// What handles name. Every object in the handle table is a KernelObject; the kinds a caller can
// wait for are Waitables. Internal to the platform layer: callers see only handles.

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "serial/platform/detail/Deadline.h"

namespace serial::platform {

class KernelObject {
 public:
  virtual ~KernelObject() = default;
  // The handle naming the object was closed; threads still inside an operation on it may hold
  // it a little longer. A comm device ends its transfers and releases the device here.
  virtual void HandleClosed() {}

  // Whether a handle names the object now: threads that keep the objects they looked up last
  // check it instead of the table.
  bool Named() const { return named_.load(std::memory_order_acquire); }

 private:
  friend class HandleTable;
  std::atomic<bool> named_{false};
};

// Lets the thread that waits for an object carry the work behind it: a comm device whose
// pending transfer signals an event hands the waiter its file descriptor and time limit, and the
// waiter, when the descriptor is ready or the limit has passed, calls Progress, which may finish
// the transfer and set the event. So the device wakes the waiting thread directly, with no
// helper thread in between. Progress may run on several waiting threads at once.
class WaitDriver {
 public:
  struct Need {
    int fd = -1;       // -1: no descriptor, only the deadline
    short events = 0;  // poll() events of interest
    Deadline deadline = Deadline::Never();
  };

  virtual ~WaitDriver() = default;
  // Called without the dispatcher lock.
  virtual Need WhatToWaitFor() = 0;
  // revents: what poll() reported on the descriptor, 0 when woken by the deadline.
  virtual void Progress(short revents) = 0;
  // A waiting thread starts (true) or stops (false) carrying this driver; each start is followed
  // by one stop. Called without the dispatcher lock. So a device knows whether any thread carries
  // it at all.
  virtual void Carrying(bool starts) { (void)starts; }
};

class Waiter;

// The one lock under which every waitable's signal state changes and every wait checks it, so a
// wait for several objects sees one consistent moment and takes exactly one of them.
std::mutex& DispatcherMutex();

class Waitable : public KernelObject {
 public:
  // The three below run with the dispatcher lock held.
  virtual bool IsSignalled() const = 0;
  // The object satisfied a wait; an auto-reset object goes back to non-signalled here.
  virtual void Acquire() = 0;
  virtual std::shared_ptr<WaitDriver> Driver() const { return nullptr; }

  // Registration of sleeping waiters (dispatcher lock held).
  void AddWaiter(Waiter* waiter) { waiters_.push_back(waiter); }
  void RemoveWaiter(Waiter* waiter);

 protected:
  // Wakes every thread sleeping on this object (dispatcher lock held); each re-checks.
  void WakeWaiters() const;

 private:
  std::vector<Waiter*> waiters_;
};

}  // namespace serial::platform
