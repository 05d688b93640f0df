/*
 * Chooses the window of an event and turns it into the JSON selector for the tools.
 * target_selector prefers the event's own window to the request's target, and window_selector
 * writes out the resulting spec; event_window_selector skips the spec and works from the event's
 * data directly.
 */
#include "recording/replay_target.h"

namespace velto::recording::replay {

using nlohmann::json;

std::optional<WindowGuardSpec> target_selector(const std::optional<EventWindowInfo>& info,
                                               const RecordingReplayRequest& request) {
  WindowGuardSpec selector;
  // Having info is enough: even if all its parts are absent, the request's target is not
  // consulted.
  if (info) {
    selector.hwnd = info->hwnd;
    selector.cache_hwnd = info->hwnd;
    selector.pid = info->pid;
    selector.cache_pid = info->pid;
    selector.exe = info->exe.value_or("");
    selector.class_name = info->class_name;
    selector.title = info->title;
    return selector;
  }
  if (!request.target_hwnd || !request.target_pid) return std::nullopt;
  selector.hwnd = request.target_hwnd;
  selector.cache_hwnd = request.target_hwnd;
  selector.pid = request.target_pid;
  selector.cache_pid = request.target_pid;
  return selector;
}

std::optional<json> window_selector(const WindowGuardSpec& spec) {
  json selector = json::object();
  if (spec.hwnd) selector["hwnd"] = *spec.hwnd;
  if (spec.pid) selector["pid"] = *spec.pid;
  // A blank exe is left out, but any other is passed untrimmed, while class and title are passed
  // trimmed.
  if (trimmed(spec.exe)) selector["exe"] = spec.exe;
  if (spec.class_name)
    if (auto name = trimmed(*spec.class_name)) selector["class"] = *name;
  if (spec.title)
    if (auto title = trimmed(*spec.title)) selector["title"] = *title;
  if (selector.empty()) return std::nullopt;
  return selector;
}

// Parts are copied untrimmed here, so an empty title still counts as a known part.
std::optional<json> event_window_selector(const EventWindowInfo& info) {
  json selector = json::object();
  if (info.hwnd) selector["hwnd"] = *info.hwnd;
  if (info.pid) selector["pid"] = *info.pid;
  if (info.exe) selector["exe"] = *info.exe;
  if (info.class_name) selector["class"] = *info.class_name;
  if (info.title) selector["title"] = *info.title;
  if (selector.empty()) return std::nullopt;
  return selector;
}

}  // namespace velto::recording::replay
