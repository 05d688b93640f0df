#include "framework/gtk/web_window_click_through.h"

#include <gtk/gtk.h>
#include <gdk/gdkx.h>

#include <chrono>
#include <thread>

#include "framework/gtk/web_window_widgets.h"

namespace velto::framework::gtk {
namespace {

// Whether the server sends a press at the root point to `window` or to `frame` (the window
// manager's frame around it), descending from the root as it does.
bool takes_root_point(Display* display, ::Window root, ::Window frame, ::Window window, int x, int y) {
  ::Window current = root;
  for (int depth = 0; depth < 16; ++depth) {
    int wx = 0, wy = 0;
    ::Window child = None;
    if (!XTranslateCoordinates(display, root, current, x, y, &wx, &wy, &child) || child == None) break;
    if (child == frame || child == window) return true;
    current = child;
  }
  return false;
}

}  // namespace

void apply_input_shape(WebWindow::Widgets& w) {
  if (w.ignore_cursor) {
    // An empty input shape: the X server sends every pointer event to the window beneath.
    cairo_region_t* empty = cairo_region_create();
    gtk_widget_input_shape_combine_region(w.window, empty);
    cairo_region_destroy(empty);
  } else {
    gtk_widget_input_shape_combine_region(w.window, nullptr);
  }
  // A window that takes the pointer shows its page on top of everything (the capture picker).
  if (w.ripples) w.ripples->set_suppressed(!w.ignore_cursor);
}

// GDK only queues a window's requests, and the server may serve another client's request (a look
// at the window under a point, a click) before ones it already holds: a round trip makes a change
// hold for every client once the call that made it returns.
void sync_with_server(WebWindow::Widgets& w) { gdk_display_sync(gtk_widget_get_display(w.window)); }

// A window manager that frames a window copies the window's input shape onto its frame, and unmaps
// the frame, when it hears of the change; until then a press there still goes where it went before.
// Waits, within a bound, until the centre of the window is taken (`takes`) or let through.
void wait_for_frame_input(WebWindow::Widgets& w, bool takes) {
  constexpr auto kBound = std::chrono::milliseconds(250);
  constexpr auto kPoll = std::chrono::milliseconds(2);
  GdkWindow* gdk = w.gdk();
  if (gdk == nullptr || !GDK_IS_X11_WINDOW(gdk)) return;
  Display* display = GDK_WINDOW_XDISPLAY(gdk);
  const ::Window window = GDK_WINDOW_XID(gdk);
  ::Window root = None, parent = None, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, window, &root, &parent, &children, &count)) return;
  if (children != nullptr) XFree(children);
  if (parent == root) return;
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display, window, &attributes)) return;
  int x = 0, y = 0;
  ::Window child = None;
  if (!XTranslateCoordinates(display, window, root, attributes.width / 2, attributes.height / 2, &x, &y, &child)) return;
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (takes_root_point(display, root, parent, window, x, y) != takes && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kPoll);
  }
}

WindowResult WebWindow::set_ignore_cursor_events(bool ignore) {
  return on_widgets([ignore](Widgets& w) -> WindowResult {
    if (!gtk_widget_get_realized(w.window)) return std::unexpected(std::string("window is not realised"));
    w.ignore_cursor = ignore;
    apply_input_shape(w);
    sync_with_server(w);
    wait_for_frame_input(w, !ignore);
    return {};
  });
}

}  // namespace velto::framework::gtk
