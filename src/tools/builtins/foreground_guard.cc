/*
 * Finds the window a selector names and tells whether it is the foreground window, without
 * changing the screen. A cached handle is tried first; if it no longer fits, the top-level windows
 * are walked in the order the platform lists them. The outcome travels as a WindowGuardError and
 * becomes a text code at the end, and a selector that names nothing skips all of this.
 */
#include "tools/builtins/foreground_guard.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace velto::tools {
namespace {

// The length of the Unicode white-space character that starts `text` (0 when it starts with none).
std::size_t leading_space(std::string_view text) {
  if (text.empty()) return 0;
  const auto byte = static_cast<unsigned char>(text[0]);
  if (byte == ' ' || (byte >= 0x09 && byte <= 0x0D)) return 1;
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
    // The lengths must be equal: for " x" the two-byte suffix starts with a space of length 1,
    // which does not make the whole suffix white space.
    if (leading_space(text.substr(text.size() - length)) == length) return length;
  }
  return 0;
}

bool only_white_space(std::string_view text) {
  while (std::size_t n = leading_space(text)) text.remove_prefix(n);
  while (std::size_t n = trailing_space(text)) text.remove_suffix(n);
  return text.empty();
}

std::string lower_case(std::string_view text) {
  std::string lowered(text);
  // The unsigned char parameter matters, because tolower is undefined for negative values such as
  // plain chars of UTF-8 bytes may have.
  std::ranges::transform(lowered, lowered.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lowered;
}

// The file name of a path; both slash kinds separate.
std::string_view file_name(std::string_view path) {
  // "C:\Apps\Foo.exe" gives "Foo.exe"; a bare name comes back whole.
  const auto last = path.find_last_of("/\\");
  return last == std::string_view::npos ? path : path.substr(last + 1);
}

// An absent filter passes, an empty one never does, otherwise a case-blind substring test.
bool filter_passes(const std::optional<std::string>& filter, std::string_view text) {
  if (!filter) return true;
  // Needs its own test, because find with an empty needle returns 0 and would let every text pass.
  if (filter->empty()) return false;
  return lower_case(text).find(lower_case(*filter)) != std::string::npos;
}

}  // namespace

std::string_view window_guard_error_code(WindowGuardError error) {
  switch (error) {
    case WindowGuardError::WindowNotFound: return "WINDOW_NOT_FOUND";
    case WindowGuardError::NotForeground: return "NOT_FOREGROUND";
    case WindowGuardError::ActivateFailed: return "ACTIVATE_FAILED";
    case WindowGuardError::Unsupported: return "UNSUPPORTED";
  }
  return "UNSUPPORTED";
}

PlatformForegroundGuard::PlatformForegroundGuard(std::shared_ptr<platform::Windows> windows)
    : windows_(std::move(windows)) {}

std::expected<void, WindowGuardError> PlatformForegroundGuard::is_foreground(
    const config::WindowGuardSpec& selector) const {
  platform::Hwnd found = 0;
  // The process id is compared as well because a handle can be reused by another process's window.
  // A cache hit skips the exe, class and title tests.
  if (selector.cache_hwnd && selector.cache_pid && windows_->is_window(*selector.cache_hwnd) &&
      windows_->window_process_id(*selector.cache_hwnd) == *selector.cache_pid) {
    found = *selector.cache_hwnd;
  } else {
    const std::string target = lower_case(file_name(selector.exe));
    for (platform::Hwnd window : windows_->enum_windows()) {
      const std::uint32_t pid = windows_->window_process_id(window);
      if (pid == 0) continue;
      auto path = platform::process_image_path(pid);
      if (!path || lower_case(file_name(*path)) != target) continue;
      // A class that cannot be read counts as "", which fails any filter that is present.
      if (!filter_passes(selector.class_name, windows_->class_name(window).value_or(""))) continue;
      // The title is a preference, not a condition. With the filter "editor" and matching windows
      // titled "Log" and "My Editor", the first is remembered below and the second then replaces
      // it and ends the walk. Without a title filter the first match ends it.
      if (filter_passes(selector.title, windows_->window_text(window).value_or(""))) {
        found = window;
        break;
      }
      // Keeps the earliest match as the fallback; later ones with a wrong title must not replace
      // it.
      if (found == 0) found = window;
    }
  }
  if (found == 0) return std::unexpected(WindowGuardError::WindowNotFound);
  // Handles are compared, so another window of the same process in front still counts as not
  // foreground.
  if (windows_->foreground_window() != found) return std::unexpected(WindowGuardError::NotForeground);
  return {};
}

std::shared_ptr<ForegroundGuard> make_foreground_guard() { return std::make_shared<PlatformForegroundGuard>(); }

bool selector_is_empty(const config::WindowGuardSpec& selector) {
  return !selector.hwnd && !selector.pid && only_white_space(selector.exe) && !selector.class_name && !selector.title;
}

std::optional<std::string_view> foreground_refusal(const ForegroundGuard& guard,
                                                   const std::optional<config::WindowGuardSpec>& selector) {
  if (!selector || selector_is_empty(*selector)) return std::nullopt;
  auto checked = guard.is_foreground(*selector);
  if (checked) return std::nullopt;
  // The codes are string literals, so the returned view stays valid after the error is gone.
  return window_guard_error_code(checked.error());
}

}  // namespace velto::tools
