/*
 * Narrows loosely typed JSON members to the exact types that pointer input and window matching
 * take. `parse_point` goes through `coordinate_argument`, so a path point obeys the same range
 * rule as a single coordinate.
 */
#include "tools/builtins/pointer_arguments.h"

#include <limits>

#include "tools/tool_arguments.h"

namespace velto::tools {

std::optional<std::int32_t> coordinate_argument(const nlohmann::json& args, std::string_view key) {
  const auto value = signed_argument(args, key);
  // The range is tested on the wider value, before the cast: 2147483648 is refused here, where a
  // bare cast would turn it into -2147483648.
  if (!value || *value < std::numeric_limits<std::int32_t>::min() || *value > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(*value);
}

// The match is case-sensitive, so "Right" presses the left button.
MouseButton mouse_button_from_name(const std::string* name) {
  if (name != nullptr && *name == "right") return MouseButton::right;
  if (name != nullptr && *name == "middle") return MouseButton::middle;
  return MouseButton::left;
}

std::optional<platform::Point> parse_point(const nlohmann::json& value) {
  const auto x = coordinate_argument(value, "x");
  const auto y = coordinate_argument(value, "y");
  if (!x || !y) return std::nullopt;
  return platform::Point{*x, *y};
}

window_guard::WindowGuardSpec window_argument_selector(const nlohmann::json& window) {
  window_guard::WindowGuardSpec selector;
  selector.hwnd = unsigned_argument(window, "hwnd");
  selector.cache_hwnd = selector.hwnd;
  // An absent pid leaves both pid fields unset instead of 0. A present one is cut, so 4294967300
  // becomes 4.
  if (const auto pid = unsigned_argument(window, "pid")) {
    selector.pid = static_cast<std::uint32_t>(*pid);
    selector.cache_pid = selector.pid;
  }
  if (const std::string* exe = string_argument(window, "exe")) selector.exe = *exe;
  if (const std::string* klass = string_argument(window, "class")) selector.class_name = *klass;
  if (const std::string* title = string_argument(window, "title")) selector.title = *title;
  return selector;
}

}  // namespace velto::tools
