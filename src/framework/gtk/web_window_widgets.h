// The insides of a WebWindow (web_window.h) that its files share: the widgets, and the state the
// window keeps of them. GTK thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/gtk/live_mark_painter.h"
#include "framework/gtk/ripple_painter.h"
#include "framework/gtk/web_window.h"

namespace velto::framework::gtk {

// The answer to a call on a window whose widgets are gone.
inline constexpr std::string_view kGoneText = "window is gone";

// A warning of the windows' web views, in the log.
void log_window_warning(std::string_view message);

struct WebWindow::Widgets {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool always_on_top = false;
  bool ignore_cursor = false;
  // A window the user may not resize, held at the size last asked for (see pin_size).
  bool size_pinned = false;
  // Where the window stood when it was last hidden: a window manager places a window that is
  // mapped again as it would a new one, and the user expects it back where they left it.
  std::optional<GdkPoint> hidden_at;
  // While the window stands higher than the user put it, to hold what it grew for on the screen:
  // where the user put it, and how tall it was there (see lift_to_fit).
  std::optional<GdkPoint> home;
  int home_height = 0;
  Size allocated;
  std::optional<Position> origin;  // the inner position last told to the page
  std::vector<std::string> navigable_schemes;
  std::function<void(const std::string&)> on_destroyed;
  std::unique_ptr<RipplePainter> ripples;  // with WindowOptions::ripple_event
  std::unique_ptr<LiveMarkPainter> live_mark;  // once the page asked for its live mark

  int scale() const { return std::max(1, gtk_widget_get_scale_factor(window)); }
  GdkWindow* gdk() const { return gtk_widget_get_window(window); }
};

}  // namespace velto::framework::gtk
