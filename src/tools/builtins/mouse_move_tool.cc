/*
 * Turns one JSON call into a single cursor action. `execute` first reads the arguments into plain
 * values, then asks the guard about the chosen window, and calls the input interface last, so a
 * call refused earlier sends nothing. The `relative` flag picks both the pair of keys that is read
 * and the input call that is made.
 */
#include "tools/builtins/mouse_move_tool.h"

#include <span>

#include "tools/builtins/key_sequence.h"
#include "tools/builtins/pointer_arguments.h"
#include "tools/latency.h"
#include "tools/tool_arguments.h"
#include "tools/tool_codes.h"

namespace velto::tools {

nlohmann::json window_info_schema() {
  nlohmann::json members = nlohmann::json::object();
  members["class"] = argument_schema("string");
  members["exe"] = argument_schema("string");
  members["hwnd"] = argument_schema("number");
  members["pid"] = argument_schema("number");
  members["title"] = argument_schema("string");
  nlohmann::json window = object_schema(std::move(members));
  window["description"] = "window info";
  return window;
}

std::optional<window_guard::WindowGuardSpec> selector_to_check(const ToolContext& context,
                                                         window_guard::WindowGuardSpec argument_selector) {
  if (context.window) return context.window;
  return argument_selector;
}

MouseMoveTool::MouseMoveTool(std::shared_ptr<window_guard::WindowGuard> guard,
                             std::shared_ptr<platform::Input> input)
    : guard_(std::move(guard)), input_(std::move(input)) {}

// Only `window` is listed as required: which pair of numbers a call needs depends on `relative`,
// so `execute` checks the pair itself.
ToolDefinition MouseMoveTool::definition() const {
  nlohmann::json properties = nlohmann::json::object();
  properties["dx"] = argument_schema("number", "relative delta x");
  properties["dy"] = argument_schema("number", "relative delta y");
  properties["relative"] = argument_schema("boolean", "whether to use relative movement");
  properties["window"] = window_info_schema();
  properties["x"] = argument_schema("number", "absolute screen x");
  properties["y"] = argument_schema("number", "absolute screen y");
  return {"mouse_move", "move mouse cursor to an absolute screen position",
          object_schema(std::move(properties), {"window"})};
}

ToolResult MouseMoveTool::execute(const ToolContext& context, nlohmann::json args) const {
  const Stopwatch stopwatch;
  const auto fail = [&](std::string_view code) { return ToolResult::failed(std::string(code), stopwatch.elapsed_ms()); };
  const nlohmann::json* window = object_argument(args, "window");
  if (window == nullptr) return fail(kMissingWindow);
  window_guard::WindowGuardSpec argument_selector = window_argument_selector(*window);
  // Comparing with true keeps an explicit false in absolute mode, the same as leaving the flag
  // out.
  const bool relative = bool_argument(args, "relative") == true;
  // Only the chosen mode's keys are read, with no fallback to the other pair: {"relative": true,
  // "x": 5, "y": 5} with a window fails with "MISSING_DX".
  const auto first = coordinate_argument(args, relative ? "dx" : "x");
  if (!first) return fail(relative ? "MISSING_DX" : kMissingX);
  const auto second = coordinate_argument(args, relative ? "dy" : "y");
  if (!second) return fail(relative ? "MISSING_DY" : kMissingY);
  // `window` points into the arguments and must not be used after this line. The remaining steps
  // need only `argument_selector`, `first` and `second`.
  args = nullptr;

  // Stays directly before the input calls: the longer the gap after the check, the likelier it is
  // that another window has come to the front.
  if (auto refusal = foreground_refusal(*guard_, selector_to_check(context, std::move(argument_selector)))) {
    return fail(*refusal);
  }
  nlohmann::json data = nlohmann::json::object();
  if (relative) {
    // The move flag without an absolute flag makes dx and dy a step from the current position. The
    // answer repeats the requested step; Windows may scale relative motion by the pointer speed
    // and acceleration settings, so the cursor can travel a different distance.
    const platform::InputRecord step = platform::MouseInput{.dx = *first, .dy = *second, .flags = platform::kMouseEventMove};
    if (input_->send_input(std::span(&step, 1)) != 1) return fail(send_input_failed(input_->last_error()));
    data["dx"] = *first;
    data["dy"] = *second;
    data["mode"] = "relative";
  } else {
    if (!input_->set_cursor_pos({*first, *second})) return fail("SET_CURSOR_POS_FAILED");
    data["mode"] = "absolute";
    data["x"] = *first;
    data["y"] = *second;
  }
  const std::uint64_t latency = stopwatch.elapsed_ms();
  data["status"] = "moved";
  return ToolResult::succeeded(std::move(data), latency);
}

}  // namespace velto::tools
