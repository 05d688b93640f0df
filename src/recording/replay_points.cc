/*
 * Maps a recorded point to the screen by scaling it from recorded to live size and then adding the
 * live origin. map_drag_point takes desktop points out first and hands the rest to
 * map_event_point, which falls back from client area to window rectangle, start rectangle and
 * finally the recorded screen point. The window is looked up again on each call, so the result
 * follows a window that moved or was resized between events.
 */
#include "recording/replay_points.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "window_guard/window_guard.h"

namespace velto::recording::replay {
namespace {

using nlohmann::json;

// The class name matches on a substring but the title only as a whole, both ignoring case, so a
// window titled "Program Manager notes" is not the desktop by its title.
bool is_desktop(const std::optional<EventWindowInfo>& info) {
  if (!info) return false;
  const auto lower = [](std::string text) {
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which
    // non-ASCII bytes would be where char is signed.
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
  };
  if (info->class_name) {
    const auto name = lower(*info->class_name);
    if (name.contains("progman") || name.contains("workerw")) return true;
  }
  return info->title && lower(*info->title) == "program manager";
}

// Both axes are required; a point with only one of them counts as none.
std::optional<ScreenPoint> screen_point(const RecordedEvent& event) {
  if (!event.coords || !event.coords->screen_x || !event.coords->screen_y) return std::nullopt;
  return ScreenPoint{round_point(*event.coords->screen_x), round_point(*event.coords->screen_y)};
}

}  // namespace

namespace detail {

std::optional<platform::Rect> live_window_rect(platform::Windows& windows, const std::optional<WindowGuardSpec>& selector) {
  if (!selector) return std::nullopt;
  const auto hwnd = window_guard::find_target_window(windows, *selector);
  if (!hwnd) return std::nullopt;
  return windows.window_rect(*hwnd);
}

}  // namespace detail

std::int32_t round_point(double value) {
  // NaN compares false with both limits below, so without this check it would reach the cast,
  // which is undefined for it.
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);
  // The limits are compared as doubles before the cast, so only values inside the range are
  // converted: 3e9 gives 2147483647.
  if (rounded <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  if (rounded >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(rounded);
}

std::optional<WindowSize> recorded_size(const RecordedEvent& event, const std::optional<RecordingWindowRect>& start,
                                        bool client) {
  const auto width = data_integer(event, client ? "client_width" : "window_width");
  const auto height = data_integer(event, client ? "client_height" : "window_height");
  // The two sides count only as a pair: a width of 800 with a height of 0 or none drops both and
  // uses the start size.
  if (width && height && *width > 0 && *height > 0)
    return WindowSize{static_cast<double>(*width), static_cast<double>(*height)};
  if (start) return WindowSize{start->width, start->height};
  return std::nullopt;
}

std::optional<WindowSize> client_size(platform::Windows& windows, const std::optional<WindowGuardSpec>& selector,
                                      const std::optional<RecordingWindowRect>& start) {
  if (selector) {
    if (const auto hwnd = window_guard::find_target_window(windows, *selector)) {
      // A window that is found but cannot be measured falls through to the start size, just like
      // one that is not found.
      if (const auto client = windows.client_rect_on_screen(*hwnd))
        return WindowSize{static_cast<double>(client->width()), static_cast<double>(client->height())};
    }
  }
  if (start) return WindowSize{start->width, start->height};
  return std::nullopt;
}

std::optional<ScreenPoint> map_event_point(platform::Windows& windows, const RecordedEvent& event,
                                           const std::optional<RecordingWindowRect>& start,
                                           const std::optional<WindowGuardSpec>& selector) {
  if (!event.coords) return std::nullopt;
  const auto& coords = *event.coords;
  if (!coords.window_x || !coords.window_y) return screen_point(event);
  const double wx = *coords.window_x;
  const double wy = *coords.window_y;
  const json* space = data_member(event, "coord_space");
  // The type is tested before get_ref, which throws when the value is not a string.
  if (selector && space != nullptr && space->is_string() && space->get_ref<const std::string&>() == "client") {
    double x = wx;
    double y = wy;
    const auto recorded = recorded_size(event, start, true);
    const auto current = client_size(windows, selector, start);
    if (recorded && current) {
      // Each axis scales on its own: x = 200 recorded in a width of 800 becomes 300 in a live
      // width of 1200. A size of zero leaves the axis unscaled and avoids dividing by zero.
      if (recorded->width > 0 && current->width > 0) x = wx * current->width / recorded->width;
      if (recorded->height > 0 && current->height > 0) y = wy * current->height / recorded->height;
    }
    // client_to_screen supplies the origin, so the point goes in relative to the client area. If
    // it gives none, the code below starts again from the unscaled wx and wy.
    if (const auto point = window_guard::client_to_screen(windows, *selector, round_point(x), round_point(y)))
      return ScreenPoint{point->x, point->y};
  }
  // Window-rectangle coordinates, or client coordinates whose window cannot be reached now.
  const auto recorded = recorded_size(event, start, false);
  // Read once and used for both the scale and the origin, so the two come from the same rectangle.
  const auto live = detail::live_window_rect(windows, selector);
  std::optional<WindowSize> current;
  if (live) {
    current = WindowSize{static_cast<double>(live->width()), static_cast<double>(live->height())};
  } else if (start) {
    // When the event's data has no size either, the recorded size is also the start size and the
    // ratio is 1.
    current = WindowSize{start->width, start->height};
  }
  double x = wx;
  double y = wy;
  if (recorded && current) {
    if (current->width > 0 && recorded->width > 0) x = wx * current->width / recorded->width;
    if (current->height > 0 && recorded->height > 0) y = wy * current->height / recorded->height;
  }
  // The origin is added before rounding, so the fraction is rounded only once: 300.4 in a window
  // at 100 gives 400.
  if (live) return ScreenPoint{round_point(x + live->left), round_point(y + live->top)};
  if (start) return ScreenPoint{round_point(x + start->x), round_point(y + start->y)};
  // With neither a live nor a start rectangle there is no origin to add, so only the recorded
  // screen point can serve.
  return screen_point(event);
}

std::optional<ScreenPoint> map_drag_point(platform::Windows& windows, const RecordedEvent& event,
                                          const std::optional<RecordingWindowRect>& start,
                                          const std::optional<WindowGuardSpec>& selector,
                                          const std::optional<EventWindowInfo>& info) {
  // A point on the desktop itself is where it was on the screen, whatever window is targeted.
  if (is_desktop(info)) {
    // A desktop event without screen coordinates is not dropped but goes on to the window mapping.
    if (auto point = screen_point(event)) return point;
  }
  return map_event_point(windows, event, start, selector);
}

}  // namespace velto::recording::replay
