#include "recording/replay.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <utility>

#include "click_controller/schedule.h"
#include "framework/native_window.h"
#include "logger/dispatch.h"
#include "tools/key_identity.h"
#include "tools/builtins/build_registry.h"
#include "window_guard/window_guard.h"
#include "trace/trace_event.h"
#include "trace/trace_log.h"
#include "trace/trace_sink.h"

namespace velto::recording::replay {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kKeyDownTool = "key_down";
constexpr std::string_view kKeyUpTool = "key_up";

const json* data_member(const RecordedEvent& event, std::string_view key) {
  if (!event.data.is_object()) return nullptr;
  const auto found = event.data.find(key);
  return found == event.data.end() ? nullptr : &*found;
}

// A JSON integer (a float does not count).
std::optional<std::int64_t> data_integer(const RecordedEvent& event, std::string_view key) {
  const json* value = data_member(event, key);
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
  const json* value = data_member(event, key);
  if (value == nullptr || !value->is_number_integer()) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  const auto signed_value = value->get<std::int64_t>();
  if (signed_value < 0) return std::nullopt;
  return static_cast<std::uint64_t>(signed_value);
}

// The text without white space at either end; none when nothing else is left.
std::optional<std::string> trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return std::nullopt;
  const auto last = text.find_last_not_of(" \t\r\n\f\v");
  return text.substr(first, last - first + 1);
}

