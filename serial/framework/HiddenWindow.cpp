/*
 * Wraps a TWndMethod as the procedure of a platform message window. Each message is packed into a
 * TMessage, and its Result becomes the procedure's return value. DeallocateHWnd tears such windows
 * down.
 */
#include "serial/framework/HiddenWindow.h"

#include <stdexcept>
#include <utility>

#include "serial/platform/LastError.h"
#include "serial/platform/MessageWindows.h"

namespace serial {

platform::HWND AllocateHWnd(TWndMethod method) {
  return platform::CreateMessageWindow([method = std::move(method)](platform::HWND window, platform::UINT msg,
                                                                    platform::WPARAM wParam,
                                                                    platform::LPARAM lParam) -> platform::LRESULT {
    if (!method) return platform::DefWindowProcW(window, msg, wParam, lParam);
    TMessage message{msg, wParam, lParam, 0};
    method(message);
    return message.Result;
  });
}

void DeallocateHWnd(platform::HWND window) {
  // A failed destroy is ignored unless the error is ERROR_ACCESS_DENIED; any other error, such as
  // a window whose thread has ended, counts as already gone.
  if (window == 0 || platform::DestroyMessageWindow(window)) return;
  if (platform::GetLastError() == platform::ERROR_ACCESS_DENIED) {
    throw std::logic_error("DeallocateHWnd: the window belongs to another thread");
  }
}

}  // namespace serial
