// The builtin tool "focus_window": brings the window described by its "window" argument to the front
// through the window guard and answers which window is now in front. The given "hwnd" and "pid"
// serve as the selector's cache, so a still-live window of that process is used without a search.
#pragma once

#include <memory>

#include "tools/tool.h"
#include "window_guard/window_guard.h"

namespace velto::tools {

class FocusWindowTool final : public Tool {
 public:
  explicit FocusWindowTool(std::shared_ptr<const window_guard::WindowGuard> guard);

  std::string_view name() const override;
  ToolDefinition definition() const override;
  // Failures: "INVALID_WINDOW_SPEC" ("window" missing or not an object, or a "pid" beyond the 32-bit
  // range), "MISSING_PID" (no exe, no pid, a hwnd), "WINDOW_MISSING_INFO" (no exe, pid nor hwnd), and
  // the guard's "WINDOW_NOT_FOUND" / "ACTIVATE_FAILED". Success data: {"hwnd", "pid", "status": "focused"}.
  ToolResult execute(const ToolContext& context, nlohmann::json args) const override;

 private:
  std::shared_ptr<const window_guard::WindowGuard> guard_;
};

}  // namespace velto::tools