std::optional<std::string> data_text(const RecordedEvent& event, std::string_view key) {
  const json* value = data_member(event, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return trimmed(value->get_ref<const std::string&>());
}

bool non_empty(const std::optional<std::string>& text) { return text && !text->empty(); }

json text_or_null(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

// The modifier keys pressed around a tool call, in pressing order.
struct ModifierRow {
  bool RecordedModifiers::* flag;
  std::string_view name;
  std::string_view key;
  std::string_view code;
  int vk_code;
};
constexpr ModifierRow kModifierRows[] = {
    {&RecordedModifiers::ctrl, "ctrl", "Control", "ControlLeft", 17},
    {&RecordedModifiers::alt, "alt", "Alt", "AltLeft", 18},
    {&RecordedModifiers::shift, "shift", "Shift", "ShiftLeft", 16},
    {&RecordedModifiers::meta, "meta", "Meta", "MetaLeft", 91},
};

// How a recorded key event is recognised as a modifier key, by vk_code, then code, then key.
struct ModifierKey {
  bool RecordedModifiers::* flag;
  std::vector<std::int64_t> vk_codes;
  std::vector<std::string_view> codes;
  std::vector<std::string_view> keys;
};
const std::vector<ModifierKey>& modifier_keys() {
  static const std::vector<ModifierKey> table = {
      {&RecordedModifiers::shift, {16, 160, 161}, {"vk_10", "vk_a0", "vk_a1", "ShiftLeft", "ShiftRight"}, {"Shift"}},
      {&RecordedModifiers::ctrl,
       {17, 162, 163},
       {"vk_11", "vk_a2", "vk_a3", "ControlLeft", "ControlRight"},
       {"Control"}},
      {&RecordedModifiers::alt, {18, 164, 165}, {"vk_12", "vk_a4", "vk_a5", "AltLeft", "AltRight"}, {"Alt"}},
      {&RecordedModifiers::meta,
       {91, 92},
       {"vk_5b", "vk_5c", "MetaLeft", "MetaRight"},
       {"Meta", "Win", "Super", "Command"}},
  };
  return table;
}

std::optional<bool RecordedModifiers::*> modifier_flag(const RecordedEvent& event) {
  if (const auto vk = data_integer(event, "vk_code")) {
    for (const auto& row : modifier_keys())
      if (std::ranges::find(row.vk_codes, *vk) != row.vk_codes.end()) return row.flag;
  }
  if (event.code) {
    for (const auto& row : modifier_keys())
      if (std::ranges::find(row.codes, *event.code) != row.codes.end()) return row.flag;
  }
  if (event.key) {
    for (const auto& row : modifier_keys())
      if (std::ranges::find(row.keys, *event.key) != row.keys.end()) return row.flag;
  }
  return std::nullopt;
}

tools::ToolResult invoke_with_modifiers(const tools::ToolRegistry& registry, const std::string& step_id,
                                        std::string_view tool, json args, const RecordedModifiers& modifiers) {
  std::vector<const ModifierRow*> pressed;
  const auto release = [&] {
    for (auto row = pressed.rbegin(); row != pressed.rend(); ++row) {
      tools::invoke(registry, kKeyUpTool, step_id + "-mod-up-" + std::string((*row)->name),
                    {{"key", (*row)->key}, {"code", (*row)->code}, {"vk_code", (*row)->vk_code}});
    }
  };
  for (const auto& row : kModifierRows) {
    if (!(modifiers.*row.flag)) continue;
    auto down = tools::invoke(registry, kKeyDownTool, step_id + "-mod-down-" + std::string(row.name),
                              {{"key", row.key}, {"code", row.code}, {"vk_code", row.vk_code}});
    if (!down.success) {
      release();
      return down;
    }
    pressed.push_back(&row);
  }
  auto result = tools::invoke(registry, tool, step_id, std::move(args));
  release();
  return result;
}

// The replay's stop request: the one its registry hands every tool call, so that a call that blocks
// (a wait, a drag, a long text) ends at the same stop as the replay.
bool stop_requested(const ReplayEnvironment& environment) { return environment.registry.stop_token().stop_requested(); }

// The instant `ms` after `start`. Recorded times are whatever the pages sent, so the sum saturates:
// a gap too long for the clock is a wait that only a stop ends, never one that wraps round to now.
Clock::time_point after(Clock::time_point start, std::uint64_t ms) {
  return click_controller::saturating_add(start, click_controller::saturating_ms(ms));
}

// The milliseconds left until `due`, rounded up, never negative.
std::uint64_t ms_until(const ReplayEnvironment& environment, Clock::time_point due) {
  const auto left = due - environment.now();
  if (left <= Clock::duration::zero()) return 0;
  return static_cast<std::uint64_t>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

// Waits until `due` in slices of at most 50 ms, each a call of the wait tool under `step_id`. The
// clock decides how long is left, so time spent elsewhere is not waited again; a slice counts as
// waited even when the clock did not move, so a wait tool that returns at once cannot spin this.
// True when the stop flag is set.
bool wait_until(const ReplayEnvironment& environment, Clock::time_point due, const std::string& step_id) {
  std::uint64_t remaining = ms_until(environment, due);
  while (remaining > 0) {
    if (stop_requested(environment)) return true;
    const std::uint64_t slice = std::min(remaining, kWaitSliceMs);
    tools::invoke(environment.registry, "wait", step_id, {{"ms", slice}});
    remaining = std::min(remaining - slice, ms_until(environment, due));
  }
  return stop_requested(environment);
}

// The window the replay last brought to the front; kept across passes.
struct FocusMemory {
  std::optional<std::string> key;
  std::uint64_t hwnd = 0;
  std::uint32_t pid = 0;
  bool present = false;

  void remember(std::uint64_t window, std::uint32_t process) {
    hwnd = window;
    pid = process;
    present = true;
    key = "hwnd:" + std::to_string(window) + ":" + std::to_string(process);
  }
};

// The hwnd and pid a focus_window result names, when both are non-zero.
std::optional<std::pair<std::uint64_t, std::uint32_t>> focused_window(const tools::ToolResult& result) {
  if (!result.success) return std::nullopt;
  const auto hwnd = result.data.find("hwnd");
  const auto pid = result.data.find("pid");
  if (hwnd == result.data.end() || pid == result.data.end() || !hwnd->is_number_unsigned() ||
      !pid->is_number_unsigned())
    return std::nullopt;
  const auto window = hwnd->get<std::uint64_t>();
  const auto process = pid->get<std::uint64_t>();
  if (window == 0 || process == 0) return std::nullopt;
  return std::pair{window, static_cast<std::uint32_t>(process)};
}

// Focuses the selected window, retrying a window that is not there yet or would not come to the
// front: up to 20 more calls, 100 ms apart, cut short by the stop flag.
tools::ToolResult focus_with_retry(const ReplayEnvironment& environment, const std::string& step_id,
                                   const json& selector) {
  const auto once = [&] { return tools::invoke(environment.registry, "focus_window", step_id, {{"window", selector}}); };
  const auto settled = [](const tools::ToolResult& result) {
    if (focused_window(result)) return true;
    const auto code = result.error_code.value_or("");
    return code != window_guard::error_code(window_guard::WindowGuardError::WindowNotFound) &&
           code != window_guard::error_code(window_guard::WindowGuardError::ActivateFailed);
  };
  auto result = once();
  for (int attempt = 0; attempt < 20 && !settled(result); ++attempt) {
    if (stop_requested(environment)) return result;
    const auto due = after(environment.now(), 100);
    if (wait_until(environment, due, step_id + "-retry-wait-" + std::to_string(attempt))) return result;
    result = once();
  }
  return result;
}

struct PendingPress {
  RecordedEvent press;
  std::optional<WindowGuardSpec> selector;
  std::optional<EventWindowInfo> window;
  std::vector<RecordedEvent> moves;
};

struct PassState {
  RecordedModifiers modifiers;
  std::vector<HeldKey> held;
  std::optional<PendingPress> pending;
};

struct StepOutcome {
  std::string status;
  std::optional<std::string> error_code;
  bool stopped = false;
  bool reported = false;  // the dispatch sent the step record itself
};

StepOutcome from_result(const tools::ToolResult& result) {
  if (result.success) return {"executed", std::nullopt};
  return {"failed", result.error_code};
}

StepOutcome stopped() { return {"aborted", std::nullopt, true}; }

struct Target {
  std::uint64_t hwnd = 0;
  std::uint32_t pid = 0;
};

// The window a mouse tool acts in: the event's selector (after a press, then the press's), else the
// window the event's data names (after a press, then the press's), else a window by handle: the one
// focused last, the event's own, the press's, the request's target, or 0 and 0.
struct WindowSources {
  const std::optional<WindowGuardSpec>* selector = nullptr;
  const std::optional<EventWindowInfo>* info = nullptr;
};
json window_argument(std::initializer_list<WindowSources> sources, const FocusMemory& memory,
                     const std::optional<Target>& target) {
  for (const auto& source : sources)
    if (*source.selector)
      if (auto selector = window_selector(**source.selector)) return *selector;
  for (const auto& source : sources)
    if (*source.info)
      if (auto selector = event_window_selector(**source.info)) return *selector;
  if (memory.present) return {{"hwnd", memory.hwnd}, {"pid", memory.pid}};
  for (const auto& source : sources) {
    const auto& info = *source.info;
    if (info && info->hwnd && info->pid) return {{"hwnd", *info->hwnd}, {"pid", *info->pid}};
  }
  const Target window = target.value_or(Target{});
  return {{"hwnd", window.hwnd}, {"pid", window.pid}};
}

bool is_desktop(const std::optional<EventWindowInfo>& info) {
  if (!info) return false;
  const auto lower = [](std::string text) {
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
  };
  if (info->class_name) {
    const auto name = lower(*info->class_name);
    if (name.contains("progman") || name.contains("workerw")) return true;
  }
  return info->title && lower(*info->title) == "program manager";
}

std::optional<ScreenPoint> screen_point(const RecordedEvent& event) {
  if (!event.coords || !event.coords->screen_x || !event.coords->screen_y) return std::nullopt;
  return ScreenPoint{round_point(*event.coords->screen_x), round_point(*event.coords->screen_y)};
}

// The event's window as the data names it, and the selector that finds it now.
struct EventTarget {
  std::optional<EventWindowInfo> info;
  std::optional<WindowGuardSpec> selector;
};

struct DispatchContext {
  const ReplayEnvironment& environment;
  const RecordingReplayRequest& request;
  std::uint64_t run_id;
  std::optional<Target> target;
  FocusMemory& memory;
};

nlohmann::json step_payload(const DispatchContext& context, std::size_t index, const RecordedEvent& event,
                            const std::string& status, const std::optional<std::string>& error_code) {
  return {{"session_id", context.request.session_id},
          {"run_id", context.run_id},
          {"index", index},
          {"event_type", event.event_type},
          {"status", status},
          {"error_code", text_or_null(error_code)}};
}

StepOutcome dispatch_key(const DispatchContext& context, PassState& state, const RecordedEvent& event,
                         std::size_t index, const std::string& step_id) {
  const auto& registry = context.environment.registry;
  if (stop_requested(context.environment)) return stopped();
  const RecordedModifiers modifiers = event.modifiers.value_or(RecordedModifiers{});
  const bool typed = event.event_type == kTextInput ||
                     (event.event_type == kKeyDown && non_empty(event.text) && !modifiers.alt && !modifiers.ctrl &&
                      !modifiers.meta);
  StepOutcome outcome;
  if (typed) {
    outcome = from_result(tools::invoke(registry, "type_text", step_id, {{"text", event.text.value_or("")}}));
  } else {
    // A vk_code counts only as a non-negative integer: a null or a text names no key, and playing it
    // would hand the key tools nothing to press.
    if (!non_empty(event.key) && !non_empty(event.code) && !data_unsigned(event, "vk_code")) {
      outcome = {"skipped", "modifier_only_ignored", false, true};
      context.environment.emit("recording.replay_step", false, step_id,
                               step_payload(context, index, event, outcome.status, outcome.error_code));
      return outcome;
    }
    const json key_args = key_event_args(event);
    if (const auto flag = modifier_flag(event)) {
      state.modifiers.**flag = event.event_type == kKeyDown;
      outcome = {"executed", std::nullopt};
    } else if (event.event_type == kKeyUp) {
      const auto held = std::find_if(state.held.rbegin(), state.held.rend(),
                                     [&](const HeldKey& key) { return held_key_matches(key, event); });
      if (held != state.held.rend()) {
        const json args = key_tool_args(*held);
        state.held.erase(std::next(held).base());
        outcome = from_result(tools::invoke(registry, kKeyUpTool, step_id, args));
      } else {
        outcome = from_result(tools::invoke(registry, kKeyUpTool, step_id, key_args));
      }
    } else {
      const auto result = invoke_with_modifiers(registry, step_id, kKeyDownTool, key_args, state.modifiers);
      outcome = from_result(result);
      const bool known = std::ranges::any_of(state.held, [&](const HeldKey& key) { return held_key_matches(key, event); });
      // The key the tool chose, not the event's own vk_code: an event may name one key by its
      // vk_code and another by its code, and only the pressed one must be released.
      const auto pressed = tools::resolve_virtual_key(key_args);
      if (result.success && !known && pressed) {
        HeldKey held;
        if (non_empty(event.key)) held.key = event.key;
        if (non_empty(event.code)) held.code = event.code;
        held.vk_code = *pressed;
        state.held.push_back(std::move(held));
      }
    }
  }
  if (stop_requested(context.environment)) return stopped();
  return outcome;
}

// The live outer rectangle of the selected window, when it can be found and measured.
std::optional<platform::Rect> live_window_rect(platform::Windows& windows, const std::optional<WindowGuardSpec>& selector) {
  if (!selector) return std::nullopt;
  const auto hwnd = window_guard::find_target_window(windows, *selector);
  if (!hwnd) return std::nullopt;
  return windows.window_rect(*hwnd);
}

StepOutcome dispatch_move(const DispatchContext& context, PassState& state, const RecordedEvent& event,
                          const EventTarget& target, const std::string& step_id) {
  if (state.pending) {
    state.pending->moves.push_back(event);
    return {"buffered", std::nullopt};
  }
  auto& windows = context.environment.windows;
  const json window = window_argument({{&target.selector, &target.info}}, context.memory, context.target);
  const auto& start = context.request.window_rect_start;
  std::optional<std::pair<std::int32_t, std::int32_t>> relative;
  const auto delta_x = data_integer(event, "delta_x");
  const auto delta_y = data_integer(event, "delta_y");
  if (delta_x && delta_y && (static_cast<std::int32_t>(*delta_x) != 0 || static_cast<std::int32_t>(*delta_y) != 0)) {
    relative = {static_cast<std::int32_t>(*delta_x), static_cast<std::int32_t>(*delta_y)};
  } else if (event.coords && event.coords->window_x && event.coords->window_y) {
    // Applications that hold the pointer at the window's centre see small moves around it as
    // relative movement, so a point near the centre is replayed as its offset from there.
    std::optional<WindowSize> reference;
    const auto width = data_integer(event, "client_width");
    const auto height = data_integer(event, "client_height");
    if (width && height) {
      reference = WindowSize{static_cast<double>(*width), static_cast<double>(*height)};
    } else if (const auto rect = live_window_rect(windows, target.selector)) {
      reference = WindowSize{static_cast<double>(rect->width()), static_cast<double>(rect->height())};
    } else if (start) {
      reference = WindowSize{start->width, start->height};
    }
    if (reference && reference->width > 0 && reference->height > 0) {
      const std::int32_t dx = round_point(*event.coords->window_x - reference->width * 0.5);
      const std::int32_t dy = round_point(*event.coords->window_y - reference->height * 0.5);
      const std::int32_t limit_x = round_point(reference->width * 0.2);
      const std::int32_t limit_y = round_point(reference->height * 0.2);
      if ((dx != 0 || dy != 0) && std::abs(static_cast<std::int64_t>(dx)) <= limit_x &&
          std::abs(static_cast<std::int64_t>(dy)) <= limit_y) {
        relative = {dx, dy};
      }
    }
  }
  if (relative) {
    return from_result(invoke_with_modifiers(
        context.environment.registry, step_id, "mouse_move",
        {{"window", window}, {"dx", relative->first}, {"dy", relative->second}, {"relative", true}}, state.modifiers));
  }
  const auto point = map_drag_point(windows, event, start, target.selector, target.info);
  if (!point) return {"skipped", std::string(kMissingCoords)};
  return from_result(invoke_with_modifiers(context.environment.registry, step_id, "mouse_move",
                                           {{"window", window}, {"x", point->x}, {"y", point->y}}, state.modifiers));
}

StepOutcome dispatch_release(const DispatchContext& context, PassState& state, const RecordedEvent& event,
                             const EventTarget& target, const std::string& step_id) {
  auto& windows = context.environment.windows;
  const auto& start = context.request.window_rect_start;
  if (!state.pending) {
    const auto point = map_event_point(windows, event, start, target.selector);
    if (!point) return {"skipped", std::string(kMissingCoords)};
    if (stop_requested(context.environment)) return stopped();
    const auto result = invoke_with_modifiers(
        context.environment.registry, step_id, "click",
        {{"window", window_argument({{&target.selector, &target.info}}, context.memory, context.target)},
         {"x", point->x},
         {"y", point->y},
         {"button", event.button.value_or("left")}},
        state.modifiers);
    if (stop_requested(context.environment)) return stopped();
    return from_result(result);
  }
  const PendingPress pending = std::move(*state.pending);
  state.pending.reset();
  const std::string button = pending.press.button.value_or(event.button.value_or("left"));
  const json window = window_argument({{&target.selector, &target.info}, {&pending.selector, &pending.window}},
                                      context.memory, context.target);
  // Each end is found through its own window, else through the other end's.
  const auto& press_selector = pending.selector ? pending.selector : target.selector;
  const auto& release_selector = target.selector ? target.selector : pending.selector;
  if (pending.moves.empty()) {
    auto point = map_event_point(windows, event, start, target.selector);
    if (!point) point = map_drag_point(windows, pending.press, start, press_selector, pending.window);
    if (!point) return {"skipped", std::string(kMissingCoords)};
    if (stop_requested(context.environment)) return stopped();
    return from_result(invoke_with_modifiers(context.environment.registry, step_id, "click",
                                             {{"window", window}, {"x", point->x}, {"y", point->y}, {"button", button}},
                                             state.modifiers));
  }
  const auto from = map_drag_point(windows, pending.press, start, press_selector, pending.window);
  const auto to = map_drag_point(windows, event, start, release_selector, target.info);
  if (!from || !to) return {"skipped", std::string(kMissingCoords)};
  json points = json::array();
  ScreenPoint previous = *from;
  const auto keep = [&](const ScreenPoint& point) {
    if (point == previous) return;
    points.push_back({{"x", point.x}, {"y", point.y}});
    previous = point;
  };
  for (const auto& move : pending.moves) {
    if (const auto point = map_drag_point(windows, move, start, press_selector, std::nullopt)) keep(*point);
  }
  keep(*to);
  if (stop_requested(context.environment)) return stopped();
  return from_result(invoke_with_modifiers(context.environment.registry, step_id, "mouse_drag",
                                           {{"window", window},
                                            {"from_x", from->x},
                                            {"from_y", from->y},
                                            {"to_x", to->x},
                                            {"to_y", to->y},
                                            {"points", std::move(points)},
                                            {"button", button}},
                                           state.modifiers));
}

StepOutcome dispatch_event(const DispatchContext& context, PassState& state, const RecordedEvent& event,
                           const EventTarget& target, std::size_t index, const std::string& step_id) {
  const auto& type = event.event_type;
  if (type == kKeyDown || type == kKeyUp || type == kTextInput) return dispatch_key(context, state, event, index, step_id);
  if (type == kMouseDown) {
    state.pending = PendingPress{event, target.selector, target.info, {}};
    return {"buffered", std::nullopt};
  }
  if (type == kMouseMove) return dispatch_move(context, state, event, target, step_id);
  if (type == kMouseClick) return dispatch_release(context, state, event, target, step_id);
  return {"skipped", std::nullopt};
}

// Releases, newest first, every key the pass pressed and did not release, however the pass ends.
class HeldKeyRelease {
 public:
  HeldKeyRelease(const tools::ToolRegistry& registry, PassState& state) : registry_(registry), state_(state) {}
  HeldKeyRelease(const HeldKeyRelease&) = delete;
  HeldKeyRelease& operator=(const HeldKeyRelease&) = delete;
  ~HeldKeyRelease() {
    for (auto held = state_.held.rbegin(); held != state_.held.rend(); ++held) {
      tools::invoke(registry_, kKeyUpTool, std::nullopt, key_tool_args(*held));
    }
    state_.held.clear();
  }

 private:
  const tools::ToolRegistry& registry_;
  PassState& state_;
};

std::optional<std::string> window_key(const EventWindowInfo& info) {
  if (info.hwnd && info.pid) return "hwnd:" + std::to_string(*info.hwnd) + ":" + std::to_string(*info.pid);
  if (info.pid) return "pid:" + std::to_string(*info.pid);
  if (info.exe || info.class_name || info.title)
    return "exe:" + info.exe.value_or("") + "|class:" + info.class_name.value_or("") +
           "|title:" + info.title.value_or("");
  return std::nullopt;
}

struct FocusStep {
  bool stopped = false;
  bool failed = false;
  std::optional<std::string> error_code;
};

// The "focus failed" and "step failed" warnings of one event.
void log_event_warning(const DispatchContext& context, std::string_view name, std::string_view message,
                       std::size_t index, const RecordedEvent& event, const std::optional<std::string>& error_code) {
  if (!logger::enabled(logger::Level::Warn, kLogTarget)) return;
  const std::string code = error_code.value_or("");
  const std::vector<logger::Field> fields = {{"event", logger::Text{name}},
                                             {"session_id", logger::Text{context.request.session_id}},
                                             {"run_id", context.run_id},
                                             {"index", static_cast<std::uint64_t>(index)},
                                             {"event_type", logger::Text{event.event_type}},
                                             {"error_code", logger::Text{code}},
                                             {"message", logger::Shown{message}}};
  logger::log(logger::Level::Warn, kLogTarget, fields);
}

// Whether the event's window needs bringing to the front: not when it is the window focused last and
// it is still in front, nor when nothing can tell which window it is.
bool needs_focus(const DispatchContext& context, const std::optional<std::string>& key,
                 const std::optional<WindowGuardSpec>& selector) {
  const FocusMemory& memory = context.memory;
  if (memory.key) {
    if (!key) return false;
    if (*key != *memory.key) return true;
  } else if (key) {
    return true;
  }
  if (!selector) return false;
  auto& windows = context.environment.windows;
  const auto found = window_guard::find_target_window(windows, *selector);
  return !found || *found != windows.foreground_window();
}

// Brings the event's window to the front when it is not already there; when it cannot be focused,
// the request's target or the window focused last stands in for it if it belongs to the same
// process.
FocusStep focus_for_event(const DispatchContext& context, const RecordedEvent& event, const EventTarget& target,
                          std::size_t index) {
  const auto& info = target.info;
  if (!info) return {};
  std::string exe = info->exe.value_or("");
  std::ranges::transform(exe, exe.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (exe == "dock") return {};
  const auto key = window_key(*info);
  if (!needs_focus(context, key, target.selector)) return {};
  FocusMemory& memory = context.memory;
  const auto& environment = context.environment;
  if (stop_requested(environment)) return {true};
  const auto selector = event_window_selector(*info);
  if (!selector) return {};
  const auto update = [&](const tools::ToolResult& result) {
    if (const auto window = focused_window(result)) {
      memory.remember(window->first, window->second);
    } else {
      memory.key = key;
    }
  };
  const std::string step_id = "replay-focus-" + std::to_string(index);
  const auto first = focus_with_retry(environment, step_id, *selector);
  if (first.success) {
    update(first);
    return {};
  }
  if (stop_requested(environment)) return {true};
  log_event_warning(context, "recording_replay_focus_failed", "recording replay focus failed", index, event,
                    first.error_code);
  const auto stands_in = [&](std::uint64_t hwnd, std::uint32_t pid) {
    const bool own = info->hwnd == hwnd && info->pid == pid;
    return !own && (!info->pid || *info->pid == pid);
  };
  std::optional<Target> fallback;
  if (context.target && stands_in(context.target->hwnd, context.target->pid)) {
    fallback = context.target;
  } else if (memory.present && stands_in(memory.hwnd, memory.pid)) {
    fallback = Target{memory.hwnd, memory.pid};
  }
  if (!fallback) return {false, true, first.error_code};
  const auto second =
      focus_with_retry(environment, step_id + "-fallback", {{"hwnd", fallback->hwnd}, {"pid", fallback->pid}});
  if (second.success) {
    // A stand-in that names no window of its own leaves the memory as it was.
    if (const auto window = focused_window(second)) memory.remember(window->first, window->second);
    return {};
  }
  if (stop_requested(environment)) return {true};
  return {false, true, second.error_code ? second.error_code : first.error_code};
}

struct PassEnd {
  std::string status;
  std::optional<std::string> error_code;
};

PassEnd play_pass(const DispatchContext& context, const std::vector<std::pair<std::size_t, const RecordedEvent*>>& events,
                  Clock::time_point pass_start) {
  const auto& environment = context.environment;
  PassState state;
  const HeldKeyRelease release(environment.registry, state);
  const std::uint64_t first_time = events.front().second->time_ms;
  for (const auto& [index, event] : events) {
    if (stop_requested(environment)) return {"aborted", std::nullopt};
    const auto due = after(pass_start, event->time_ms - first_time);
    if (wait_until(environment, due, "replay-wait-" + std::to_string(index))) return {"aborted", std::nullopt};
    const std::string step_id = "replay-" + std::to_string(index);
    EventTarget target;
    target.info = event_window_info(*event);
    target.selector = target_selector(target.info, context.request);
    const FocusStep focus = focus_for_event(context, *event, target, index);
    if (focus.stopped) return {"aborted", std::nullopt};
    if (focus.failed) {
      environment.emit("recording.replay_step", true, step_id,
                       step_payload(context, index, *event, "failed", focus.error_code));
      return {"failed", focus.error_code};
    }
    const StepOutcome outcome = dispatch_event(context, state, *event, target, index, step_id);
    // A tool call that the stop cut short (a drag, a long text) answers CANCELLED: the replay was
    // stopped, it did not fail.
    if (outcome.stopped || stop_requested(environment)) return {"aborted", std::nullopt};
    const bool failed = outcome.status == "failed";
    if (!outcome.reported && (failed || event->event_type != kMouseMove)) {
      environment.emit("recording.replay_step", failed, step_id,
                       step_payload(context, index, *event, outcome.status, outcome.error_code));
    }
    if (failed) {
      log_event_warning(context, "recording_replay_step_failed", "recording replay step failed", index, *event,
                        outcome.error_code);
      return {"failed", outcome.error_code};
    }
  }
  return {"completed", std::nullopt};
}

void log_initial_focus(const std::string& session_id, std::uint64_t run_id, const Target& target,
                       const tools::ToolResult& result) {
  if (!logger::enabled(logger::Level::Info, kLogTarget)) return;
  const std::string code = result.error_code.value_or("");
  const std::string data = result.data.dump();
  const std::vector<logger::Field> fields = {{"event", logger::Text{"recording_replay_initial_focus"}},
                                             {"session_id", logger::Text{session_id}},
                                             {"run_id", run_id},
                                             {"target_hwnd", target.hwnd},
                                             {"target_pid", static_cast<std::uint64_t>(target.pid)},
                                             {"success", result.success},
                                             {"error_code", logger::Text{code}},
                                             {"result", logger::Shown{data}},
                                             {"message", logger::Shown{"recording replay initial focus attempt finished"}}};
  logger::log(logger::Level::Info, kLogTarget, fields);
}

}  // namespace

std::optional<std::string> mode_error(const RecordingReplayRequest& request) {
  if (!request.replay_mode || *request.replay_mode == "fixed" || *request.replay_mode == "loop") return std::nullopt;
  return std::string(kModeInvalid);
}

std::uint32_t replay_count(const RecordingReplayRequest& request) {
  return std::clamp<std::uint32_t>(request.replay_count.value_or(3), 1, 9999);
}

json key_event_args(const RecordedEvent& event) {
  const json* vk = data_member(event, "vk_code");
  return {{"key", text_or_null(event.key)},
          {"code", text_or_null(event.code)},
          {"vk_code", vk != nullptr ? *vk : json(nullptr)}};
}

bool held_key_matches(const HeldKey& held, const RecordedEvent& event) {
  const auto named = tools::resolve_virtual_key(key_event_args(event));
  return named && held.vk_code && *named == *held.vk_code;
}

json key_tool_args(const HeldKey& held) {
  return {{"key", text_or_null(held.key)},
          {"code", text_or_null(held.code)},
          {"vk_code", held.vk_code ? json(*held.vk_code) : json(nullptr)}};
}

std::int32_t round_point(double value) {
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);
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
  if (width && height && *width > 0 && *height > 0)
    return WindowSize{static_cast<double>(*width), static_cast<double>(*height)};
  if (start) return WindowSize{start->width, start->height};
  return std::nullopt;
}

std::optional<WindowSize> client_size(platform::Windows& windows, const std::optional<WindowGuardSpec>& selector,
                                      const std::optional<RecordingWindowRect>& start) {
  if (selector) {
    if (const auto hwnd = window_guard::find_target_window(windows, *selector)) {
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
  if (selector && space != nullptr && space->is_string() && space->get_ref<const std::string&>() == "client") {
    double x = wx;
    double y = wy;
    const auto recorded = recorded_size(event, start, true);
    const auto current = client_size(windows, selector, start);
    if (recorded && current) {
      if (recorded->width > 0 && current->width > 0) x = wx * current->width / recorded->width;
      if (recorded->height > 0 && current->height > 0) y = wy * current->height / recorded->height;
    }
    if (const auto point = window_guard::client_to_screen(windows, *selector, round_point(x), round_point(y)))
      return ScreenPoint{point->x, point->y};
  }
  // Window-rectangle coordinates, or client coordinates whose window cannot be reached now.
  const auto recorded = recorded_size(event, start, false);
  const auto live = live_window_rect(windows, selector);
  std::optional<WindowSize> current;
  if (live) {
    current = WindowSize{static_cast<double>(live->width()), static_cast<double>(live->height())};
  } else if (start) {
    current = WindowSize{start->width, start->height};
  }
  double x = wx;
  double y = wy;
  if (recorded && current) {
    if (current->width > 0 && recorded->width > 0) x = wx * current->width / recorded->width;
    if (current->height > 0 && recorded->height > 0) y = wy * current->height / recorded->height;
  }
  if (live) return ScreenPoint{round_point(x + live->left), round_point(y + live->top)};
  if (start) return ScreenPoint{round_point(x + start->x), round_point(y + start->y)};
  return screen_point(event);
}

std::optional<ScreenPoint> map_drag_point(platform::Windows& windows, const RecordedEvent& event,
                                          const std::optional<RecordingWindowRect>& start,
                                          const std::optional<WindowGuardSpec>& selector,
                                          const std::optional<EventWindowInfo>& info) {
  // A point on the desktop itself is where it was on the screen, whatever window is targeted.
  if (is_desktop(info)) {
    if (auto point = screen_point(event)) return point;
  }
  return map_event_point(windows, event, start, selector);
}

std::optional<WindowGuardSpec> target_selector(const std::optional<EventWindowInfo>& info,
                                               const RecordingReplayRequest& request) {
  WindowGuardSpec selector;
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
  if (trimmed(spec.exe)) selector["exe"] = spec.exe;
  if (spec.class_name)
    if (auto name = trimmed(*spec.class_name)) selector["class"] = *name;
  if (spec.title)
    if (auto title = trimmed(*spec.title)) selector["title"] = *title;
  if (selector.empty()) return std::nullopt;
  return selector;
}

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

nlohmann::json result_payload(const std::string& session_id, std::uint64_t run_id, const ReplayOutcome& outcome) {
  return {{"session_id", session_id},
          {"run_id", run_id},
          {"status", outcome.status},
          {"stop_reason", text_or_null(outcome.stop_reason)},
          {"error_code", text_or_null(outcome.error_code)}};
}

ReplayOutcome play(const ReplayEnvironment& environment, const RecordingReplayRequest& request, std::uint64_t run_id) {
  const ReplayOutcome aborted{"aborted", "user_stop", std::nullopt};
  if (auto error = mode_error(request)) return {"failed", std::nullopt, std::move(error)};
  const bool fixed = request.replay_mode == "fixed";
  const std::uint32_t count = replay_count(request);
  std::optional<Target> target;
  if (request.target_hwnd && request.target_pid) target = Target{*request.target_hwnd, *request.target_pid};

  FocusMemory memory;
  if (target) {
    if (stop_requested(environment)) return aborted;
    const auto first = focus_with_retry(environment, "replay-focus", {{"hwnd", target->hwnd}, {"pid", target->pid}});
    log_initial_focus(request.session_id, run_id, *target, first);
    if (first.success) memory.remember(target->hwnd, target->pid);
  }
  environment.emit("recording.replay_start", false, std::nullopt,
                   {{"session_id", request.session_id},
                    {"run_id", run_id},
                    {"events_count", request.events.size()},
                    {"replay_mode", request.replay_mode.value_or("loop")},
                    {"replay_count", count},
                    {"duration_ms", request.duration_ms ? json(*request.duration_ms) : json(nullptr)},
                    {"window_rect_start", rect_json(request.window_rect_start)},
                    {"window_label", text_or_null(request.window_label)},
                    {"target_hwnd", request.target_hwnd ? json(*request.target_hwnd) : json(nullptr)},
                    {"target_pid", request.target_pid ? json(*request.target_pid) : json(nullptr)}});

  std::vector<std::pair<std::size_t, const RecordedEvent*>> ordered;
  ordered.reserve(request.events.size());
  for (std::size_t index = 0; index < request.events.size(); ++index) ordered.emplace_back(index, &request.events[index]);
  std::ranges::stable_sort(ordered, {}, [](const auto& pair) { return pair.second->time_ms; });
  if (ordered.empty()) return {"completed", std::nullopt, std::nullopt};

  const std::uint64_t last_offset = ordered.back().second->time_ms - ordered.front().second->time_ms;
  std::uint64_t tail = 0;
  if (request.duration_ms && *request.duration_ms > ordered.back().second->time_ms)
    tail = *request.duration_ms - ordered.back().second->time_ms;

  const DispatchContext context{environment, request, run_id, target, memory};
  std::uint32_t passes = 0;
  while (true) {
    if (stop_requested(environment)) return aborted;
    const auto pass_start = environment.now();
    const PassEnd end = play_pass(context, ordered, pass_start);
    if (end.status == "aborted") return aborted;
    if (end.status == "failed") return {"failed", std::nullopt, end.error_code};
    if (passes < std::numeric_limits<std::uint32_t>::max()) ++passes;
    if (tail > 0) {
      const auto due = after(after(pass_start, last_offset), tail);
      if (wait_until(environment, due, "replay-tail-wait-" + std::to_string(passes))) return aborted;
    }
    if (fixed && passes >= count) return {"completed", std::nullopt, std::nullopt};
    // A pass whose events take no time (none calls a tool, all share one time) would otherwise come
    // round thousands of times a second and bury the pages under step records; no pass starts
    // sooner than one wait slice after the one before.
    if (wait_until(environment, after(pass_start, kWaitSliceMs), "replay-pass-wait-" + std::to_string(passes)))
      return aborted;
  }
}

void replay_recording(framework::App& app, RecordingReplayRequest request, std::uint64_t run_id,
                      std::stop_token stop, std::shared_ptr<std::atomic<bool>> result_emitted) {
  tools::ToolRegistry registry = tools::build_registry(request.session_id, run_id);
  registry.set_stop_token(std::move(stop));
  const std::string session_id = request.session_id;
  const ReplayEmitter emit = [&](std::string_view event, bool warn, const std::optional<std::string>& step_id,
                                 json payload) {
    const auto severity = warn ? trace::TraceSeverity::Warn : trace::TraceSeverity::Info;
    // Steps that went well reach the pages only; the log keeps starts, failures and results.
    if (warn || event != "recording.replay_step")
      trace::log_trace_event(session_id, run_id, std::string(event), severity, step_id, payload);
    trace::emit_trace_event(app, trace::TraceEvent(trace::trace_timestamp_now(), run_id, session_id, std::string(event),
                                                   step_id, std::move(payload), warn ? "warn" : "info"));
  };
  if (request.window_label) {
    // Gives one of our own windows the keyboard focus; a window that is gone or refuses is no reason
    // not to replay.
    if (auto window = std::dynamic_pointer_cast<framework::NativeWindow>(app.window(*request.window_label)))
      (void)window->set_focus();
  }
  const ReplayEnvironment environment{registry, [] { return Clock::now(); }, emit,
                                      window_guard::system_windows()};
  const ReplayOutcome outcome = play(environment, request, run_id);
  if (result_emitted->exchange(true)) return;
  if (logger::enabled(logger::Level::Info, kLogTarget)) {
    const std::string stop_reason = outcome.stop_reason.value_or("");
    const std::string error_code = outcome.error_code.value_or("");
    const std::vector<logger::Field> fields = {{"event", logger::Text{"recording_replay_result_summary"}},
                                               {"session_id", logger::Text{session_id}},
                                               {"run_id", run_id},
                                               {"status", logger::Text{outcome.status}},
                                               {"stop_reason", logger::Text{stop_reason}},
                                               {"error_code", logger::Text{error_code}},
                                               {"message", logger::Shown{"recording replay finished"}}};
    logger::log(logger::Level::Info, kLogTarget, fields);
  }
  emit("recording.replay_result", false, std::nullopt, result_payload(session_id, run_id, outcome));
}

}  // namespace velto::recording::replay
