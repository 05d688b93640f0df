// A window that has the keyboard, as the X tests that type into a helper window need first: the
// window manager names a window active before the X server has moved the keyboard focus to it, and
// keys sent in between go to the window that had it (on a busy machine that is often the program's
// own, whose keys the recorder rightly leaves out).
#pragma once

#include <X11/Xlib.h>

#include "platform/windows.h"
#include "support/eventually.h"
#include "support/front_window.h"

namespace velto::testing {

// Whether the X server sends the keys to `window` now (one round trip).
inline bool has_keyboard_focus(::Display* display, ::Window window) {
  ::Window focus = None;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  return focus == window;
}

// Brings `window` to the front and waits until the X server has given it the keyboard too.
inline bool bring_to_front_with_keyboard(platform::Windows& windows, ::Display* display, platform::Hwnd window) {
  return bring_to_front(windows, window) &&
         eventually([&] { return has_keyboard_focus(display, static_cast<::Window>(window)); });
}

}  // namespace velto::testing
