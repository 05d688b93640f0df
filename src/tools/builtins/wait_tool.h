// The `wait` tool: blocks the caller for a number of milliseconds. It ends early, with
// "CANCELLED", when the caller's stop request (ToolContext::stop) is made during the wait.
#pragma once

#include "tools/tool.h"

namespace velto::tools {

class WaitTool final : public Tool {
 public:
  std::string_view name() const override { return "wait"; }
  ToolDefinition definition() const override;
  // {"waited_ms": ms} (the requested time; the measured one is latency_ms), or "INVALID_ARGUMENT"
  // when ms is not a non-negative integer, without waiting.
  ToolResult execute(const ToolContext& context, nlohmann::json args) const override;
};

}  // namespace velto::tools
