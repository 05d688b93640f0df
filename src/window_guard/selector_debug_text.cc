/*
 * Renders a selector as one line of text for diagnostics. The overload for an optional selector
 * adds the outer "Some(...)" or "None" and leaves the fields to the other one, which passes its
 * optional fields through optional_text.
 */
#include "window_guard/selector_debug_text.h"

#include "json_record/error.h"

namespace velto::window_guard {
namespace {

template <class T>
std::string optional_text(const std::optional<T>& value) {
  if (!value) return "None";
  // Strings need quoting and escaping; the other field types are integers and go through
  // std::to_string, so Some("1") and Some(1) stay distinguishable.
  if constexpr (std::is_same_v<T, std::string>) {
    return "Some(" + json_record::debug_quoted(*value) + ")";
  } else {
    return "Some(" + std::to_string(*value) + ")";
  }
}

}  // namespace

std::string debug_text(const window_guard::WindowGuardSpec& s) {
  return "WindowGuardSpec { hwnd: " + optional_text(s.hwnd) + ", pid: " + optional_text(s.pid) +
         ", exe: " + json_record::debug_quoted(s.exe) + ", class: " + optional_text(s.class_name) +
         ", title: " + optional_text(s.title) +
         ", cache_hwnd: " + optional_text(s.cache_hwnd) + ", cache_pid: " + optional_text(s.cache_pid) + " }";
}

std::string debug_text(const std::optional<window_guard::WindowGuardSpec>& selector) {
  return selector ? "Some(" + debug_text(*selector) + ")" : "None";
}

}  // namespace velto::window_guard
