#include "recording/replay_focus.h"

#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

#include "logger/dispatch.h"
#include "recording/replay_wait.h"
#include "tools/tool_registry.h"
#include "window_guard/window_guard.h"

namespace velto::recording::replay::detail {
namespace {

using nlohmann::json;

// The hwnd and pid a focus_window result names, when both are non-zero.
std::optional<std::pair<std::uint64_t, std::uint32_t>> focused_window(const tools::ToolResult& result) {
  if (!result.success) return std::nullopt;
  const auto hwnd = result.data.find("hwnd");
  const auto pid = result.data.find("pid");
  // Only unsigned JSON numbers count; a text or a negative number is treated as no window named.
  if (hwnd == result.data.end() || pid == result.data.end() || !hwnd->is_number_unsigned() ||
      !pid->is_number_unsigned())
    return std::nullopt;
  const auto window = hwnd->get<std::uint64_t>();
  const auto process = pid->get<std::uint64_t>();
  if (window == 0 || process == 0) return std::nullopt;
  return std::pair{window, static_cast<std::uint32_t>(process)};
}

// Builds a text that identifies a window, from the strongest facts available. Handle 4242 with pid
// 77 gives "hwnd:4242:77", the same form FocusMemory::remember writes, and the two must stay alike
// for the comparison to work. The forms do not match each other: "pid:77" differs from
// "hwnd:4242:77".
std::optional<std::string> window_key(const EventWindowInfo& info) {
  if (info.hwnd && info.pid) return "hwnd:" + std::to_string(*info.hwnd) + ":" + std::to_string(*info.pid);
  if (info.pid) return "pid:" + std::to_string(*info.pid);
  if (info.exe || info.class_name || info.title)
    return "exe:" + info.exe.value_or("") + "|class:" + info.class_name.value_or("") +
           "|title:" + info.title.value_or("");
  return std::nullopt;
}

// Whether the event's window needs bringing to the front: not when it is the window focused last and
// it is still in front, nor when nothing can tell which window it is.
bool needs_focus(const DispatchContext& context, const std::optional<std::string>& key,
                 const std::optional<WindowGuardSpec>& selector) {
  const FocusMemory& memory = context.memory;
  // A different key asks for focus at once, and an event without a key leaves the remembered
  // window alone. Equal keys, or no key on either side, fall through to the foreground check,
  // because the user or a program may have changed windows since.
  if (memory.key) {
    if (!key) return false;
    if (*key != *memory.key) return true;
  } else if (key) {
    return true;
  }
  if (!selector) return false;
  auto& windows = context.environment.windows;
  const auto found = window_guard::find_target_window(windows, *selector);
  // A window that is not found also needs focus, which gives it the retries to appear.
  return !found || *found != windows.foreground_window();
}

}  // namespace

tools::ToolResult focus_with_retry(const ReplayEnvironment& environment, const std::string& step_id,
                                   const json& selector) {
  const auto once = [&] { return tools::invoke(environment.registry, "focus_window", step_id, {{"window", selector}}); };
  // Decides when to stop trying. Only "not found" and "would not activate" may pass with time; a
  // success or another error is final, even when the result names no window.
  const auto settled = [](const tools::ToolResult& result) {
    if (focused_window(result)) return true;
    const auto code = result.error_code.value_or("");
    return code != window_guard::error_code(window_guard::WindowGuardError::WindowNotFound) &&
           code != window_guard::error_code(window_guard::WindowGuardError::ActivateFailed);
  };
  auto result = once();
  for (int attempt = 0; attempt < 20 && !settled(result); ++attempt) {
    // Hands back the last result unchanged, so a stopped retry looks like a failed one.
    if (stop_requested(environment)) return result;
    const auto due = after(environment.now(), 100);
    if (wait_until(environment, due, step_id + "-retry-wait-" + std::to_string(attempt))) return result;
    result = once();
  }
  return result;
}

FocusStep focus_for_event(const DispatchContext& context, const RecordedEvent& event, const EventTarget& target,
                          std::size_t index) {
  const auto& info = target.info;
  if (!info) return {};
  std::string exe = info->exe.value_or("");
  std::ranges::transform(exe, exe.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // Events on this executable, in any letter case, are played without a focus change.
  if (exe == "dock") return {};
  const auto key = window_key(*info);
  if (!needs_focus(context, key, target.selector)) return {};
  FocusMemory& memory = context.memory;
  const auto& environment = context.environment;
  if (stop_requested(environment)) return {true};
  const auto selector = event_window_selector(*info);
  if (!selector) return {};
  // A result that names its window is remembered by handle. Otherwise only the key is replaced,
  // and the handle and pid stay those of the earlier window.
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
  // Checked before the warning, so a focus cut short by the stop is not logged as a failure.
  if (stop_requested(environment)) return {true};
  log_event_warning(context, "recording_replay_focus_failed", "recording replay focus failed", index, event,
                    first.error_code);
  // Refuses the very window that has just failed and windows of another process. If the event
  // names handle 10 and pid 7, handle 11 of pid 7 may stand in, but handle 11 of pid 8 may not. An
  // event without a pid accepts either.
  const auto stands_in = [&](std::uint64_t hwnd, std::uint32_t pid) {
    const bool own = info->hwnd == hwnd && info->pid == pid;
    return !own && (!info->pid || *info->pid == pid);
  };
  std::optional<Target> fallback;
  // The request's target is preferred to the window focused last.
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

void log_initial_focus(const std::string& session_id, std::uint64_t run_id, const Target& target,
                       const tools::ToolResult& result) {
  // Tested first to spare the JSON dump when the level is off.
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

}  // namespace velto::recording::replay::detail
