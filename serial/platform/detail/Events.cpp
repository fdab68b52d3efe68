/*
 * Signal state of events and the create, set and reset calls that reach it through handles. Each
 * Event method changes its state under the one dispatcher mutex and then wakes the threads
 * sleeping on it so they re-check, which keeps a wait for several objects consistent. The free
 * functions borrow the Event from the handle table; a handle of another kind fails there with
 * ERROR_INVALID_HANDLE already set.
 */
#include "serial/platform/detail/Events.h"

#include "serial/platform/detail/Event.h"
#include "serial/platform/detail/HandleTable.h"

namespace serial::platform {

void Event::Set() {
  std::lock_guard lock(DispatcherMutex());
  signalled_ = true;
  // Waking under the same lock means a waiter cannot check between the store and the wake and then
  // sleep through it.
  WakeWaiters();
}

void Event::Reset() {
  std::lock_guard lock(DispatcherMutex());
  signalled_ = false;
}

void Event::AttachDriver(std::shared_ptr<WaitDriver> driver) {
  std::lock_guard lock(DispatcherMutex());
  driver_ = std::move(driver);
  WakeWaiters();
}

void Event::ResetAttaching(std::shared_ptr<WaitDriver> driver) {
  std::lock_guard lock(DispatcherMutex());
  signalled_ = false;
  driver_ = std::move(driver);
  WakeWaiters();
}

void Event::Nudge() const {
  std::lock_guard lock(DispatcherMutex());
  WakeWaiters();
}

void Event::SetDetaching(const WaitDriver* driver) {
  std::lock_guard lock(DispatcherMutex());
  // A driver attached since by someone else stays; only the caller's own driver is dropped.
  if (driver_.get() == driver) driver_.reset();
  signalled_ = true;
  WakeWaiters();
}

HANDLE CreateEventW(const void*, BOOL manualReset, BOOL initialState, const WCHAR* name) {
  if (name != nullptr) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return 0;
  }
  // Insert gives the event its handle and marks it named, so later lookups find it.
  return HandleTable::Instance().Insert(std::make_shared<Event>(manualReset != FALSE, initialState != FALSE));
}

BOOL SetEvent(HANDLE event) {
  Event* const object = HandleTable::Instance().Borrow<Event>(event);
  if (object == nullptr) return FALSE;
  object->Set();
  return TRUE;
}

BOOL ResetEvent(HANDLE event) {
  Event* const object = HandleTable::Instance().Borrow<Event>(event);
  if (object == nullptr) return FALSE;
  object->Reset();
  return TRUE;
}

}  // namespace serial::platform
