// The `mouse_drag` tool: places the cursor on a start point, presses a button, moves through the
// given points to the end point and releases there, with fixed pauses between the steps. The
// whole drag holds the input lock, and a drag that fails part-way, or that the caller's stop cuts
// short, releases the button it pressed.
#pragma once

#include <memory>
#include <vector>

#include "platform/input.h"
#include "tools/builtins/foreground_check.h"
#include "tools/tool.h"

namespace velto::tools {

// The points the cursor passes while the button is down: the accepted points, then the end point
// unless the last accepted point already is the end point.
std::vector<platform::Point> drag_path(const std::vector<platform::Point>& points, platform::Point end);

class MouseDragTool final : public Tool {
 public:
  MouseDragTool(std::shared_ptr<window_guard::WindowGuard> guard,
                std::shared_ptr<platform::Input> input = platform::default_input());

  std::string_view name() const override { return "mouse_drag"; }
  ToolDefinition definition() const override;
  // {"button", "from_x", "from_y", "point_count", "to_x", "to_y", "window": {"hwnd", "pid"}}.
  // Refusals, in this order: "MISSING_WINDOW", "MISSING_FROM_X", "MISSING_FROM_Y", "MISSING_TO_X",
  // "MISSING_TO_Y" (not an integer in the signed 32-bit range), the foreground check's code,
  // "SetCursorPos failed" (at the start point nothing is pressed; on the path the button is released
  // at once), "CANCELLED" when the stop request comes before the end (the button, if pressed, is
  // released where the cursor is).
  ToolResult execute(const ToolContext& context, nlohmann::json args) const override;

 private:
  std::shared_ptr<window_guard::WindowGuard> guard_;
  std::shared_ptr<platform::Input> input_;
};

}  // namespace velto::tools
