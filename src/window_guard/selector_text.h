// The text rules by which a selector matches a window: the file name of an executable path, the
// case-insensitive class and title filters, and the fixed-size reads that bound what takes part.
// Used by window_guard.cc; kept apart so that the rules can be tested without a display.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velto::window_guard {

// The last component of a path whose separators may be "/" or "\": "C:/Apps/Tool.exe" gives
// "Tool.exe"; a text ending in a separator gives "".
std::string exe_basename(std::string_view path);

// An absent filter matches every text, an empty one none; otherwise the text must contain the
// filter, both compared after Unicode lower-casing.
bool filter_matches(const std::optional<std::string>& filter, std::string_view text);

// Every character mapped to its Unicode lower case; invalid UTF-8 becomes U+FFFD.
std::string unicode_lower(std::string_view text);

// The longest prefix of `text` that fits in `units` UTF-16 code units, cut at a character boundary
// (the class and title reads take at most 255 units); invalid UTF-8 becomes U+FFFD.
std::string truncate_utf16_units(std::string_view text, std::size_t units);

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or values above U+10FFFF).
bool is_valid_utf8(std::string_view text);

}  // namespace velto::window_guard
