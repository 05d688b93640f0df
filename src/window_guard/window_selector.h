// The selector of one top-level window of another program (`WindowGuardSpec`): the executable,
// optional class and title filters, and the last window found for it. The window guard finds windows
// by it; the settings store it, so its reader and writer live here, below them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json_record/record.h"

namespace velto::window_guard {

struct WindowGuardSpec {
  std::optional<std::uint64_t> hwnd;
  std::optional<std::uint32_t> pid;
  std::string exe;  // always present, may be empty
  std::optional<std::string> class_name;  // JSON key "class"
  std::optional<std::string> title;
  std::optional<std::uint64_t> cache_hwnd;
  std::optional<std::uint32_t> cache_pid;
  bool operator==(const WindowGuardSpec&) const = default;
};

// Object form, or an array of at least hwnd, pid, exe; absent parts are not written.
const json_record::Schema<WindowGuardSpec>& describe(json_record::Tag<WindowGuardSpec>);

}  // namespace velto::window_guard
