/*
 * Turns one recorded event into calls of the key and mouse tools, with PassState carrying what
 * must last from event to event. A mouse press is only stored, moves after it are collected, and
 * the release decides whether the whole becomes a click or a drag. Modifier keys are likewise only
 * noted as flags, then pressed and released around each later key press or mouse call. Other
 * pressed keys are listed as held until their release comes or HeldKeyRelease lets them go at the
 * end of the pass.
 */
#include "recording/replay_input.h"

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <iterator>
#include <utility>

#include "recording/replay_focus.h"
#include "recording/replay_points.h"
#include "recording/replay_wait.h"
#include "tools/key_identity.h"

namespace velto::recording::replay {

using nlohmann::json;

namespace detail {
namespace {

constexpr std::string_view kKeyDownTool = "key_down";
constexpr std::string_view kKeyUpTool = "key_up";

bool non_empty(const std::optional<std::string>& text) { return text && !text->empty(); }

// The modifier keys pressed around a tool call, in pressing order.
struct ModifierRow {
  // Points at the recorded flag that switches this row on, so one loop can test the rows.
  bool RecordedModifiers::* flag;
  std::string_view name;
  std::string_view key;
  std::string_view code;
  int vk_code;
};
// The flags do not keep which side was pressed, so a recorded right Shift is played back as the
// left one.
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
  // The "vk_" codes spell the numeric codes in hexadecimal: 160 is "vk_a0" and 91 is "vk_5b". A
  // new entry needs both forms to be recognised by either field.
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

// Each field is tried against the whole table before the next one. A vk_code of 162 gives ctrl
// whatever the key says, while one outside the table, such as 65, still lets the code or key name
// a modifier.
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

// With ctrl and shift set it sends ctrl down, shift down, the tool, shift up, ctrl up. The extra
// calls get their own step ids, such as "replay-7-mod-down-ctrl". If a modifier will not go down,
// the tool is not called and that failure becomes the result.
tools::ToolResult invoke_with_modifiers(const tools::ToolRegistry& registry, const std::string& step_id,
                                        std::string_view tool, json args, const RecordedModifiers& modifiers) {
  std::vector<const ModifierRow*> pressed;
  // Walks only the modifiers that really went down, newest first, so it also serves the early
  // exit.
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
  // Runs whether or not the tool succeeded, since a modifier left down would change the input that
  // follows. The answers of these releases are ignored.
  release();
  return result;
}

StepOutcome from_result(const tools::ToolResult& result) {
  if (result.success) return {"executed", std::nullopt};
  return {"failed", result.error_code};
}

// The third field tells play_pass to end as aborted, not failed.
StepOutcome stopped() { return {"aborted", std::nullopt, true}; }

// The window a mouse tool acts in: the event's selector (after a press, then the press's), else the
// window the event's data names (after a press, then the press's), else a window by handle: the one
// focused last, the event's own, the press's, the request's target, or 0 and 0.
struct WindowSources {
  // Borrowed pointers that are followed without a null check; the optionals behind them may be
  // empty but must outlive the call.
  const std::optional<WindowGuardSpec>* selector = nullptr;
  const std::optional<EventWindowInfo>* info = nullptr;
};
json window_argument(std::initializer_list<WindowSources> sources, const FocusMemory& memory,
                     const std::optional<Target>& target) {
  // The selectors of all sources are tried before any window info, so the press's selector wins
  // over the release's own info.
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

// Plays text, a modifier, a key release or a key press, in that order of testing. The stop is read
// before and after, so a tool call that was cut short is not taken for a failure.
StepOutcome dispatch_key(const DispatchContext& context, PassState& state, const RecordedEvent& event,
                         std::size_t index, const std::string& step_id) {
  const auto& registry = context.environment.registry;
  if (stop_requested(context.environment)) return stopped();
  const RecordedModifiers modifiers = event.modifiers.value_or(RecordedModifiers{});
  // A key press that carries text is typed as text unless alt, ctrl or meta makes it a shortcut;
  // shift alone does not prevent typing. The test reads the event's own modifiers, not those
  // tracked in the state. A typed key is not added to the held keys.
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
      // The last field marks the step as reported, because the record is sent here and play_pass
      // would otherwise send another.
      outcome = {"skipped", "modifier_only_ignored", false, true};
      context.environment.emit(kStepEvent, false, step_id,
                               step_payload(context, index, event, outcome.status, outcome.error_code));
      return outcome;
    }
    const json key_args = key_event_args(event);
    // Nothing is sent for a modifier key itself. Its flag is set on the press and cleared on the
    // release, and invoke_with_modifiers acts on it later.
    if (const auto flag = modifier_flag(event)) {
      state.modifiers.**flag = event.event_type == kKeyDown;
      outcome = {"executed", std::nullopt};
    } else if (event.event_type == kKeyUp) {
      // Searches from the newest key and releases it with the arguments stored at its press, which
      // may name it differently from this event.
      const auto held = std::find_if(state.held.rbegin(), state.held.rend(),
                                     [&](const HeldKey& key) { return held_key_matches(key, event); });
      if (held != state.held.rend()) {
        const json args = key_tool_args(*held);
        // The arguments were copied first because erasing invalidates the iterator. A reverse
        // iterator's base lies one element further on, so next comes before base to erase the
        // match itself. The key leaves the list even if the call fails.
        state.held.erase(std::next(held).base());
        outcome = from_result(tools::invoke(registry, kKeyUpTool, step_id, args));
      } else {
        // A release whose press is not in the list, such as that of a typed key, is still sent as
        // recorded.
        outcome = from_result(tools::invoke(registry, kKeyUpTool, step_id, key_args));
      }
    } else {
      const auto result = invoke_with_modifiers(registry, step_id, kKeyDownTool, key_args, state.modifiers);
      outcome = from_result(result);
      // A held key that repeats sends key_down again but must stay in the list once, so that it
      // gets one release.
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

StepOutcome dispatch_move(const DispatchContext& context, PassState& state, const RecordedEvent& event,
                          const EventTarget& target, const std::string& step_id) {
  // While a press is pending, a move sends nothing and becomes a point of the possible drag.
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
  // Recorded deltas come first. They are tested after narrowing, as the values that would be sent,
  // and a move of 0 and 0 falls back to the coordinates.
  if (delta_x && delta_y && (static_cast<std::int32_t>(*delta_x) != 0 || static_cast<std::int32_t>(*delta_y) != 0)) {
    relative = {static_cast<std::int32_t>(*delta_x), static_cast<std::int32_t>(*delta_y)};
  } else if (event.coords && event.coords->window_x && event.coords->window_y) {
    // Applications that hold the pointer at the window's centre see small moves around it as
    // relative movement, so a point near the centre is replayed as its offset from there.
    std::optional<WindowSize> reference;
    // The size recorded with the event is the best match for its coordinates; the live window and
    // then the rectangle at the recording's start replace it when missing.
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
      // The limit is a fifth of the size on each side of the centre. In a 1000 by 800 window the
      // centre is 500, 400 and the limits are 200 and 160: the point 560, 380 becomes the offset
      // 60, -20, while 750, 400 is 250 away and stays absolute. The exact centre also stays
      // absolute.
      const std::int32_t limit_x = round_point(reference->width * 0.2);
      const std::int32_t limit_y = round_point(reference->height * 0.2);
      // Widened to 64 bits before abs, because the lowest 32-bit value has no positive counterpart
      // in 32 bits.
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
  // A move that cannot be placed is skipped, and the pass goes on.
  if (!point) return {"skipped", std::string(kMissingCoords)};
  return from_result(invoke_with_modifiers(context.environment.registry, step_id, "mouse_move",
                                           {{"window", window}, {"x", point->x}, {"y", point->y}}, state.modifiers));
}

// A release without a stored press, or with a press but no moves between, becomes one click; with
// moves between it becomes one drag. No button is held down between events, so a press whose
// release never comes sends nothing.
StepOutcome dispatch_release(const DispatchContext& context, PassState& state, const RecordedEvent& event,
                             const EventTarget& target, const std::string& step_id) {
  auto& windows = context.environment.windows;
  const auto& start = context.request.window_rect_start;
  // The event stands for a whole click by itself, so only its own point, window and button are
  // used.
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
  // Taken out of the state before anything can return, or later moves would go on being collected
  // for a press that is over.
  const PendingPress pending = std::move(*state.pending);
  state.pending.reset();
  // The press decides the button, the release fills in when it has none, and "left" is the last
  // resort.
  const std::string button = pending.press.button.value_or(event.button.value_or("left"));
  const json window = window_argument({{&target.selector, &target.info}, {&pending.selector, &pending.window}},
                                      context.memory, context.target);
  // Each end is found through its own window, else through the other end's.
  const auto& press_selector = pending.selector ? pending.selector : target.selector;
  const auto& release_selector = target.selector ? target.selector : pending.selector;
  if (pending.moves.empty()) {
    auto point = map_event_point(windows, event, start, target.selector);
    // When the release has no usable point, the click goes where the press was.
    if (!point) point = map_drag_point(windows, pending.press, start, press_selector, pending.window);
    if (!point) return {"skipped", std::string(kMissingCoords)};
    if (stop_requested(context.environment)) return stopped();
    return from_result(invoke_with_modifiers(context.environment.registry, step_id, "click",
                                             {{"window", window}, {"x", point->x}, {"y", point->y}, {"button", button}},
                                             state.modifiers));
  }
  const auto from = map_drag_point(windows, pending.press, start, press_selector, pending.window);
  const auto to = map_drag_point(windows, event, start, release_selector, target.info);
  // A drag needs both ends, while a point between them that cannot be placed is merely left out
  // below.
  if (!from || !to) return {"skipped", std::string(kMissingCoords)};
  json points = json::array();
  ScreenPoint previous = *from;
  // Drops a point equal to the one before it, starting from the drag's origin. From 10,10 with
  // moves at 10,10, 20,10 and 20,10 and the end at 30,10, the points are 20,10 and 30,10.
  const auto keep = [&](const ScreenPoint& point) {
    if (point == previous) return;
    points.push_back({{"x", point.x}, {"y", point.y}});
    previous = point;
  };
  for (const auto& move : pending.moves) {
    // Points on the way are placed through the press's window, where the drag began.
    if (const auto point = map_drag_point(windows, move, start, press_selector, std::nullopt)) keep(*point);
  }
  // The end goes through the same filter, so a last move that already lies there is not doubled.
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

}  // namespace

// Chooses the handler by event type. The handlers that send input go through the registry, and
// their outcome tells play_pass whether to report, go on or end.
StepOutcome dispatch_event(const DispatchContext& context, PassState& state, const RecordedEvent& event,
                           const EventTarget& target, std::size_t index, const std::string& step_id) {
  const auto& type = event.event_type;
  if (type == kKeyDown || type == kKeyUp || type == kTextInput) return dispatch_key(context, state, event, index, step_id);
  if (type == kMouseDown) {
    // A second press before a release replaces the first one together with its moves.
    state.pending = PendingPress{event, target.selector, target.info, {}};
    return {"buffered", std::nullopt};
  }
  if (type == kMouseMove) return dispatch_move(context, state, event, target, step_id);
  if (type == kMouseClick) return dispatch_release(context, state, event, target, step_id);
  // An unknown event type is skipped without an error code, so it does not end the replay.
  return {"skipped", std::nullopt};
}

// Uses the stored arguments and no step id, as these releases belong to no event. Their results
// are ignored, so one failed release does not keep the others from being tried.
HeldKeyRelease::~HeldKeyRelease() {
  for (auto held = state_.held.rbegin(); held != state_.held.rend(); ++held) {
    tools::invoke(registry_, kKeyUpTool, std::nullopt, key_tool_args(*held));
  }
  state_.held.clear();
}

}  // namespace detail

// Passes the vk_code on as recorded, whatever its JSON type, and null when it is absent. The same
// arguments go to the tool and to resolve_virtual_key, so both judge the same data.
json key_event_args(const RecordedEvent& event) {
  const json* vk = data_member(event, "vk_code");
  return {{"key", text_or_null(event.key)},
          {"code", text_or_null(event.code)},
          {"vk_code", vk != nullptr ? *vk : json(nullptr)}};
}

// Compares resolved keys instead of names, so a press and a release that spell one key differently
// still match. If either side has no virtual key there is no match.
bool held_key_matches(const HeldKey& held, const RecordedEvent& event) {
  const auto named = tools::resolve_virtual_key(key_event_args(event));
  return named && held.vk_code && *named == *held.vk_code;
}

// The vk_code here is the one resolved at the press, so the release is aimed at the key that went
// down.
json key_tool_args(const HeldKey& held) {
  return {{"key", text_or_null(held.key)},
          {"code", text_or_null(held.code)},
          {"vk_code", held.vk_code ? json(*held.vk_code) : json(nullptr)}};
}

}  // namespace velto::recording::replay
