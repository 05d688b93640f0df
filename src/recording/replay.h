// The replay: plays a recording the pages send back through the builtin input tools, once per pass,
// for a fixed number of passes or in a loop until stopped. Each event is due at its recorded offset
// from the start of its pass, so the time the tool calls take does not pile up over a long replay.
// Every key a pass pressed is released, newest first, on every way out of the pass.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/app.h"
#include "platform/windows.h"
#include "recording/recorded_event.h"
#include "tools/tool_registry.h"
#include "window_guard/window_selector.h"

namespace velto::recording::replay {

inline constexpr std::string_view kLogTarget = "velto_app::recording::replay";
inline constexpr std::string_view kModeInvalid = "replay_mode_invalid";
inline constexpr std::string_view kMissingCoords = "missing_coords";
// The longest single wait; a stop request is seen within one slice. It is also the shortest pass:
// a pass that took less waits out the rest of the slice before the next one starts.
inline constexpr std::uint64_t kWaitSliceMs = 50;

// "replay_mode_invalid" unless the mode is absent, "fixed" or "loop" (absent plays as "loop").
std::optional<std::string> mode_error(const RecordingReplayRequest& request);

// The pass count: replayCount (3 when absent) kept within 1..9999.
std::uint32_t replay_count(const RecordingReplayRequest& request);

// A key the replay pressed with key_down and has not released: the event's key and code texts, and
// in vk_code the key that the tool resolved and pressed.
struct HeldKey {
  std::optional<std::string> key;
  std::optional<std::string> code;
  std::optional<std::uint32_t> vk_code;
};
// The key tools' arguments of a key event: {"key", "code", "vk_code"} as the event gives them, each
// null when absent.
nlohmann::json key_event_args(const RecordedEvent& event);
// Whether the event names the key that was pressed for `held`, by the key tools' own resolution.
bool held_key_matches(const HeldKey& held, const RecordedEvent& event);
// {"key", "code", "vk_code"}, each null when absent; vk_code alone decides what key_up releases.
nlohmann::json key_tool_args(const HeldKey& held);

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

using window_guard::WindowGuardSpec;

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

// The window the event's data names (window_hwnd, window_pid, window_exe, window_class,
// window_title), or none.
std::optional<EventWindowInfo> event_window_info(const RecordedEvent& event);

// The selector that finds the event's window: its own window when the data names one, else the
// request's target (hwnd and pid both given), else none.
std::optional<WindowGuardSpec> target_selector(const std::optional<EventWindowInfo>& info,
                                               const RecordingReplayRequest& request);

// The `window` argument of the tools: the selector's known parts, or none instead of an empty object.
std::optional<nlohmann::json> window_selector(const WindowGuardSpec& selector);
std::optional<nlohmann::json> event_window_selector(const EventWindowInfo& info);

// Where the replay's records go: the trace event name, warn (else info), the step id and payload.
using ReplayEmitter = std::function<void(std::string_view event, bool warn, const std::optional<std::string>& step_id,
                                         nlohmann::json payload)>;

// What one replay runs against: the tools, whose registry carries the replay's stop request (the
// replay reads it between its steps, and every tool call sees it), a clock (steady time), the
// records and the windows whose live place and size the points follow.
struct ReplayEnvironment {
  const tools::ToolRegistry& registry;
  std::function<std::chrono::steady_clock::time_point()> now;
  ReplayEmitter emit;
  platform::Windows& windows;
};

struct ReplayOutcome {
  std::string status;  // "completed", "aborted" or "failed"
  std::optional<std::string> stop_reason;
  std::optional<std::string> error_code;
  bool operator==(const ReplayOutcome&) const = default;
};

// Plays the request through and answers how it ended; sends "recording.replay_start" and the step
// records, not the result.
ReplayOutcome play(const ReplayEnvironment& environment, const RecordingReplayRequest& request, std::uint64_t run_id);

// The payload of "recording.replay_result".
nlohmann::json result_payload(const std::string& session_id, std::uint64_t run_id, const ReplayOutcome& outcome);

// The whole replay on the calling thread: builds the builtin registry, plays, and sends the result
// record once (guarded by `result_emitted`). Never fails to its caller.
void replay_recording(framework::App& app, RecordingReplayRequest request, std::uint64_t run_id,
                      std::stop_token stop, std::shared_ptr<std::atomic<bool>> result_emitted);

}  // namespace velto::recording::replay
