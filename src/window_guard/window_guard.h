// The window guard: finds the top-level window that a selector (WindowGuardSpec) names,
// brings it to the front with a bounded number of tries, tells whether it is in front, and measures
// it. Nothing is kept between calls: every operation searches afresh, or takes the selector's cache
// pair when that still names a live window of the same process. Diagnostic lines go to standard
// output with the prefix "[WindowGuard]"; activation outcomes go to the structured log.
//
// Each operation has a form on the process's X display and one on a given platform::Windows (the
// tests drive the second with scripted windows where the X server cannot produce a failure).
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>

#include "window_guard/window_selector.h"
#include "platform/types.h"
#include "platform/windows.h"

namespace velto::window_guard {


enum class WindowGuardError { WindowNotFound, NotForeground, ActivateFailed, Unsupported };

// "WINDOW_NOT_FOUND", "NOT_FOREGROUND", "ACTIVATE_FAILED", "UNSUPPORTED": what tools report.
std::string_view error_code(WindowGuardError error);

// The window that is in front once ensure_foreground succeeded.
struct GuardedWindow {
  std::uint64_t hwnd = 0;
  std::uint32_t pid = 0;
  bool operator==(const GuardedWindow&) const = default;
};

inline constexpr std::string_view kLogTarget = "velto_app::window_guard";

// The window the selector names: the cache pair when both halves are present and still name a live
// window of that process (nothing else is checked then); else the first window, topmost first, whose
// process image has the selector's executable file name (case ignored) and whose class and title
// match (filter_matches), or failing a title match the first whose class matches. nullopt when none.
std::optional<platform::Hwnd> find_target_window(platform::Windows& windows, const WindowGuardSpec& selector);
std::optional<platform::Hwnd> find_target_window(const WindowGuardSpec& selector);

// Finds the window, restores it when minimised and, unless it is already in front, asks for it to be
// activated up to three times, waiting up to 50 ms after each request for it to come to the front.
// Logs "window guard: activated window after retry" (INFO, with the number of requests) or, after
// the third, "window guard: failed to activate window" (WARN). Errors: WindowNotFound, ActivateFailed.
std::expected<GuardedWindow, WindowGuardError> ensure_foreground(platform::Windows& windows,
                                                                 const WindowGuardSpec& selector);
std::expected<GuardedWindow, WindowGuardError> ensure_foreground(const WindowGuardSpec& selector);

// Whether the selector's window is the active one; changes nothing on screen. Errors: WindowNotFound,
// NotForeground.
std::expected<void, WindowGuardError> is_foreground(platform::Windows& windows, const WindowGuardSpec& selector);
std::expected<void, WindowGuardError> is_foreground(const WindowGuardSpec& selector);

// Whether the selector's window is the top-level window at the screen point, the one a click there
// reaches; changes nothing on screen. Errors: WindowNotFound, NotForeground (another window is there).
std::expected<void, WindowGuardError> is_under_point(platform::Windows& windows, const WindowGuardSpec& selector,
                                                     platform::Point point);

// The outer rectangle (frame included) of the selector's window. Error: WindowNotFound, also when the
// window vanishes before it is measured.
std::expected<platform::Rect, WindowGuardError> window_rect(platform::Windows& windows,
                                                            const WindowGuardSpec& selector);
std::expected<platform::Rect, WindowGuardError> window_rect(const WindowGuardSpec& selector);

// A client-area point of the selector's window in screen coordinates; (0, 0) is the client area's
// top-left corner. Error: WindowNotFound.
std::expected<platform::Point, WindowGuardError> client_to_screen(platform::Windows& windows,
                                                                  const WindowGuardSpec& selector, std::int32_t x,
                                                                  std::int32_t y);
std::expected<platform::Point, WindowGuardError> client_to_screen(const WindowGuardSpec& selector, std::int32_t x,
                                                                  std::int32_t y);

// The guard as the tools hold it: the two operations above behind an interface, so that a tool's
// tests can give it a scripted guard. Instances are stateless and may be called from any thread.
class WindowGuard {
 public:
  virtual ~WindowGuard() = default;
  virtual std::expected<GuardedWindow, WindowGuardError> ensure_foreground(const WindowGuardSpec& selector) const = 0;
  virtual std::expected<void, WindowGuardError> is_foreground(const WindowGuardSpec& selector) const = 0;
  virtual std::expected<void, WindowGuardError> is_under_point(const WindowGuardSpec& selector,
                                                               platform::Point point) const = 0;
};

// The guard on the given windows, or on the process's X display.
std::shared_ptr<WindowGuard> make_window_guard(std::shared_ptr<platform::Windows> windows = nullptr);

// The platform windows of the process's X display, made once.
platform::Windows& system_windows();

}  // namespace velto::window_guard
