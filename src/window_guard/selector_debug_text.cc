#include "window_guard/selector_debug_text.h"

#include <cstdio>

namespace velto::window_guard {
namespace {

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (unsigned char ch : text) {
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (ch < 0x20 || ch == 0x7f) {
          char escaped[12];
          std::snprintf(escaped, sizeof escaped, "\\u{%x}", ch);
          out += escaped;
        } else {
          out += static_cast<char>(ch);
        }
    }
  }
  return out + "\"";
}

template <class T>
std::string optional_text(const std::optional<T>& value) {
  if (!value) return "None";
  if constexpr (std::is_same_v<T, std::string>) {
    return "Some(" + quoted(*value) + ")";
  } else {
    return "Some(" + std::to_string(*value) + ")";
  }
}

}  // namespace

std::string debug_text(const config::WindowGuardSpec& s) {
  return "WindowGuardSpec { hwnd: " + optional_text(s.hwnd) + ", pid: " + optional_text(s.pid) +
         ", exe: " + quoted(s.exe) + ", class: " + optional_text(s.class_name) + ", title: " + optional_text(s.title) +
         ", cache_hwnd: " + optional_text(s.cache_hwnd) + ", cache_pid: " + optional_text(s.cache_pid) + " }";
}

std::string debug_text(const std::optional<config::WindowGuardSpec>& selector) {
  return selector ? "Some(" + debug_text(*selector) + ")" : "None";
}

}  // namespace velto::window_guard
