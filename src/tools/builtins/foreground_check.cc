/*
 * Decides whether an input tool must refuse because of its target window. A selector that names
 * nothing skips the check, so the guard is asked just for one that does, and its error becomes the
 * refusal code. The white-space helpers serve that emptiness test on UTF-8 text.
 */
#include "tools/builtins/foreground_check.h"

#include <algorithm>

namespace velto::tools {
namespace {

// The length of the Unicode white-space character that starts `text` (0 when it starts with none).
std::size_t leading_space(std::string_view text) {
  if (text.empty()) return 0;
  const auto byte = static_cast<unsigned char>(text[0]);
  if (byte == ' ' || (byte >= 0x09 && byte <= 0x0D)) return 1;
  // In UTF-8 the first two of these take two bytes and the others three, so they are compared as
  // whole byte sequences.
  static constexpr std::string_view kWide[] = {
      "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
      "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};
  for (std::string_view space : kWide) {
    if (text.starts_with(space)) return space.size();
  }
  return 0;
}

std::size_t trailing_space(std::string_view text) {
  for (std::size_t length = 1; length <= std::min<std::size_t>(3, text.size()); ++length) {
    if (leading_space(text.substr(text.size() - length)) == length) return length;
  }
  return 0;
}

bool only_white_space(std::string_view text) {
  while (std::size_t n = leading_space(text)) text.remove_prefix(n);
  while (std::size_t n = trailing_space(text)) text.remove_suffix(n);
  return text.empty();
}

}  // namespace

bool selector_is_empty(const window_guard::WindowGuardSpec& selector) {
  return !selector.hwnd && !selector.pid && only_white_space(selector.exe) && !selector.class_name && !selector.title;
}

std::optional<std::string_view> foreground_refusal(const window_guard::WindowGuard& guard,
                                                   const std::optional<window_guard::WindowGuardSpec>& selector) {
  if (!selector || selector_is_empty(*selector)) return std::nullopt;
  auto checked = guard.is_foreground(*selector);
  if (checked) return std::nullopt;
  return window_guard::error_code(checked.error());
}

}  // namespace velto::tools
