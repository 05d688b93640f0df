// The outcome of a window call (native_window.h), and the report of one whose caller goes on
// whatever it gave: a step of showing, styling or placing a window that may fail (the window is
// gone, the screen has no compositor) without changing what the caller does next. Such a failure
// is not dropped: it is written to standard error, one line under the caller's log prefix.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace velto::framework {

using WindowResult = std::expected<void, std::string>;

// Writes "<prefix> <call> failed: <cause>" and a newline to standard error, as one line.
void write_window_failure(std::string_view prefix, std::string_view call, std::string_view cause);

// Writes nothing when `result` holds a value; otherwise writes its error as write_window_failure
// does, naming `call` (the window operation, "set_focus"). Any value is the caller's to ignore.
template <class T>
void report_window_failure(std::string_view prefix, std::string_view call,
                           const std::expected<T, std::string>& result) {
  if (!result) write_window_failure(prefix, call, result.error());
}

}  // namespace velto::framework
