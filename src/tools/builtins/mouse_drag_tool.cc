/*
 * Performs a drag in two phases. First the arguments are read and the foreground window is
 * checked, and a refusal there sends no input at all. Then, under the input lock, the cursor is
 * placed, the button pressed, the path walked and the button released. Once the button is down,
 * each return from the drag goes through a release.
 */
#include "tools/builtins/mouse_drag_tool.h"

#include "click_controller/click_adapter.h"
#include "platform/input_lock.h"
#include "tools/builtins/mouse_move_tool.h"
#include "tools/builtins/pause.h"
#include "tools/builtins/pointer_arguments.h"
#include "tools/latency.h"
#include "tools/tool_arguments.h"
#include "tools/tool_codes.h"

namespace velto::tools {
namespace {

// Receivers see a press, a path and a release as a drag only when each step has time to arrive.
constexpr std::uint64_t kAfterStartMs = 30;
// The pauses add up per drag: with no points in between they take 30 + 20 + 20 = 70 ms, and with
// three points before a different end point 30 + 20 + 3 * 8 + 20 = 94 ms.
constexpr std::uint64_t kAfterPressMs = 20;
constexpr std::uint64_t kBetweenPointsMs = 8;
constexpr std::uint64_t kAfterLastPointMs = 20;

// This sentence itself is what the caller receives as the error code, so changing its wording
// changes the tool's answers.
constexpr std::string_view kSetCursorPosFailed = "SetCursorPos failed";

nlohmann::json optional_number(const std::optional<std::uint64_t>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace

// The result holds at least the end point, so the walk always makes a step. Points (5,5), (9,9)
// with end (9,9) stay two, and with end (10,10) they become three. Only the last point is
// compared; repeats earlier in the list are kept.
std::vector<platform::Point> drag_path(const std::vector<platform::Point>& points, platform::Point end) {
  std::vector<platform::Point> path = points;
  if (path.empty() || path.back() != end) path.push_back(end);
  return path;
}

MouseDragTool::MouseDragTool(std::shared_ptr<window_guard::WindowGuard> guard,
                             std::shared_ptr<platform::Input> input)
    : guard_(std::move(guard)), input_(std::move(input)) {}

ToolDefinition MouseDragTool::definition() const {
  nlohmann::json button = argument_schema("string");
  button["default"] = "left";
  button["enum"] = {"left", "right", "middle"};

  nlohmann::json point_members = nlohmann::json::object();
  point_members["x"] = argument_schema("number");
  point_members["y"] = argument_schema("number");
  nlohmann::json points = argument_schema("array");
  points["items"] = object_schema(std::move(point_members), {"x", "y"});

  nlohmann::json properties = nlohmann::json::object();
  properties["button"] = std::move(button);
  properties["from_x"] = argument_schema("number");
  properties["from_y"] = argument_schema("number");
  properties["points"] = std::move(points);
  properties["to_x"] = argument_schema("number");
  properties["to_y"] = argument_schema("number");
  properties["window"] = window_info_schema();
  return {"mouse_drag", "drag mouse from one point to another",
          object_schema(std::move(properties), {"window", "from_x", "from_y", "to_x", "to_y"})};
}

ToolResult MouseDragTool::execute(const ToolContext& context, nlohmann::json args) const {
  const Stopwatch stopwatch;
  // Reads the stopwatch when it is called, so a refusal reports the time spent up to that point.
  const auto fail = [&](std::string_view code) { return ToolResult::failed(std::string(code), stopwatch.elapsed_ms()); };
  const nlohmann::json* window = object_argument(args, "window");
  if (window == nullptr) return fail(kMissingWindow);
  // The selector is taken out of the arguments now, because they are dropped before the window is
  // checked.
  window_guard::WindowGuardSpec argument_selector = window_argument_selector(*window);
  const auto from_x = coordinate_argument(args, "from_x");
  if (!from_x) return fail("MISSING_FROM_X");
  const auto from_y = coordinate_argument(args, "from_y");
  if (!from_y) return fail("MISSING_FROM_Y");
  const auto to_x = coordinate_argument(args, "to_x");
  if (!to_x) return fail("MISSING_TO_X");
  const auto to_y = coordinate_argument(args, "to_y");
  if (!to_y) return fail("MISSING_TO_Y");
  std::vector<platform::Point> points;
  if (const nlohmann::json* list = find_argument(args, "points"); list != nullptr && list->is_array()) {
    for (const nlohmann::json& element : *list) {
      // An element that is not a valid point is skipped without an error and the drag goes on
      // through the others: of five elements with one malformed, four are used.
      if (auto point = parse_point(element)) points.push_back(*point);
    }
  }
  const MouseButton button = mouse_button_from_name(string_argument(args, "button"));
  // Drops the argument tree, whose point list can be long. `window` points into it and must not be
  // used from here on; whatever is needed later has been copied out above.
  args = nullptr;

  // Must be filled before the selector is moved into the check below. It reports the window the
  // caller named, even if selector_to_check settles on another one.
  nlohmann::json window_report = nlohmann::json::object();
  window_report["hwnd"] = optional_number(argument_selector.hwnd);
  window_report["pid"] = argument_selector.pid ? nlohmann::json(*argument_selector.pid) : nlohmann::json(nullptr);
  // The check's own text is passed on as the error code. At this point neither the lock is held
  // nor any input sent.
  if (auto refusal = foreground_refusal(*guard_, selector_to_check(context, std::move(argument_selector)))) {
    return fail(*refusal);
  }

  {
    // Held until the closing brace of this block, so other users of the lock cannot mix their
    // input into the drag, and the report below is built without it.
    auto hold = platform::hold_input();
    // The caller's stop is looked at before the press and at every step with the button down: a
    // drag cut short releases the button where the cursor is, so nothing is left held.
    if (context.stop.stop_requested()) return fail(kCancelled);
    if (!input_->set_cursor_pos({*from_x, *from_y})) return fail(kSetCursorPosFailed);
    if (!pause_for(kAfterStartMs, context.stop)) return fail(kCancelled);
    // The zero coordinates carry no movement: the button acts where the cursor is, which is why
    // the cursor has to be on the start point first.
    input_->mouse_event(click_controller::press_flag(button), 0, 0, 0, 0);
    // Defined only after the press, so the earlier exits use plain `fail` and never send a release
    // without a press.
    const auto release_and_fail = [&](std::string_view code) {
      input_->mouse_event(click_controller::release_flag(button), 0, 0, 0, 0);
      return fail(code);
    };
    if (!pause_for(kAfterPressMs, context.stop)) return release_and_fail(kCancelled);
    const auto path = drag_path(points, {*to_x, *to_y});
    for (std::size_t i = 0; i < path.size(); ++i) {
      if (!input_->set_cursor_pos(path[i])) return release_and_fail(kSetCursorPosFailed);
      // The last point gets the longer pause, so that receivers see the end position before the
      // release. With a path of three points the pauses are 8, 8 and 20 ms.
      if (!pause_for(i + 1 == path.size() ? kAfterLastPointMs : kBetweenPointsMs, context.stop)) {
        return release_and_fail(kCancelled);
      }
    }
    // The regular release, still under the lock, so that no other holder can start while the
    // button is down.
    input_->mouse_event(click_controller::release_flag(button), 0, 0, 0, 0);
  }

  // Includes the wait for the input lock and all the pauses, since the stopwatch started with the
  // call.
  const std::uint64_t latency = stopwatch.elapsed_ms();
  nlohmann::json data = nlohmann::json::object();
  data["button"] = click_controller::mouse_button_display_name(button);
  data["from_x"] = *from_x;
  data["from_y"] = *from_y;
  // Counts the accepted points without the end point that drag_path may add: one point (5,5) with
  // end (9,9) reports 1, although the cursor visits two positions after the press.
  data["point_count"] = points.size();
  data["to_x"] = *to_x;
  data["to_y"] = *to_y;
  data["window"] = std::move(window_report);
  return ToolResult::succeeded(std::move(data), latency);
}

}  // namespace velto::tools
