#include "click_controller/click_target.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <variant>

namespace velto::click_controller {
namespace {

constexpr float kSmallestScale = 0.01f;

std::int32_t saturate(std::int64_t value) {
  if (value > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (value < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

std::int32_t scaled(std::int32_t value, float scale) {
  const float product = std::round(static_cast<float>(value) * scale);
  if (std::isnan(product)) return 0;
  if (product >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
  if (product < -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(product);
}

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char escape[12];
          std::snprintf(escape, sizeof escape, "\\u{%x}", c);
          out += escape;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

template <class T>
std::string optional_text(const std::optional<T>& value) {
  if (!value) return "None";
  if constexpr (std::is_same_v<T, std::string>) {
    return "Some(" + debug_quoted(*value) + ")";
  } else {
    return "Some(" + std::to_string(*value) + ")";
  }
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
    case TargetKind::None: break;
  }
  return "none";
}

std::optional<config::WindowGuardSpec> target_window(const config::TargetSpec& target) {
  if (const auto* point = std::get_if<config::ScreenPoint>(&target.variant)) return point->window;
  if (const auto* relative = std::get_if<config::WindowRelative>(&target.variant)) return relative->window;
  return std::nullopt;
}

platform::Point logical_to_physical(std::int32_t x, std::int32_t y, const screen::MonitorInfo& monitor) {
  // `!(s > min)` also catches a scale that is not a number.
  const float scale = monitor.scale_factor > kSmallestScale ? monitor.scale_factor : kSmallestScale;
  return {saturate(std::int64_t{scaled(x, scale)} + monitor.bounds_physical.x),
          saturate(std::int64_t{scaled(y, scale)} + monitor.bounds_physical.y)};
}

platform::Point screen_point_physical(const config::ScreenPoint& point, const std::optional<config::TargetMeta>& meta,
                                      const MonitorLookup& monitor_by_device) {
  const platform::Point stored{point.x, point.y};
  if (!meta || meta->coord_space != config::CoordSpace::logical || !meta->device) return stored;
  const auto monitor = monitor_by_device(*meta->device);
  if (!monitor) return stored;
  return logical_to_physical(point.x, point.y, *monitor);
}

std::string debug_text(const config::WindowGuardSpec& selector) {
  return "WindowGuardSpec { hwnd: " + optional_text(selector.hwnd) + ", pid: " + optional_text(selector.pid) +
         ", exe: " + debug_quoted(selector.exe) + ", class: " + optional_text(selector.class_name) +
         ", title: " + optional_text(selector.title) + ", cache_hwnd: " + optional_text(selector.cache_hwnd) +
         ", cache_pid: " + optional_text(selector.cache_pid) + " }";
}

std::string debug_text(const config::TargetSpec& target) {
  if (const auto* point = std::get_if<config::ScreenPoint>(&target.variant)) {
    const std::string window = point->window ? "Some(" + debug_text(*point->window) + ")" : "None";
    return "ScreenPoint { x: " + std::to_string(point->x) + ", y: " + std::to_string(point->y) + ", window: " + window +
           " }";
  }
  if (const auto* relative = std::get_if<config::WindowRelative>(&target.variant)) {
    return "WindowRelative { rel_x: " + std::to_string(relative->rel_x) + ", rel_y: " + std::to_string(relative->rel_y) +
           ", window: " + debug_text(relative->window) + " }";
  }
  return "None";
}

}  // namespace velto::click_controller
