#pragma once
// What a window manager's close box does to a window: asks it to close (WM_DELETE_WINDOW). Kept
// apart from the tests because Xlib's macros clash with other headers.

#include <string>

namespace app::testing_support {

// Sends the request to `window` on `display`; false when the display cannot be reached.
bool PressCloseBox(const std::string& display, unsigned long window);

}  // namespace app::testing_support
