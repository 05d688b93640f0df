// Where Auto Click clicks (`TargetSpec`): at the cursor, at a screen point, or at a point in a
// window. Stored with the variant name as the outer key: "None", {"ScreenPoint": {...}},
// {"WindowRelative": {...}}.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>

#include "window_guard/window_selector.h"
#include "record/record.h"

namespace velto::config {

struct ScreenPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::optional<window_guard::WindowGuardSpec> window;
  bool operator==(const ScreenPoint&) const = default;
};

struct WindowRelative {
  std::int32_t rel_x = 0;
  std::int32_t rel_y = 0;
  window_guard::WindowGuardSpec window;
  bool operator==(const WindowRelative&) const = default;
};

struct TargetSpec {
  struct None {
    bool operator==(const None&) const = default;
  };
  std::variant<None, ScreenPoint, WindowRelative> variant;
  bool operator==(const TargetSpec&) const = default;
};

// From a parsed value the variant's fields must be an object; from text they may also be an array
// in field order. Errors name unknown variants and list "None", "ScreenPoint", "WindowRelative".
record::Result<TargetSpec> read_record(record::Tag<TargetSpec>, const record::Node& node);
void write_record(record::Writer& out, const TargetSpec& target);

const record::Schema<ScreenPoint>& describe(record::Tag<ScreenPoint>);
const record::Schema<WindowRelative>& describe(record::Tag<WindowRelative>);

}  // namespace velto::config
