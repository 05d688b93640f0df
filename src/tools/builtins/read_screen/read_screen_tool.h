// The builtin tool "read_screen": captures the window of the tool context to a PNG file ("window"
// mode), or what the screen shows where that window is ("desktop", "fullscreen"), optionally cut to a
// window-relative region, and answers the file and the geometry. It never looks a window up: the
// context's selector gives the handle. Captures are reused through the registry's ReadScreenCache,
// and kept in the context's look when it names one (screen::LookCaptures).
#pragma once

#include <memory>

#include "tools/builtins/read_screen/read_screen_cache.h"
#include "tools/tool.h"

namespace velto::tools {

class ReadScreenTool final : public Tool {
 public:
  explicit ReadScreenTool(std::shared_ptr<ReadScreenCache> cache);

  std::string_view name() const override;
  ToolDefinition definition() const override;
  // Failures: "MISSING_WINDOW_CONTEXT", "REGION_OOB", and the capture's own texts unchanged.
  ToolResult execute(const ToolContext& context, nlohmann::json args) const override;

 private:
  std::shared_ptr<ReadScreenCache> cache_;
};

}  // namespace velto::tools
