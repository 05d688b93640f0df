// The foreground check of the input tools (`click`, `mouse_move`, `mouse_drag`): before they send
// input into a named window they ask the window guard (window_guard/window_guard.h) whether that
// window is the foreground window; they never bring it forward themselves.
#pragma once

#include <optional>
#include <string_view>

#include "window_guard/window_selector.h"
#include "window_guard/window_guard.h"

namespace velto::tools {

// Whether the selector names nothing: no hwnd, no pid, an exe that is empty or only white space, no
// class and no title (a present but empty class or title names something). The cache fields do
// not count.
bool selector_is_empty(const window_guard::WindowGuardSpec& selector);

// The error code of the foreground check of `selector` ("WINDOW_NOT_FOUND", "NOT_FOREGROUND", ...),
// or nothing when the check passes or is skipped because there is no selector or it is empty.
std::optional<std::string_view> foreground_refusal(const window_guard::WindowGuard& guard,
                                                   const std::optional<window_guard::WindowGuardSpec>& selector);

}  // namespace velto::tools
