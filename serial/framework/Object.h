#pragma once
// The root of the framework's classes, and the plain event that only names its sender.

#include <functional>

namespace serial {

class TObject {
 public:
  virtual ~TObject() = default;
};

// An event handler that receives only the object that fired it.
using TNotifyEvent = std::function<void(TObject* Sender)>;

}  // namespace serial
