#include "serial/platform/detail/Waits.h"

#include <poll.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "serial/platform/LastError.h"
#include "serial/platform/detail/HandleTable.h"
#include "serial/platform/detail/UniqueFd.h"
#include "serial/platform/detail/Waiting.h"

namespace serial::platform {

// A thread's way to be woken while it sleeps in a wait: an eventfd that poll() watches beside
// the descriptors of the drivers it carries.
class Waiter {
 public:
  static Waiter& ForThisThread() {
    thread_local Waiter waiter;
    return waiter;
  }

  bool Valid() const { return fd_.Valid(); }
  int Fd() const { return fd_.Get(); }
  void Wake() const {
    const std::uint64_t one = 1;
    // The counter cannot overflow in practice; a failed write only means a wake already pends.
    [[maybe_unused]] const auto written = ::write(fd_.Get(), &one, sizeof one);
  }
  void Drain() const {
    std::uint64_t value;
    [[maybe_unused]] const auto read = ::read(fd_.Get(), &value, sizeof value);
  }

 private:
  Waiter() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  UniqueFd fd_;
};

std::mutex& DispatcherMutex() {
  static std::mutex mutex;
  return mutex;
}

void Waitable::RemoveWaiter(Waiter* waiter) {
  const auto found = std::find(waiters_.begin(), waiters_.end(), waiter);
  if (found != waiters_.end()) waiters_.erase(found);
}

void Waitable::WakeWaiters() const {
  // A thread that sets an object it waits for itself (a device completing a transfer inside the
  // waiter's own wait) re-checks without being woken.
  const Waiter* self = &Waiter::ForThisThread();
  for (const Waiter* waiter : waiters_) {
    if (waiter != self) waiter->Wake();
  }
}

namespace {

// Keeps the calling thread registered with every object it waits for, from the first sleep to
// the end of the wait on any path.
class Registration {
 public:
  Registration(std::span<const std::shared_ptr<Waitable>> objects, Waiter& waiter)
      : objects_(objects), waiter_(waiter) {}
  ~Registration() {
    if (!registered_) return;
    std::lock_guard lock(DispatcherMutex());
    Remove();
  }
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

  // Dispatcher lock held.
  void Add() {
    if (registered_) return;
    for (const auto& object : objects_) object->AddWaiter(&waiter_);
    registered_ = true;
  }
  void Remove() {
    if (!registered_) return;
    for (const auto& object : objects_) object->RemoveWaiter(&waiter_);
    registered_ = false;
  }

 private:
  std::span<const std::shared_ptr<Waitable>> objects_;
  Waiter& waiter_;
  bool registered_ = false;
};

// The working lists of one wait. Each thread keeps its own between waits, so a wait that sleeps
// allocates nothing once the thread has waited before; a wait inside another (drivers start none
// today) gets lists of its own.
struct WaitLists {
  std::vector<std::shared_ptr<WaitDriver>> drivers;
  std::vector<WaitDriver::Need> needs;
  std::vector<pollfd> fds;
  std::vector<std::shared_ptr<WaitDriver>> carried;
  bool inUse = false;
};

class ListsOfThisWait {
 public:
  ListsOfThisWait() : lists_(Kept().inUse ? own_ : Kept()) { lists_.inUse = true; }
  // The drivers go with the wait; the lists keep their room.
  ~ListsOfThisWait() {
    lists_.drivers.clear();
    lists_.inUse = false;
  }
  ListsOfThisWait(const ListsOfThisWait&) = delete;
  ListsOfThisWait& operator=(const ListsOfThisWait&) = delete;

  WaitLists* operator->() { return &lists_; }

 private:
  static WaitLists& Kept() {
    thread_local WaitLists lists;
    return lists;
  }

  WaitLists own_;
  WaitLists& lists_;
};

// Tells the drivers a waiting thread carries when it starts and stops carrying each; a driver
// attached to several of the objects counts once.
class Carried {
 public:
  // drivers: an empty list to keep the carried drivers in.
  explicit Carried(std::vector<std::shared_ptr<WaitDriver>>& drivers) : drivers_(drivers) {}
  ~Carried() { Update({}); }
  Carried(const Carried&) = delete;
  Carried& operator=(const Carried&) = delete;

