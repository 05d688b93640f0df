// The foreground check of the input tools (`click`, `mouse_move`, `mouse_drag`): before they send
// input into a named window they ask whether that window is the foreground window; they never
// bring it forward themselves. ForegroundGuard is what the tools hold; make_foreground_guard gives
// the program's implementation, one new object per tool of a registry. The tools see only this
// interface, so the window guard module's own is_foreground can stand behind it unchanged.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>

#include "config/window_selector.h"
#include "platform/windows.h"

namespace velto::tools {

// Why a named window failed the check.
enum class WindowGuardError : std::uint8_t { WindowNotFound, NotForeground, ActivateFailed, Unsupported };

// "WINDOW_NOT_FOUND", "NOT_FOREGROUND", "ACTIVATE_FAILED", "UNSUPPORTED".
std::string_view window_guard_error_code(WindowGuardError error);

class ForegroundGuard {
 public:
  virtual ~ForegroundGuard() = default;

  // Success when the window that the selector names is the foreground window. Changes nothing on
  // screen.
  virtual std::expected<void, WindowGuardError> is_foreground(const config::WindowGuardSpec& selector) const = 0;
};

// Finds the selector's window the way the window guard does (a live cached window of the cached
// process first, else the first top-level window whose executable's file name matches, whose class
// passes the class filter, preferring one whose title passes the title filter) and compares it with
// the foreground window.
class PlatformForegroundGuard final : public ForegroundGuard {
 public:
  explicit PlatformForegroundGuard(std::shared_ptr<platform::Windows> windows = platform::default_windows());

  std::expected<void, WindowGuardError> is_foreground(const config::WindowGuardSpec& selector) const override;

 private:
  std::shared_ptr<platform::Windows> windows_;
};

// A new guard for one tool of a registry.
std::shared_ptr<ForegroundGuard> make_foreground_guard();

// Whether the selector names nothing: no hwnd, no pid, an exe that is empty or only white space, no
// class and no title (a present but empty class or title names something). The cache fields do
// not count.
bool selector_is_empty(const config::WindowGuardSpec& selector);

// The error code of the foreground check of `selector`, or nothing when the check passes or is
// skipped because there is no selector or it is empty.
std::optional<std::string_view> foreground_refusal(const ForegroundGuard& guard,
                                                   const std::optional<config::WindowGuardSpec>& selector);

}  // namespace velto::tools
