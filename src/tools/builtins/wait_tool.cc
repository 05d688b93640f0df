#include "tools/builtins/wait_tool.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "tools/latency.h"
#include "tools/tool_arguments.h"
#include "tools/tool_codes.h"

namespace velto::tools {
namespace {

// Sleeps in pieces no longer than this, so that no deadline arithmetic overflows for the largest
// waits.
constexpr std::uint64_t kLongestPieceMs = 24ULL * 60 * 60 * 1000;

// False when the stop request came first.
bool sleep_for(std::uint64_t ms, const std::stop_token& stop) {
  std::mutex mutex;
  std::condition_variable_any wake;
  while (ms > 0) {
    const std::uint64_t piece = std::min(ms, kLongestPieceMs);
    const auto duration = std::chrono::milliseconds(static_cast<std::int64_t>(piece));
    if (!stop.stop_possible()) {
      std::this_thread::sleep_for(duration);
    } else {
      std::unique_lock lock(mutex);
      wake.wait_for(lock, stop, duration, [] { return false; });
      if (stop.stop_requested()) return false;
    }
    ms -= piece;
  }
  return !stop.stop_requested();
}

}  // namespace

ToolDefinition WaitTool::definition() const {
  nlohmann::json properties = nlohmann::json::object();
  properties["ms"] = argument_schema("number", "等待毫秒数");
  return {"wait", "等待指定毫秒数", object_schema(std::move(properties), {"ms"})};
}

ToolResult WaitTool::execute(const ToolContext& context, nlohmann::json args) const {
  const Stopwatch stopwatch;
  const auto ms = unsigned_argument(args, "ms");
  args = nullptr;
  if (!ms) return ToolResult::failed(std::string(kInvalidArgument), stopwatch.elapsed_ms());
  if (!sleep_for(*ms, context.stop)) return ToolResult::failed(std::string(kCancelled), stopwatch.elapsed_ms());
  nlohmann::json data = nlohmann::json::object();
  data["waited_ms"] = *ms;
  return ToolResult::succeeded(std::move(data), stopwatch.elapsed_ms());
}

}  // namespace velto::tools
