#pragma once
// The process's table of handles: 32-bit values naming kernel objects of any kind (events, comm
// devices). A handle is never 0 or INVALID_HANDLE_VALUE and is not reused while the object it
// named is still in the table. Internal to the platform layer.
//
// Each thread keeps the objects of the last two handles it looked up per kind, so a thread that
// keeps using the same few handles (its port, its transfer's event) finds them without the
// table's lock or a type check. A kept object lives on after its handle is closed until the
// thread looks up other handles; its handle then names nothing (see KernelObject::Named).

#include <array>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "serial/platform/LastError.h"
#include "serial/platform/Types.h"
#include "serial/platform/detail/KernelObject.h"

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
    return Recent<T>(handle);
  }

  // As LookupAs, without taking a reference: the object stays alive for the calling thread until
  // that thread looks up another handle of kind T.
  template <class T>
  T* Borrow(HANDLE handle) const {
    return Recent<T>(handle).get();
  }

 private:
  template <class T>
  struct Kept {
    HANDLE handle = 0;
    std::shared_ptr<T> object;
  };

  // The thread's kept object for the handle, most recent first; looked up and kept on a miss.
  template <class T>
  const std::shared_ptr<T>& Recent(HANDLE handle) const {
    thread_local std::array<Kept<T>, 2> kept;
    static const std::shared_ptr<T> none;
    if (kept[0].handle == handle && kept[0].object && kept[0].object->Named()) return kept[0].object;
    if (kept[1].handle == handle && kept[1].object && kept[1].object->Named()) {
      std::swap(kept[0], kept[1]);
      return kept[0].object;
    }
    auto object = std::dynamic_pointer_cast<T>(Lookup(handle));
    if (!object) {
      SetLastError(ERROR_INVALID_HANDLE);
      return none;
    }
    kept[1] = std::move(kept[0]);
    kept[0] = Kept<T>{handle, std::move(object)};
    return kept[0].object;
  }

  mutable std::mutex mutex_;
  std::unordered_map<HANDLE, std::shared_ptr<KernelObject>> objects_;
  HANDLE next_ = 4;
};

}  // namespace serial::platform
