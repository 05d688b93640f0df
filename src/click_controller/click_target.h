// What a click run makes of the stored click target (config::TargetSpec): its kind, the physical
// screen point of a ScreenPoint target (a point picked in logical pixels is converted with its
// monitor's current scale), the window selector the run guards, and the diagnostic text forms the
// start-up report prints.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "config/mode_state.h"
#include "config/target_spec.h"
#include "window_guard/window_selector.h"
#include "platform/types.h"
#include "screen/monitor_records.h"

namespace velto::click_controller {

enum class TargetKind : std::uint8_t { None, ScreenPoint, WindowRelative };

TargetKind target_kind(const config::TargetSpec& target);
// "none", "screen_point", "window_relative": the click_start log's target_type.
std::string_view target_kind_text(TargetKind kind);

// The selector a run guards: the window of a ScreenPoint target when it has one, the window of a
// WindowRelative target; none for None.
std::optional<window_guard::WindowGuardSpec> target_window(const config::TargetSpec& target);

// A point in logical pixels from the monitor's top-left corner, in physical screen pixels: each
// coordinate times the monitor's scale (below 0.01 or not a number counts as 0.01) in 32-bit float,
// rounded half away from zero and saturated to 32 bits (not a number gives 0), plus the monitor's
// physical origin (the sum saturates too).
platform::Point logical_to_physical(std::int32_t x, std::int32_t y, const screen::MonitorInfo& monitor);

using MonitorLookup = std::function<std::optional<screen::MonitorInfo>(std::string_view device)>;

// The physical point of a ScreenPoint target. Converted only when `meta` says coordSpace "logical"
// and names a device that `monitor_by_device` finds; otherwise the stored x, y are physical pixels
// already. The stored scaleFactor plays no part: the monitor's current scale does.
platform::Point screen_point_physical(const config::ScreenPoint& point, const std::optional<config::TargetMeta>& meta,
                                      const MonitorLookup& monitor_by_device);

// None; ScreenPoint { x: 640, y: -20, window: None }; WindowRelative { rel_x: 12, rel_y: 30, window: WindowGuardSpec {...} }, the selector
// written by window_guard::debug_text.
std::string debug_text(const config::TargetSpec& target);

}  // namespace velto::click_controller
