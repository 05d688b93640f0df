// Bringing a test window to the front, as the X tests that send input into it need first.
#pragma once

#include "support/eventually.h"
#include "platform/windows.h"

namespace velto::testing {

// Asks for `window` to become the foreground window and waits until the window manager has done
// it. False when the request fails or the window does not come to the front in time.
inline bool bring_to_front(platform::Windows& windows, platform::Hwnd window) {
  return windows.set_foreground_window(window) && eventually([&] { return windows.foreground_window() == window; });
}

}  // namespace velto::testing
