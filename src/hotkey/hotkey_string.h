// The grammar of hotkey text ("ctrl + f8" -> "CTRL+F8") and the check of the four configured
// hotkeys as a set. Pure functions; registration of hotkeys lives elsewhere.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "hotkey/hotkey_config.h"

namespace velto::hotkey {

inline constexpr std::string_view kHotkeyEmpty = "hotkey cannot be empty";
inline constexpr std::string_view kHotkeyKeyMissing = "hotkey key is missing";
inline constexpr std::string_view kInvalidHotkeyFormat = "invalid hotkey format: ";
inline constexpr std::string_view kUnsupportedHotkeyKey = "unsupported hotkey key: ";
inline constexpr std::string_view kHotkeyConflicts = "hotkey conflicts detected";

// The canonical form: modifiers CTRL, ALT, SHIFT, SUPER (each once, in that order), then the one
// key, joined by "+", upper case. Errors: "hotkey cannot be empty", "hotkey key is missing",
// "invalid hotkey format: " + the input as given, "unsupported hotkey key: " + the upper-case part.
std::expected<std::string, std::string> parse_hotkey(std::string_view text);

// Parses the four hotkeys in order (the first parse error is returned unchanged) and refuses two
// that are the same ("hotkey conflicts detected"); otherwise returns the four canonical forms.
std::expected<HotkeyConfig, std::string> check_conflicts(const HotkeyConfig& hotkeys);

}  // namespace velto::hotkey
