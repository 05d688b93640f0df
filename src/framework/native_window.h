// The operations a window offers besides showing a page: visibility, focus, task-bar entry,
// stacking, frame, position and size in physical pixels, monitors, page zoom and mouse pass-through.
// The GTK adapter (framework/gtk) implements them; tests may implement them with a recording fake.
// Every operation may be called from any thread; each answers the windowing system's error text
// when it fails ("window is gone" once the window was destroyed).
#pragma once

#include <cstdint>
#include <functional>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "framework/window.h"
#include "framework/window_result.h"

namespace velto::framework {

// A monitor's full rectangle (not its work area) in physical pixels, and its scale factor.
struct Monitor {
  std::string name;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  double scale_factor = 1.0;
};

struct Size {
  std::int32_t width = 0;
  std::int32_t height = 0;
};

struct Position {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

// Events the framework sends to a window's own page when the window moved (payload {"x", "y"}: its
// inner position) or changed size (payload {"width", "height"}: its inner size), physical pixels.
inline constexpr std::string_view kWindowMovedEvent = "window://moved";
inline constexpr std::string_view kWindowResizedEvent = "window://resized";

// What the user did to a window, as its event handler receives it. PageLoaded: a document of our own
// scheme finished loading in the window (the first load and every reload).
enum class WindowEventKind { CloseRequested, Resized, ScaleFactorChanged, Mapped, Destroyed, PageLoaded };

class NativeWindow : public Window {
 public:
  // A handler of a window's events; runs on the event-loop thread. For CloseRequested it answers
  // whether the close may go ahead (false keeps the window); for the other kinds the answer is ignored.
  using EventHandler = std::function<bool(WindowEventKind)>;

  virtual WindowResult show() = 0;
  virtual WindowResult hide() = 0;
  // Raises the window and gives it the keyboard focus.
  virtual WindowResult set_focus() = 0;
  virtual WindowResult minimize() = 0;
  virtual WindowResult unminimize() = 0;
  virtual WindowResult close() = 0;
  virtual WindowResult set_skip_taskbar(bool skip) = 0;
  virtual WindowResult set_always_on_top(bool on_top) = 0;
  // A window that is not focusable never takes the keyboard focus, not even when clicked.
  virtual WindowResult set_focusable(bool focusable) = 0;
  virtual WindowResult set_decorations(bool decorated) = 0;
  virtual WindowResult set_shadow(bool shadow) = 0;
  virtual WindowResult set_maximizable(bool maximizable) = 0;
  virtual WindowResult set_fullscreen(bool fullscreen) = 0;
  virtual WindowResult set_title(std::string_view title) = 0;
  // Clears the window and its page to fully transparent. Fails where the screen has no compositor,
  // which is the only place transparent pixels can be drawn.
  virtual WindowResult set_transparent_background() = 0;
  // Discards what the page has drawn so far and has it draw afresh: on a transparent page under a
  // compositor, what it no longer shows can otherwise stay on the screen (see the GTK adapter's
  // fresh_backing_store.cc, which also does this by itself once a transparent page has settled).
  // Returns at once; the page sees its viewport 1 px shorter and back meanwhile, its window keeps
  // its size.
  virtual WindowResult redraw_afresh() = 0;
  // On: mouse events pass through to the windows below. In force for every client of the display
  // (clicks, looks at the window under a point) once the call returns.
  virtual WindowResult set_ignore_cursor_events(bool ignore) = 0;
  virtual WindowResult set_position(Position position) = 0;
  // A window that would grow past the bottom of its monitor's work area moves up as far as it must,
  // and back where it stood once it is as small as it was there (unless it was moved or dragged since).
  virtual WindowResult set_size(Size inner_size) = 0;
  virtual std::expected<Position, std::string> inner_position() = 0;
  virtual std::expected<Size, std::string> inner_size() = 0;
  virtual std::expected<Size, std::string> outer_size() = 0;
  virtual std::expected<double, std::string> scale_factor() = 0;
  // The monitor that holds most of the window; nullopt when it lies on none.
  virtual std::expected<std::optional<Monitor>, std::string> current_monitor() = 0;
  virtual std::expected<std::optional<Monitor>, std::string> primary_monitor() = 0;
  virtual WindowResult set_zoom(double zoom) = 0;
  // Starts moving the window with the mouse, from a press of the left button on its page.
  virtual WindowResult start_dragging() = 0;
  virtual WindowResult toggle_maximize() = 0;
  // Whether the window is on the screen: shown and not minimised.
  virtual bool is_visible() = 0;
  // The windowing system's handle of the top-level window (the platform layer's Hwnd), or 0 before it
  // exists or once it is gone. Answers without a trip to the event-loop thread, so a thread that
  // must not wait for that thread may ask.
  virtual std::uint64_t native_handle() = 0;

  // Click ripples the window draws itself (a window created with a ripple event). Whether one plays
  // now; answers without a trip to the event-loop thread.
  virtual bool ripples_playing() { return false; }
  // While held (holds nest), the window draws no ripple. Holding returns once the window's pixels
  // show none, so that a capture of the screen after it (and after a compositing manager has drawn
  // the screen again) sees none. Must not be called on the event-loop thread (it then does nothing).
  virtual void hold_ripples(bool hold) { (void)hold; }

  // Adds a handler of the window's events; handlers run in the order added. A close goes ahead only
  // when every handler lets it.
  virtual void on_event(EventHandler handler) = 0;
};

}  // namespace velto::framework
