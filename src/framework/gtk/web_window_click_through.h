// Click-through of a WebWindow: the input shape that lets the pointer through to the windows
// beneath, and the waits until the window manager's frame follows it. GTK thread only.
#pragma once

#include "framework/gtk/web_window.h"

namespace velto::framework::gtk {

// Gives the window the input shape its ignore_cursor asks for: empty (every pointer event goes to
// the window beneath), or the whole window.
void apply_input_shape(WebWindow::Widgets& w);
// A round trip to the X server, so that the window's changes hold for every client.
void sync_with_server(WebWindow::Widgets& w);
// Waits, within a bound, until a press at the window's centre goes to the window (`takes`) or
// through it, the window manager's frame included.
void wait_for_frame_input(WebWindow::Widgets& w, bool takes);

}  // namespace velto::framework::gtk
