// The `mouse_move` tool: moves the cursor to a screen point (SetCursorPos) or by a relative step
// (one motion record through SendInput), after checking that the named window is in front.
#pragma once

#include <memory>

#include "platform/input.h"
#include "tools/builtins/foreground_check.h"
#include "tools/tool.h"

namespace velto::tools {

// The window schema that mouse_move and mouse_drag share: "window info", members without
// descriptions, no required list.
nlohmann::json window_info_schema();

// The selector whose window must be in front: the context's when it has one, else the one the
// `window` argument names.
std::optional<window_guard::WindowGuardSpec> selector_to_check(const ToolContext& context,
                                                         window_guard::WindowGuardSpec argument_selector);

class MouseMoveTool final : public Tool {
 public:
  MouseMoveTool(std::shared_ptr<window_guard::WindowGuard> guard,
                std::shared_ptr<platform::Input> input = platform::default_input());

  std::string_view name() const override { return "mouse_move"; }
  ToolDefinition definition() const override;
  // Absolute: {"mode": "absolute", "status": "moved", "x", "y"}; relative (relative is exactly
  // true): {"dx", "dy", "mode": "relative", "status": "moved"}. Refusals, in this order:
  // "MISSING_WINDOW", "MISSING_DX" / "MISSING_DY" or "MISSING_X" / "MISSING_Y" (not an integer in
  // the signed 32-bit range), the foreground check's code, "SET_CURSOR_POS_FAILED" or
  // "SEND_INPUT_FAILED_<error>".
  ToolResult execute(const ToolContext& context, nlohmann::json args) const override;

 private:
  std::shared_ptr<window_guard::WindowGuard> guard_;
  std::shared_ptr<platform::Input> input_;
};

}  // namespace velto::tools
