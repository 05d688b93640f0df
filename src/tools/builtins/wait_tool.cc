/*
 * Reads one number, hands it to `pause_for` along with the caller's stop token, and turns the
 * outcome into a result.
 */
#include "tools/builtins/wait_tool.h"

#include "tools/builtins/pause.h"
#include "tools/latency.h"
#include "tools/tool_arguments.h"
#include "tools/tool_codes.h"

namespace velto::tools {

ToolDefinition WaitTool::definition() const {
  nlohmann::json properties = nlohmann::json::object();
  properties["ms"] = argument_schema("number", "等待毫秒数");
  return {"wait", "等待指定毫秒数", object_schema(std::move(properties), {"ms"})};
}

ToolResult WaitTool::execute(const ToolContext& context, nlohmann::json args) const {
  const Stopwatch stopwatch;
  const auto ms = unsigned_argument(args, "ms");
  // `ms` is already a separate value, so the JSON need not be kept for the length of the wait.
  args = nullptr;
  if (!ms) return ToolResult::failed(std::string(kInvalidArgument), stopwatch.elapsed_ms());
  // With 0 milliseconds this returns at once, yet still reports a cancellation if the stop was
  // already requested.
  if (!pause_for(*ms, context.stop)) return ToolResult::failed(std::string(kCancelled), stopwatch.elapsed_ms());
  nlohmann::json data = nlohmann::json::object();
  data["waited_ms"] = *ms;
  return ToolResult::succeeded(std::move(data), stopwatch.elapsed_ms());
}

}  // namespace velto::tools
