/*
 * Maps handle values to objects under one mutex, handing out values from a cursor that steps by 4
 * and skips values still in the table. Insert and Remove set each object's named flag, which the
 * per-thread kept objects check instead of taking the lock. CloseHandle takes the object out first
 * and calls HandleClosed after the lock is released.
 */
#include "serial/platform/detail/HandleTable.h"

#include "serial/platform/detail/Handles.h"

namespace serial::platform {

namespace {
// Handles step by 4 as the values callers are used to; the step also keeps every value clear of
// INVALID_HANDLE_VALUE.
constexpr HANDLE kStep = 4;
// The highest multiple of 4 below 2^32: issuing 0xFFFFFFFC moves the cursor back to 4.
constexpr HANDLE kLast = 0xFFFFFFFCu;
}  // namespace

HandleTable& HandleTable::Instance() {
  static HandleTable table;
  return table;
}

HANDLE HandleTable::Insert(std::shared_ptr<KernelObject> object) {
  std::lock_guard lock(mutex_);
  while (objects_.contains(next_)) next_ = next_ == kLast ? kStep : next_ + kStep;
  // After a wrap the loop above moves the cursor past values still in use, so a live handle is
  // never issued twice.
  const HANDLE handle = next_;
  next_ = next_ == kLast ? kStep : next_ + kStep;
  object->named_.store(true, std::memory_order_release);
  objects_.emplace(handle, std::move(object));
  return handle;
}

std::shared_ptr<KernelObject> HandleTable::Lookup(HANDLE handle) const {
  std::lock_guard lock(mutex_);
  const auto found = objects_.find(handle);
  return found == objects_.end() ? nullptr : found->second;
}

std::shared_ptr<KernelObject> HandleTable::Remove(HANDLE handle) {
  std::lock_guard lock(mutex_);
  const auto found = objects_.find(handle);
  if (found == objects_.end()) return nullptr;
  auto object = std::move(found->second);
  objects_.erase(found);
  // Threads that still keep the object now see Named() false, look the handle up again and get
  // nothing.
  object->named_.store(false, std::memory_order_release);
  return object;
}

BOOL CloseHandle(HANDLE handle) {
  const auto object = HandleTable::Instance().Remove(handle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The returned reference keeps the object alive through HandleClosed even when no thread holds
  // it.
  object->HandleClosed();
  return TRUE;
}

}  // namespace serial::platform
