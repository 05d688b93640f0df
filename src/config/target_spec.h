// Where Auto Click clicks (`TargetSpec`): at the cursor, at a screen point, or at a point in a
// window. Stored with the variant name as the outer key: "None", {"ScreenPoint": {...}},
// {"WindowRelative": {...}}.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>

#include "window_guard/window_selector.h"
#include "json_record/record.h"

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
json_record::Result<TargetSpec> read_record(json_record::Tag<TargetSpec>, const json_record::Node& node);
void write_record(json_record::Writer& out, const TargetSpec& target);

const json_record::Schema<ScreenPoint>& describe(json_record::Tag<ScreenPoint>);
const json_record::Schema<WindowRelative>& describe(json_record::Tag<WindowRelative>);

}  // namespace velto::config
