/*
 * Runs one click call: the JSON arguments are checked first, then the input lock is taken, the
 * window guard is asked about the windows of the context, and last the adapter is told to click.
 * The window that gets checked comes from the context; the "window" argument is merely required to
 * be an object. A refusal before the adapter call ends the run with a code and the time spent, and
 * nothing has been pressed by then.
 */
#include "tools/builtins/click_tool.h"

#include "platform/input_lock.h"
#include "tools/builtins/pointer_arguments.h"
#include "tools/latency.h"
#include "tools/tool_arguments.h"
#include "tools/tool_codes.h"

namespace velto::tools {
namespace {

using Kind = click_controller::ClickError::Kind;

nlohmann::json described(std::string_view type, std::string_view description) {
  return argument_schema(type, description);
}

// Cuts ASCII blanks from both ends: for " denied\n" the first kept index is 1 and the last is 6,
// so 6 characters remain. The result is a view into the argument and must not outlive it.
std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kBlank = " \t\n\v\f\r";
  const auto first = text.find_first_not_of(kBlank);
  // Text of blanks alone has to stop here, because substr throws when its start is npos.
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

}  // namespace

std::string click_error_code(const click_controller::ClickError& error) {
  switch (error.kind) {
    case Kind::InvalidParams: return "INVALID_PARAMS";
    case Kind::PermissionDenied: {
      const std::string_view text = trimmed(error.text);
      // The trimmed view points into the error, so a string is copied out; a blank text falls back
      // to the fixed code rather than giving an empty one.
      return text.empty() ? "PERMISSION_DENIED" : std::string(text);
    }
    case Kind::PlatformError: return "PLATFORM_ERROR";
    case Kind::UnsupportedPlatform: return "UNSUPPORTED_PLATFORM";
    case Kind::AlreadyStopped: return "ALREADY_STOPPED";
    case Kind::ThreadJoinFailed: return "THREAD_JOIN_FAILED";
  }
  // Reached by a kind that no case names.
  return "PLATFORM_ERROR";
}

ClickTool::ClickTool(std::shared_ptr<click_controller::ClickAdapter> adapter,
                     std::shared_ptr<window_guard::WindowGuard> guard)
    : adapter_(std::move(adapter)), guard_(std::move(guard)) {}

ToolDefinition ClickTool::definition() const {
  nlohmann::json button = described("string", "鼠标按钮");
  button["default"] = "left";
  button["enum"] = {"left", "right", "middle"};

  nlohmann::json window_properties = nlohmann::json::object();
  window_properties["class"] = described("string", "窗口类名");
  window_properties["exe"] = described("string", "进程可执行名");
  window_properties["hwnd"] = described("number", "窗口句柄");
  window_properties["pid"] = described("number", "进程ID");
  window_properties["title"] = described("string", "窗口标题");
  nlohmann::json window = object_schema(std::move(window_properties), {});
  window["description"] = "窗口信息";

  nlohmann::json properties = nlohmann::json::object();
  properties["button"] = std::move(button);
  properties["window"] = std::move(window);
  properties["x"] = described("number", "窗口相对X坐标");
  properties["y"] = described("number", "窗口相对Y坐标");
  return {"click", "执行窗口相对坐标点击", object_schema(std::move(properties), {"window", "x", "y"})};
}

ToolResult ClickTool::execute(const ToolContext& context, nlohmann::json args) const {
  const Stopwatch stopwatch;
  const auto fail = [&](std::string_view code) { return ToolResult::failed(std::string(code), stopwatch.elapsed_ms()); };
  if (object_argument(args, "window") == nullptr) return fail(kMissingWindow);
  const auto x = coordinate_argument(args, "x");
  // This tests presence, not value, so a coordinate of 0 is accepted.
  if (!x) return fail(kMissingX);
  const auto y = coordinate_argument(args, "y");
  if (!y) return fail(kMissingY);
  const MouseButton button = mouse_button_from_name(string_argument(args, "button"));
  // The button name was read through a pointer into args, so it had to be turned into a
  // MouseButton before this line.
  args = nullptr;

  // The checks and the click are one step: no other input of ours moves a window or the pointer
  // between the look at the window and the press.
  const auto input = platform::hold_input();
  if (auto refusal = foreground_refusal(*guard_, context.window)) return fail(*refusal);
  if (context.point_window) {
    if (auto under = guard_->is_under_point(*context.point_window, platform::Point{*x, *y}); !under) {
      return fail(window_guard::error_code(under.error()));
    }
  }
  if (auto clicked = adapter_->click(*x, *y, button); !clicked) return fail(click_error_code(clicked.error()));
  // Taken before the answer is built, so the latency covers the checks, any wait for the input
  // lock and the click itself.
  const std::uint64_t latency = stopwatch.elapsed_ms();
  nlohmann::json data = nlohmann::json::object();
  data["button"] = click_controller::mouse_button_display_name(button);
  data["status"] = "clicked";
  data["x"] = *x;
  data["y"] = *y;
  return ToolResult::succeeded(std::move(data), latency);
}

}  // namespace velto::tools
