#pragma once
// The process's table of handles: 32-bit values naming kernel objects of any kind (events, comm
// devices). A handle is never 0 or INVALID_HANDLE_VALUE and is not reused while the object it
// named is still in the table. Internal to the platform layer.

#include <memory>
#include <mutex>
#include <unordered_map>

#include "serial/platform/detail/KernelObject.h"
#include "serial/platform/LastError.h"
#include "serial/platform/Types.h"

namespace serial::platform {

class HandleTable {
 public:
  static HandleTable& Instance();

  HANDLE Insert(std::shared_ptr<KernelObject> object);
  // Null when the handle names nothing.
  std::shared_ptr<KernelObject> Lookup(HANDLE handle) const;
  // Takes the object out of the table; null when the handle names nothing.
  std::shared_ptr<KernelObject> Remove(HANDLE handle);

  // The object as kind T; null with the last error ERROR_INVALID_HANDLE when the handle names
  // nothing or an object of another kind.
  template <class T>
  std::shared_ptr<T> LookupAs(HANDLE handle) const {
    auto object = std::dynamic_pointer_cast<T>(Lookup(handle));
    if (!object) SetLastError(ERROR_INVALID_HANDLE);
    return object;
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<HANDLE, std::shared_ptr<KernelObject>> objects_;
  HANDLE next_ = 4;
};

}  // namespace serial::platform
