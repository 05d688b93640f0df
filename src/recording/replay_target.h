// The windows a replay step acts in: the request's target, the window an event's data names with the
// selector that finds it now, and the `window` argument the tools are given for either. The focus
// (replay_focus.h), the points (replay_points.h) and the input calls (replay_input.h) all start from
// these.
#pragma once

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

#include "recording/recorded_event.h"
#include "window_guard/window_selector.h"

namespace velto::recording::replay {

using window_guard::WindowGuardSpec;

// The selector that finds the event's window: its own window when the data names one, else the
// request's target (hwnd and pid both given), else none.
std::optional<WindowGuardSpec> target_selector(const std::optional<EventWindowInfo>& info,
                                               const RecordingReplayRequest& request);

// The `window` argument of the tools: the selector's known parts, or none instead of an empty object.
std::optional<nlohmann::json> window_selector(const WindowGuardSpec& selector);
std::optional<nlohmann::json> event_window_selector(const EventWindowInfo& info);

namespace detail {

// The request's target window, when it names both hwnd and pid.
struct Target {
  std::uint64_t hwnd = 0;
  std::uint32_t pid = 0;
};

// The event's window as the data names it, and the selector that finds it now.
struct EventTarget {
  std::optional<EventWindowInfo> info;
  std::optional<WindowGuardSpec> selector;
};

}  // namespace detail
}  // namespace velto::recording::replay
