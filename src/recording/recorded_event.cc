#include "recording/recorded_event.h"

#include <limits>

namespace velto::recording {

// Optional fields that may be left off the end of the array form are "defaulted to none"; those that
// the array form must always give (coordinates: exactly four elements) are plain optional.

const json_record::Schema<RecordedCoords>& describe(json_record::Tag<RecordedCoords>) {
  static const auto schema = json_record::Schema<RecordedCoords>("RecordedCoords")
                                 .optional("windowX", &RecordedCoords::window_x)
                                 .optional("windowY", &RecordedCoords::window_y)
                                 .optional("screenX", &RecordedCoords::screen_x)
                                 .optional("screenY", &RecordedCoords::screen_y);
  return schema;
}

const json_record::Schema<RecordedModifiers>& describe(json_record::Tag<RecordedModifiers>) {
  static const auto schema = json_record::Schema<RecordedModifiers>("RecordedModifiers")
                                 .required("alt", &RecordedModifiers::alt)
                                 .required("ctrl", &RecordedModifiers::ctrl)
                                 .required("shift", &RecordedModifiers::shift)
                                 .required("meta", &RecordedModifiers::meta);
  return schema;
}

const json_record::Schema<RecordedEvent>& describe(json_record::Tag<RecordedEvent>) {
  static const auto schema = json_record::Schema<RecordedEvent>("RecordedEvent")
                                 .required("eventType", &RecordedEvent::event_type)
                                 .required("ts", &RecordedEvent::ts)
                                 .required("timeMs", &RecordedEvent::time_ms)
                                 .defaulted("coords", &RecordedEvent::coords, std::nullopt)
                                 .defaulted("button", &RecordedEvent::button, std::nullopt)
                                 .defaulted("key", &RecordedEvent::key, std::nullopt)
                                 .defaulted("code", &RecordedEvent::code, std::nullopt)
                                 .defaulted("text", &RecordedEvent::text, std::nullopt)
                                 .defaulted("modifiers", &RecordedEvent::modifiers, std::nullopt)
                                 .defaulted("data", &RecordedEvent::data, nlohmann::json());
  return schema;
}

const json_record::Schema<RecordingWindowRect>& describe(json_record::Tag<RecordingWindowRect>) {
  static const auto schema = json_record::Schema<RecordingWindowRect>("RecordingWindowRect")
                                 .required("x", &RecordingWindowRect::x)
                                 .required("y", &RecordingWindowRect::y)
                                 .required("width", &RecordingWindowRect::width)
                                 .required("height", &RecordingWindowRect::height);
  return schema;
}

const json_record::Schema<StartRecordingOptions>& describe(json_record::Tag<StartRecordingOptions>) {
  static const auto schema =
      json_record::Schema<StartRecordingOptions>("StartRecordingOptions")
          .defaulted("windowRectStart", &StartRecordingOptions::window_rect_start, std::nullopt)
          .defaulted("windowLabel", &StartRecordingOptions::window_label, std::nullopt)
          .defaulted("targetHwnd", &StartRecordingOptions::target_hwnd, std::nullopt);
  return schema;
}

const json_record::Schema<RecordingReplayRequest>& describe(json_record::Tag<RecordingReplayRequest>) {
  static const auto schema =
      json_record::Schema<RecordingReplayRequest>("RecordingReplayRequest")
          .required("sessionId", &RecordingReplayRequest::session_id)
          .defaulted("windowRectStart", &RecordingReplayRequest::window_rect_start, std::nullopt)
          .defaulted("windowLabel", &RecordingReplayRequest::window_label, std::nullopt)
          .defaulted("targetHwnd", &RecordingReplayRequest::target_hwnd, std::nullopt)
          .defaulted("targetPid", &RecordingReplayRequest::target_pid, std::nullopt)
          .defaulted("replayMode", &RecordingReplayRequest::replay_mode, std::nullopt)
          .defaulted("replayCount", &RecordingReplayRequest::replay_count, std::nullopt)
          .defaulted("durationMs", &RecordingReplayRequest::duration_ms, std::nullopt)
          .defaulted("events", &RecordingReplayRequest::events, std::vector<RecordedEvent>{});
  return schema;
}

const json_record::Schema<RecordingSession>& describe(json_record::Tag<RecordingSession>) {
  static const auto schema = json_record::Schema<RecordingSession>("RecordingSession")
                                 .required("sessionId", &RecordingSession::session_id)
                                 .required("runId", &RecordingSession::run_id)
                                 .required("status", &RecordingSession::status)
                                 .required("startedAt", &RecordingSession::started_at)
                                 .optional("endedAt", &RecordingSession::ended_at)
                                 .optional("durationMs", &RecordingSession::duration_ms)
                                 .required("events", &RecordingSession::events)
                                 .optional("targetHwnd", &RecordingSession::target_hwnd)
                                 .optional("targetPid", &RecordingSession::target_pid)
                                 .optional("windowRectStart", &RecordingSession::window_rect_start)
                                 .optional("windowLabel", &RecordingSession::window_label);
  return schema;
}

const json_record::Schema<RecordingResult>& describe(json_record::Tag<RecordingResult>) {
  static const auto schema = json_record::Schema<RecordingResult>("RecordingResult")
                                 .required("sessionId", &RecordingResult::session_id)
                                 .required("runId", &RecordingResult::run_id)
                                 .required("status", &RecordingResult::status)
                                 .required("stopReason", &RecordingResult::stop_reason)
                                 .required("eventsCount", &RecordingResult::events_count)
                                 .required("durationMs", &RecordingResult::duration_ms)
                                 .required("endedAt", &RecordingResult::ended_at)
                                 .required("events", &RecordingResult::events)
                                 .optional("errorCode", &RecordingResult::error_code)
                                 .optional("hookKeyboardEvents", &RecordingResult::hook_keyboard_events)
                                 .optional("hookMouseEvents", &RecordingResult::hook_mouse_events);
  return schema;
}

const json_record::Schema<ReplayStarted>& describe(json_record::Tag<ReplayStarted>) {
  static const auto schema =
      json_record::Schema<ReplayStarted>("ReplayStarted").required("replayRunId", &ReplayStarted::replay_run_id);
  return schema;
}

const json_record::Schema<KeyboardHookDiagnosis>& describe(json_record::Tag<KeyboardHookDiagnosis>) {
  static const auto schema = json_record::Schema<KeyboardHookDiagnosis>("KeyboardHookDiagnosis")
                                 .required("durationMs", &KeyboardHookDiagnosis::duration_ms)
                                 .required("keyboardEvents", &KeyboardHookDiagnosis::keyboard_events)
                                 .required("mouseEvents", &KeyboardHookDiagnosis::mouse_events)
                                 .required("keyboardHookSeen", &KeyboardHookDiagnosis::keyboard_hook_seen)
                                 .required("stoppedEarly", &KeyboardHookDiagnosis::stopped_early)
                                 .optional("errorCode", &KeyboardHookDiagnosis::error_code);
  return schema;
}

nlohmann::json rect_json(const std::optional<RecordingWindowRect>& rect) {
  if (!rect) return nullptr;
  return {{"x", rect->x}, {"y", rect->y}, {"width", rect->width}, {"height", rect->height}};
}

const nlohmann::json* data_member(const RecordedEvent& event, std::string_view key) {
  if (!event.data.is_object()) return nullptr;
  const auto found = event.data.find(key);
  return found == event.data.end() ? nullptr : &*found;
}

std::optional<std::int64_t> data_integer(const RecordedEvent& event, std::string_view key) {
  const nlohmann::json* value = data_member(event, key);
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) {
    const auto unsigned_value = value->get<std::uint64_t>();
    if (unsigned_value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(unsigned_value);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::uint64_t> data_unsigned(const RecordedEvent& event, std::string_view key) {
  const nlohmann::json* value = data_member(event, key);
  if (value == nullptr || !value->is_number_integer()) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  const auto signed_value = value->get<std::int64_t>();
  if (signed_value < 0) return std::nullopt;
  return static_cast<std::uint64_t>(signed_value);
}

std::optional<std::string> data_text(const RecordedEvent& event, std::string_view key) {
  const nlohmann::json* value = data_member(event, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return trimmed(value->get_ref<const std::string&>());
}

std::optional<EventWindowInfo> event_window_info(const RecordedEvent& event) {
  if (!event.data.is_object()) return std::nullopt;
  EventWindowInfo info;
  info.hwnd = data_unsigned(event, "window_hwnd");
  if (const auto pid = data_unsigned(event, "window_pid")) info.pid = static_cast<std::uint32_t>(*pid);
  info.exe = data_text(event, "window_exe");
  info.class_name = data_text(event, "window_class");
  info.title = data_text(event, "window_title");
  if (info == EventWindowInfo{}) return std::nullopt;
  return info;
}

std::optional<std::string> trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return std::nullopt;
  const auto last = text.find_last_not_of(" \t\r\n\f\v");
  return text.substr(first, last - first + 1);
}

nlohmann::json text_or_null(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

}  // namespace velto::recording
