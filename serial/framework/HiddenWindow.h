#pragma once
// Hidden windows whose procedure is a method taking the message as a record: a component gets
// messages on its owner's thread through one (see platform/MessageWindows.h for who serves them).

#include <cstdint>
#include <functional>

#include "serial/platform/Types.h"

namespace serial {

struct TMessage {
  platform::UINT Msg = 0;
  platform::WPARAM WParam = 0;
  platform::LPARAM LParam = 0;
  std::int32_t Result = 0;  // what SendMessageW returns, sign-extended
};

using TWndMethod = std::function<void(TMessage&)>;

// Creates a hidden window owned by the calling thread whose messages go to `method` (Result
// starts at 0); with an empty method every message gets DefWindowProcW. Never returns 0.
platform::HWND AllocateHWnd(TWndMethod method);

// Destroys a window made by AllocateHWnd; 0 and a window already gone (its thread ended) are
// ignored. Throws std::logic_error for a window of another thread.
void DeallocateHWnd(platform::HWND window);

}  // namespace serial
