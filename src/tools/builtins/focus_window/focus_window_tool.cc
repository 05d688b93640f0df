/*
 * Turns the "window" argument into a selector and hands it to the window guard, which does the
 * search and the activation. The selector must carry an executable name or a process id before the
 * guard is asked; a handle, class or title alone is refused here. The call's context is not used,
 * so the target comes from the arguments alone.
 */
#include "tools/builtins/focus_window/focus_window_tool.h"

#include <limits>

#include "tools/latency.h"
#include "tools/tool_arguments.h"

namespace velto::tools {
namespace {

constexpr std::string_view kName = "focus_window";
constexpr std::string_view kInvalidWindowSpec = "INVALID_WINDOW_SPEC";

std::optional<std::string> optional_string(const nlohmann::json& object, std::string_view key) {
  const std::string* text = string_argument(object, key);
  return text != nullptr ? std::optional<std::string>(*text) : std::nullopt;
}

}  // namespace

FocusWindowTool::FocusWindowTool(std::shared_ptr<const window_guard::WindowGuard> guard) : guard_(std::move(guard)) {}

std::string_view FocusWindowTool::name() const { return kName; }

ToolDefinition FocusWindowTool::definition() const {
  nlohmann::json window = argument_schema("object", "window info");
  window["properties"] = {
      {"hwnd", argument_schema("number")}, {"pid", argument_schema("number")},
      {"exe", argument_schema("string")},  {"class", argument_schema("string")},
      {"title", argument_schema("string")},
  };
  return {std::string(kName), "focus target window", object_schema({{"window", window}}, {"window"})};
}

ToolResult FocusWindowTool::execute(const ToolContext&, nlohmann::json args) const {
  Stopwatch timer;
  const nlohmann::json* window = object_argument(args, "window");
  if (window == nullptr) return ToolResult::failed(std::string(kInvalidWindowSpec), timer.elapsed_ms());
  window_guard::WindowGuardSpec selector;
  // A missing handle leaves the field empty, which later decides between the two
  // missing-information codes.
  selector.hwnd = unsigned_argument(*window, "hwnd");
  auto pid = unsigned_argument(*window, "pid");
  // A process id beyond 32 bits names no process; cutting it to its low bits would name another one.
  if (pid && *pid > std::numeric_limits<std::uint32_t>::max()) {
    return ToolResult::failed(std::string(kInvalidWindowSpec), timer.elapsed_ms());
  }
  if (pid) selector.pid = static_cast<std::uint32_t>(*pid);
  // A missing exe and an empty one become the same empty string, while class and title stay
  // optional so that absent and empty remain distinct for the guard.
  selector.exe = optional_string(*window, "exe").value_or("");
  selector.class_name = optional_string(*window, "class");
  selector.title = optional_string(*window, "title");
  // With {"hwnd": 5} the answer is MISSING_PID; with {"title": "x"} it is WINDOW_MISSING_INFO. A
  // pid of 0 counts as given, since presence is tested.
  if (selector.exe.empty() && !selector.pid) {
    return ToolResult::failed(selector.hwnd ? "MISSING_PID" : "WINDOW_MISSING_INFO", timer.elapsed_ms());
  }
  selector.cache_hwnd = selector.hwnd;
  selector.cache_pid = selector.pid;
  auto focused = guard_->ensure_foreground(selector);
  std::uint64_t latency = timer.elapsed_ms();
  if (!focused) return ToolResult::failed(std::string(window_guard::error_code(focused.error())), latency);
  // The handle and process id are those the guard reports, not an echo of the arguments.
  return ToolResult::succeeded({{"hwnd", focused->hwnd}, {"pid", focused->pid}, {"status", "focused"}}, latency);
}

}  // namespace velto::tools
