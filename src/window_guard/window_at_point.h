// The selector of the top-level window under a screen point, as the target picker and the command
// `get_window_guard_for_point` give it: handle, process, full executable path, class and title as
// the window has them, and no cache pair.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "window_guard/window_selector.h"
#include "platform/windows.h"

namespace velto::window_guard {

inline constexpr std::string_view kPickerLogTarget = "velto_app::picker::windows";

// nullopt over bare desktop, off every screen, for a window whose process cannot be told, and for
// one whose executable cannot be read (that last case logs "failed to resolve window exe path" as a
// WARN event). A class or title that is empty or not valid UTF-8 is left absent.
std::optional<window_guard::WindowGuardSpec> window_at_point(platform::Windows& windows, std::int32_t x, std::int32_t y);
std::optional<window_guard::WindowGuardSpec> window_at_point(std::int32_t x, std::int32_t y);

// The body of the command `get_window_guard_for_point`: the JSON text of the selector at the point
// (compact, keys in the selector's order) or "null".
std::string get_window_guard_for_point(std::int32_t x, std::int32_t y);

}  // namespace velto::window_guard
