// The `click` tool: presses and releases one mouse button once at a screen point, through the
// click adapter, after checking that the window named by the call's context is in front and that
// the context's point window is the one at the point; the checks and the click hold the input lock
// together.
#pragma once

#include <memory>

#include "click_controller/click_adapter.h"
#include "tools/builtins/foreground_check.h"
#include "tools/tool.h"

namespace velto::tools {

class ClickTool final : public Tool {
 public:
  ClickTool(std::shared_ptr<click_controller::ClickAdapter> adapter,
            std::shared_ptr<window_guard::WindowGuard> guard);

  std::string_view name() const override { return "click"; }
  ToolDefinition definition() const override;
  // {"button", "status": "clicked", "x", "y"}. Refusals, in this order: "MISSING_WINDOW" (no window
  // object), "MISSING_X" / "MISSING_Y" (not an integer in the signed 32-bit range), the foreground
  // check's code for a non-empty context selector, the point check's code ("WINDOW_NOT_FOUND",
  // "NOT_FOREGROUND") for a context point window, then the adapter's error as a code.
  ToolResult execute(const ToolContext& context, nlohmann::json args) const override;

 private:
  std::shared_ptr<click_controller::ClickAdapter> adapter_;
  std::shared_ptr<window_guard::WindowGuard> guard_;
};

// The code of an adapter error: its kind in upper case, a permission refusal as its trimmed text.
std::string click_error_code(const click_controller::ClickError& error);

}  // namespace velto::tools
