// Top-level windows: enumeration, identity (process, executable, class, title), state, foreground
// and activation, rectangles and the window under a point. The stand-in for EnumWindows and its
// neighbours; the X11 implementation lives in x11/windows_x11.cc.
//
// Every call that names a window tolerates that window having gone away in the meantime: the answer
// is then the "no such window" value of the call (nullopt, false, 0), never a crash.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"
#include "platform/window_question.h"

namespace velto::platform {

class Windows {
 public:
  virtual ~Windows() = default;

  // Top-level client windows, topmost first (the order EnumWindows gives). Hidden and minimised
  // windows are included; window-manager frames and override-redirect popups are not.
  virtual std::vector<Hwnd> enum_windows() = 0;

  // Whether `hwnd` still names a window (IsWindow).
  virtual bool is_window(Hwnd hwnd) = 0;

  // The id of the process that owns the window (GetWindowThreadProcessId); 0 when it is gone or its
  // owner cannot be told (_NET_WM_PID is missing and the X-Resource query has no answer).
  virtual std::uint32_t window_process_id(Hwnd hwnd) = 0;

  // The class (GetClassNameW): the class part of WM_CLASS. nullopt when the window is gone; empty
  // when it has no class.
  virtual std::optional<std::string> class_name(Hwnd hwnd) = 0;

  // The title (GetWindowTextW), UTF-8: _NET_WM_NAME, else WM_NAME. nullopt when the window is gone;
  // empty when it has no title.
  virtual std::optional<std::string> window_text(Hwnd hwnd) = 0;

  // IsWindowVisible: mapped (or minimised by the window manager, as Windows counts iconic windows
  // as visible). IsIconic: minimised. Both false for a window that is gone.
  virtual bool is_visible(Hwnd hwnd) = 0;
  virtual bool is_iconic(Hwnd hwnd) = 0;

  // The active top-level window (GetForegroundWindow): _NET_ACTIVE_WINDOW, or the top-level that
  // holds the input focus when no window manager publishes it; 0 when there is none.
  virtual Hwnd foreground_window() = 0;

  // Asks for `hwnd` to become the active window (SetForegroundWindow): through the window manager
  // when one runs, else by raising it and giving it the focus. Returns whether the request was made
  // (false when the window is gone); as on Windows, the caller checks foreground_window() to learn
  // whether it took effect. Returns without waiting for the window manager.
  virtual bool set_foreground_window(Hwnd hwnd) = 0;

  // Restores a minimised window (ShowWindow with SW_RESTORE). Returns false when the window is gone.
  virtual bool restore_window(Hwnd hwnd) = 0;

  // The outer rectangle on the screen, window-manager frame included (GetWindowRect). For the
  // desktop window, the whole screen.
  virtual std::optional<Rect> window_rect(Hwnd hwnd) = 0;

  // The client area on the screen (GetClientRect translated by ClientToScreen).
  virtual std::optional<Rect> client_rect_on_screen(Hwnd hwnd) = 0;

  // A point of the client area in screen coordinates (ClientToScreen).
  virtual std::optional<Point> client_to_screen(Hwnd hwnd, Point client) = 0;

  // The top-level client window that is visible at a screen point (WindowFromPoint followed by
  // GetAncestor GA_ROOT; X windows have no child controls worth naming); 0 over bare desktop or
  // outside every screen.
  virtual Hwnd window_from_point(Point screen) = 0;

  // The root owner (GetAncestor GA_ROOTOWNER): follows WM_TRANSIENT_FOR to the last owner; the
  // window itself when it has no owner; 0 when it is gone.
  virtual Hwnd root_owner(Hwnd hwnd) = 0;

  // The desktop window (GetDesktopWindow): the root window, whose rectangle is the whole screen.
  virtual Hwnd desktop_window() = 0;

  // Answers the questions in as few exchanges with the window system as it can, each as the single
  // call would answer it at that moment. A question left out of the answers is one it cannot answer
  // that way (the caller asks it alone); this default leaves out every question.
  virtual WindowAnswers answer_together(std::span<const WindowQuestion> questions);
};

// The full path of the executable of a process (QueryFullProcessImageNameW), read from
// /proc/PID/exe. The error names the process and the reason.
std::expected<std::string, std::string> process_image_path(std::uint32_t pid);

// The X11 implementation on $DISPLAY, or on the named display. The object is cheap and stateless:
// each thread that calls it uses its own connection to the X server.
std::shared_ptr<Windows> default_windows();
std::shared_ptr<Windows> windows_on_display(std::string_view display_name);

}  // namespace velto::platform
