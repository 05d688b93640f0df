/*
 * Reads the kind, the window and the text form of a stored target from whichever alternative its
 * variant holds, treating one that is neither a screen point nor window-relative as no target. The
 * one calculation is the conversion to physical pixels: screen_point_physical decides whether it
 * applies, logical_to_physical picks the scale, and scaled and saturate keep the numbers within 32
 * bits. No state is kept between calls, so they can come in any order.
 */
#include "click_controller/click_target.h"

#include <cmath>
#include <limits>
#include <variant>

#include "window_guard/selector_debug_text.h"

namespace velto::click_controller {
namespace {

constexpr float kSmallestScale = 0.01f;

std::int32_t saturate(std::int64_t value) {
  if (value > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (value < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

// The limits are tested before the cast because casting an out-of-range float to an integer is
// undefined. 2147483648.0f is exactly 2^31, whereas the largest int32 has no exact float, hence >=
// at the top but < at the bottom, where -2^31 still fits. With scale 1.5, 101 gives 151.5 and
// becomes 152.
std::int32_t scaled(std::int32_t value, float scale) {
  const float product = std::round(static_cast<float>(value) * scale);
  if (std::isnan(product)) return 0;
  if (product >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
  if (product < -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(product);
}

}  // namespace

TargetKind target_kind(const config::TargetSpec& target) {
  if (std::holds_alternative<config::ScreenPoint>(target.variant)) return TargetKind::ScreenPoint;
  if (std::holds_alternative<config::WindowRelative>(target.variant)) return TargetKind::WindowRelative;
  return TargetKind::None;
}

std::string_view target_kind_text(TargetKind kind) {
  switch (kind) {
    case TargetKind::ScreenPoint: return "screen_point";
    case TargetKind::WindowRelative: return "window_relative";
    // Shares the final return with any value outside the enumeration.
    case TargetKind::None: break;
  }
  return "none";
}

std::optional<window_guard::WindowGuardSpec> target_window(const config::TargetSpec& target) {
  if (const auto* point = std::get_if<config::ScreenPoint>(&target.variant)) return point->window;
  if (const auto* relative = std::get_if<config::WindowRelative>(&target.variant)) return relative->window;
  return std::nullopt;
}

platform::Point logical_to_physical(std::int32_t x, std::int32_t y, const screen::MonitorInfo& monitor) {
  // `!(s > min)` also catches a scale that is not a number.
  const float scale = monitor.scale_factor > kSmallestScale ? monitor.scale_factor : kSmallestScale;
  // Added in 64 bits, since scaled may already return a 32-bit limit. For x = 100, scale 1.25 and
  // a monitor origin of -1920, the result is 125 - 1920 = -1795.
  return {saturate(std::int64_t{scaled(x, scale)} + monitor.bounds_physical.x),
          saturate(std::int64_t{scaled(y, scale)} + monitor.bounds_physical.y)};
}

platform::Point screen_point_physical(const config::ScreenPoint& point, const std::optional<config::TargetMeta>& meta,
                                      const MonitorLookup& monitor_by_device) {
  const platform::Point stored{point.x, point.y};
  // The test for missing meta must come first, as the later ones dereference it.
  if (!meta || meta->coord_space != config::CoordSpace::logical || !meta->device) return stored;
  const auto monitor = monitor_by_device(*meta->device);
  if (!monitor) return stored;
  return logical_to_physical(point.x, point.y, *monitor);
}

std::string debug_text(const config::TargetSpec& target) {
  if (const auto* point = std::get_if<config::ScreenPoint>(&target.variant)) {
    const std::string window = point->window ? "Some(" + window_guard::debug_text(*point->window) + ")" : "None";
    return "ScreenPoint { x: " + std::to_string(point->x) + ", y: " + std::to_string(point->y) + ", window: " + window +
           " }";
  }
  if (const auto* relative = std::get_if<config::WindowRelative>(&target.variant)) {
    return "WindowRelative { rel_x: " + std::to_string(relative->rel_x) + ", rel_y: " + std::to_string(relative->rel_y) +
           ", window: " + window_guard::debug_text(relative->window) + " }";
  }
  return "None";
}

}  // namespace velto::click_controller
