// The window under the pointer as windows_x11.cc's window_from_point names it (the first window
// carrying WM_STATE on the way down from the root's child at the point, else that child), found by
// the hook thread from its pointer reading: the reading already names the root's child, and whether
// a window carries WM_STATE is kept per window until the server reports a change of it, so a press
// costs one round trip per level below the top instead of two.
#pragma once

#include <X11/Xlib.h>

#include <map>
#include <optional>

#include "platform/types.h"
#include "platform/x11/connection.h"

namespace velto::platform::x11 {

class WindowUnderPointer {
 public:
  // The window at `point`, given `top`, the root's child there at the same moment (None over bare
  // root); 0 off the screen or over bare root. `inside`, when not None, is the child of `top` at
  // the point from the same moment, which then needs no asking.
  Hwnd find(Connection& c, Point point, Window top, Window inside = None);

  // Forgets what was kept of a window whose WM_STATE changed or which was destroyed; other events
  // are not its concern.
  void handle(Connection& c, const XEvent& event);

  // The events this selects on `window` (none when it keeps nothing of it), for a caller that
  // selects events on the same windows: one client has one event mask per window.
  long mask_for(Window window) const;

 private:
  // Whether `window` carries WM_STATE; nullopt when it is gone.
  std::optional<bool> managed(Connection& c, Window window);

  std::map<Window, bool> managed_;
};

}  // namespace velto::platform::x11