  // Called without the dispatcher lock: the drivers take their devices' locks.
  void Update(std::span<const std::shared_ptr<WaitDriver>> now) {
    for (const auto& driver : drivers_) {
      if (std::find(now.begin(), now.end(), driver) == now.end()) driver->Carrying(false);
    }
    for (const auto& driver : now) {
      if (std::find(drivers_.begin(), drivers_.end(), driver) == drivers_.end()) {
        driver->Carrying(true);
        drivers_.push_back(driver);
      }
    }
    std::erase_if(drivers_, [&](const auto& driver) { return std::find(now.begin(), now.end(), driver) == now.end(); });
  }

 private:
  std::vector<std::shared_ptr<WaitDriver>>& drivers_;
};

// Dispatcher lock held: takes the lowest signalled object.
bool TakeSignalled(std::span<const std::shared_ptr<Waitable>> objects, DWORD& index) {
  for (std::size_t i = 0; i < objects.size(); ++i) {
    if (objects[i]->IsSignalled()) {
      objects[i]->Acquire();
      index = static_cast<DWORD>(i);
      return true;
    }
  }
  return false;
}

}  // namespace

DWORD WaitForAny(std::span<const std::shared_ptr<Waitable>> objects, Deadline deadline) {
  Waiter& waiter = Waiter::ForThisThread();
  if (!waiter.Valid()) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return WAIT_FAILED;
  }
  ListsOfThisWait lists;
  Registration registration(objects, waiter);
  Carried carried(lists->carried);
  std::vector<std::shared_ptr<WaitDriver>>& drivers = lists->drivers;
  std::vector<WaitDriver::Need>& needs = lists->needs;
  std::vector<pollfd>& fds = lists->fds;

  for (;;) {
    DWORD index = 0;
    drivers.clear();
    {
      std::lock_guard lock(DispatcherMutex());
      if (TakeSignalled(objects, index)) {
        registration.Remove();
        return WAIT_OBJECT_0 + index;
      }
      // A driver attached to several of the objects (a device's read and write) is asked and
      // moved on once per wake: a second turn would only repeat system calls that find nothing.
      for (const auto& object : objects) {
        auto driver = object->Driver();
        if (driver && std::find(drivers.begin(), drivers.end(), driver) == drivers.end()) {
          drivers.push_back(std::move(driver));
        }
      }
      if (drivers.empty() && deadline.Expired()) return WAIT_TIMEOUT;
      registration.Add();
    }

    carried.Update(drivers);
    needs.clear();
    fds.assign(1, pollfd{waiter.Fd(), POLLIN, 0});
    Deadline wake = deadline;
    for (const auto& driver : drivers) {
      needs.push_back(driver->WhatToWaitFor());
      if (needs.back().fd >= 0) fds.push_back(pollfd{needs.back().fd, needs.back().events, 0});
      wake = Earlier(wake, needs.back().deadline);
    }

    if (::poll(fds.data(), fds.size(), wake.PollTimeoutMs()) < 0 && errno != EINTR) {
      SetLastErrorFromErrno();
      return WAIT_FAILED;
    }
    if (fds[0].revents != 0) waiter.Drain();

    std::size_t fdIndex = 1;
    for (std::size_t i = 0; i < drivers.size(); ++i) {
      short revents = 0;
      if (needs[i].fd >= 0) revents = fds[fdIndex++].revents;
      if (revents != 0 || needs[i].deadline.Expired()) drivers[i]->Progress(revents);
    }

    if (deadline.Expired()) {
      std::lock_guard lock(DispatcherMutex());
      registration.Remove();
      return TakeSignalled(objects, index) ? WAIT_OBJECT_0 + index : WAIT_TIMEOUT;
    }
  }
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  if (handles == nullptr || count == 0 || count > MAXIMUM_WAIT_OBJECTS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  if (waitAll != FALSE) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return WAIT_FAILED;
  }
  const Deadline deadline = Deadline::AfterMs(milliseconds);
  // Most waits are for one or two objects, held here without a heap block.
  std::array<std::shared_ptr<Waitable>, 2> few;
  std::vector<std::shared_ptr<Waitable>> many(count > few.size() ? count : 0);
  const std::span<std::shared_ptr<Waitable>> objects =
      count > few.size() ? std::span(many) : std::span(few.data(), count);
  for (DWORD i = 0; i < count; ++i) {
    objects[i] = HandleTable::Instance().LookupAs<Waitable>(handles[i]);
    if (!objects[i]) return WAIT_FAILED;
  }
  return WaitForAny(objects, deadline);
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}

}  // namespace serial::platform
