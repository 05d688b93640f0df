// The diagnostic text of a selector, as printed with a click target:
//   WindowGuardSpec { hwnd: Some(1), pid: None, exe: "a.exe", class: None, title: Some("x"),
//   cache_hwnd: None, cache_pid: None }
// Texts are quoted with a backslash before a backslash or a double quote and escapes for control
// characters.
#pragma once

#include <optional>
#include <string>

#include "window_guard/window_selector.h"

namespace velto::window_guard {

std::string debug_text(const window_guard::WindowGuardSpec& selector);

// "None", or "Some(" + the selector's text + ")".
std::string debug_text(const std::optional<window_guard::WindowGuardSpec>& selector);

}  // namespace velto::window_guard
