// Argument readers shared by the mouse tools (`click`, `mouse_move`, `mouse_drag`): screen
// coordinates, the button name, the points of a drag path and the `window` argument's selector.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "click_controller/click_adapter.h"
#include "window_guard/window_selector.h"
#include "platform/types.h"

namespace velto::tools {

using click_controller::MouseButton;

// A number that holds an integer in the signed 32-bit range. A larger integer is refused rather
// than cut to its low bits, which would name another point of the screen.
std::optional<std::int32_t> coordinate_argument(const nlohmann::json& args, std::string_view key);

// Exactly "right" gives Right, exactly "middle" Middle; any other text, and no text, Left.
MouseButton mouse_button_from_name(const std::string* name);

// An object whose x and y are both coordinates; anything else is no point.
std::optional<platform::Point> parse_point(const nlohmann::json& value);

// The selector that a `window` argument names: hwnd (a non-negative integer) also as the cached
// window, pid (its low 32 bits) also as the cached process, exe ("" when absent), class and title
// (an empty text stays present). Members of another type count as absent; others are ignored.
window_guard::WindowGuardSpec window_argument_selector(const nlohmann::json& window);

}  // namespace velto::tools
