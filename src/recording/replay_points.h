// Where a recorded point lies on the screen now: a point recorded in a window's client area or
// rectangle is scaled from the size it was recorded in to the window's live size and moved to its
// live place, else to the start rectangle's; the input calls (replay_input.h) click and move there.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/windows.h"
#include "recording/recorded_event.h"
#include "recording/replay_target.h"

namespace velto::recording::replay {

// Rounds half away from zero into a signed 32-bit value, saturating; NaN gives 0.
std::int32_t round_point(double value);

struct ScreenPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const ScreenPoint&) const = default;
};

struct WindowSize {
  double width = 0;
  double height = 0;
  bool operator==(const WindowSize&) const = default;
};

// The size the event was recorded in: its client size (`client`) or window size from the data when
// both are positive integers, else the start rectangle's size.
std::optional<WindowSize> recorded_size(const RecordedEvent& event, const std::optional<RecordingWindowRect>& start,
                                        bool client);

// The client size of the selected window as it is now, else the start rectangle's size.
std::optional<WindowSize> client_size(platform::Windows& windows, const std::optional<WindowGuardSpec>& selector,
                                      const std::optional<RecordingWindowRect>& start);

// Where the event's window point lies on the screen now: scaled from the recorded size to the
// selected window's live client area (client coordinates) or live rectangle, else to the start
// rectangle, moved to that window's origin; without window coordinates, the recorded screen point.
std::optional<ScreenPoint> map_event_point(platform::Windows& windows, const RecordedEvent& event,
                                           const std::optional<RecordingWindowRect>& start,
                                           const std::optional<WindowGuardSpec>& selector);

// As map_event_point, except that a point recorded on the desktop itself stays where it was on the
// screen.
std::optional<ScreenPoint> map_drag_point(platform::Windows& windows, const RecordedEvent& event,
                                          const std::optional<RecordingWindowRect>& start,
                                          const std::optional<WindowGuardSpec>& selector,
                                          const std::optional<EventWindowInfo>& info);

namespace detail {

// The live outer rectangle of the selected window, when it can be found and measured.
std::optional<platform::Rect> live_window_rect(platform::Windows& windows, const std::optional<WindowGuardSpec>& selector);

}  // namespace detail
}  // namespace velto::recording::replay
