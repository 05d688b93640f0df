// The records the Record skill exchanges with the pages: one recorded input event with its
// coordinates and modifiers, the window rectangle, the arguments of the start commands and the
// answers of the recording, replay and diagnosis commands. Every record reads the object and the
// array form through the shared record module and writes every key, null where empty. The recorder
// (recorder.h, consumer.h) produces events; the replay reads them back, their free-form data through
// the readers at the end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "json_record/record.h"

namespace velto::recording {

// Event types the recorder writes; the replay also understands "text.input".
inline constexpr std::string_view kMouseDown = "mouse.down";
inline constexpr std::string_view kMouseClick = "mouse.click";
inline constexpr std::string_view kMouseMove = "mouse.move";
inline constexpr std::string_view kKeyDown = "key.down";
inline constexpr std::string_view kKeyUp = "key.up";
inline constexpr std::string_view kTextInput = "text.input";

struct RecordedCoords {
  std::optional<double> window_x;
  std::optional<double> window_y;
  std::optional<double> screen_x;
  std::optional<double> screen_y;
  bool operator==(const RecordedCoords&) const = default;
};
const json_record::Schema<RecordedCoords>& describe(json_record::Tag<RecordedCoords>);

struct RecordedModifiers {
  bool alt = false;
  bool ctrl = false;
  bool shift = false;
  bool meta = false;
  bool operator==(const RecordedModifiers&) const = default;
};
const json_record::Schema<RecordedModifiers>& describe(json_record::Tag<RecordedModifiers>);

struct RecordedEvent {
  std::string event_type;
  std::string ts;
  std::uint64_t time_ms = 0;
  std::optional<RecordedCoords> coords;
  std::optional<std::string> button;
  std::optional<std::string> key;
  std::optional<std::string> code;
  std::optional<std::string> text;
  std::optional<RecordedModifiers> modifiers;
  nlohmann::json data;  // null when absent; an object with keys in byte order otherwise
  bool operator==(const RecordedEvent&) const = default;
};
const json_record::Schema<RecordedEvent>& describe(json_record::Tag<RecordedEvent>);

// Left, top, width and height in screen pixels.
struct RecordingWindowRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const RecordingWindowRect&) const = default;
};
const json_record::Schema<RecordingWindowRect>& describe(json_record::Tag<RecordingWindowRect>);
// {"x", "y", "width", "height"} as trace payloads carry it, null when absent.
nlohmann::json rect_json(const std::optional<RecordingWindowRect>& rect);

struct StartRecordingOptions {
  std::optional<RecordingWindowRect> window_rect_start;
  std::optional<std::string> window_label;
  std::optional<std::uint64_t> target_hwnd;
};
const json_record::Schema<StartRecordingOptions>& describe(json_record::Tag<StartRecordingOptions>);

struct RecordingReplayRequest {
  std::string session_id;
  std::optional<RecordingWindowRect> window_rect_start;
  std::optional<std::string> window_label;
  std::optional<std::uint64_t> target_hwnd;
  std::optional<std::uint32_t> target_pid;
  std::optional<std::string> replay_mode;
  std::optional<std::uint32_t> replay_count;
  std::optional<std::uint64_t> duration_ms;
  std::vector<RecordedEvent> events;
};
const json_record::Schema<RecordingReplayRequest>& describe(json_record::Tag<RecordingReplayRequest>);

// The answer of start_recording, and the session as the recorder keeps it.
struct RecordingSession {
  std::string session_id;
  std::uint64_t run_id = 0;
  std::string status;
  std::string started_at;
  std::optional<std::string> ended_at;
  std::optional<std::uint64_t> duration_ms;
  std::vector<RecordedEvent> events;
  std::optional<std::uint64_t> target_hwnd;
  std::optional<std::uint32_t> target_pid;
  std::optional<RecordingWindowRect> window_rect_start;
  std::optional<std::string> window_label;
};
const json_record::Schema<RecordingSession>& describe(json_record::Tag<RecordingSession>);

// The answer of stop_recording.
struct RecordingResult {
  std::string session_id;
  std::uint64_t run_id = 0;
  std::string status;
  std::string stop_reason;
  std::uint64_t events_count = 0;
  std::uint64_t duration_ms = 0;
  std::string ended_at;
  std::vector<RecordedEvent> events;
  std::optional<std::string> error_code;
  std::optional<std::uint64_t> hook_keyboard_events;
  std::optional<std::uint64_t> hook_mouse_events;
};
const json_record::Schema<RecordingResult>& describe(json_record::Tag<RecordingResult>);

// The answer of start_recording_replay.
struct ReplayStarted {
  std::uint64_t replay_run_id = 0;
};
const json_record::Schema<ReplayStarted>& describe(json_record::Tag<ReplayStarted>);

// The answer of diagnose_keyboard_hook.
struct KeyboardHookDiagnosis {
  std::uint64_t duration_ms = 0;
  std::uint64_t keyboard_events = 0;
  std::uint64_t mouse_events = 0;
  bool keyboard_hook_seen = false;
  bool stopped_early = false;
  std::optional<std::string> error_code;
};
const json_record::Schema<KeyboardHookDiagnosis>& describe(json_record::Tag<KeyboardHookDiagnosis>);

// The window an event's data names (data keys window_hwnd, window_pid, window_exe, window_class,
// window_title), as the replay reads it. Not on the wire.
struct EventWindowInfo {
  std::optional<std::uint64_t> hwnd;
  std::optional<std::uint32_t> pid;
  std::optional<std::string> exe;
  std::optional<std::string> class_name;
  std::optional<std::string> title;
  bool operator==(const EventWindowInfo&) const = default;
};

// The readers of an event's data. Each answers none (null for data_member) when the data is no
// object, lacks the key or holds it as another type.
const nlohmann::json* data_member(const RecordedEvent& event, std::string_view key);
// A JSON integer (a float does not count) that fits a signed 64-bit value.
std::optional<std::int64_t> data_integer(const RecordedEvent& event, std::string_view key);
// A JSON integer that is not negative.
std::optional<std::uint64_t> data_unsigned(const RecordedEvent& event, std::string_view key);
// A text, trimmed as `trimmed` does.
std::optional<std::string> data_text(const RecordedEvent& event, std::string_view key);
// The window the event's data names (window_hwnd, window_pid, window_exe, window_class,
// window_title), or none.
std::optional<EventWindowInfo> event_window_info(const RecordedEvent& event);

// The text without white space at either end; none when nothing else is left.
std::optional<std::string> trimmed(const std::string& text);
// A text as event data and trace payloads carry it: null when absent.
nlohmann::json text_or_null(const std::optional<std::string>& text);

}  // namespace velto::recording
