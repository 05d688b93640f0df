/*
 * Runs one capture_template call on behalf of a page and frames it with two trace records. The
 * page's input is turned into tool arguments, a registry is built for this call alone, and the
 * tool's outcome is both traced and returned.
 */
#include "tools/builtins/capture_template/capture_template_command.h"

#include <atomic>

#include "tools/builtins/build_registry.h"
#include "tools/builtins/capture_template/capture_template_tool.h"
#include "trace/trace_event.h"
#include "trace/trace_sink.h"
#include "trace/uuid_v4.h"

namespace velto::tools::capture_template {
namespace {

constexpr std::string_view kToolName = "capture_template";

std::atomic<std::uint64_t> command_run_counter{1};

void send(framework::EventEmitter& app, std::uint64_t run_id, const std::string& session_id, const char* event,
          nlohmann::json payload, trace::TraceSeverity severity) {
  trace::emit_trace_event(app, trace::TraceEvent(trace::trace_timestamp_now(), run_id, session_id, event, std::nullopt,
                                                 std::move(payload), std::string(trace::severity_text(severity))));
}

}  // namespace

// fetch_add answers the value before the increment, so two commands at once get different ids,
// such as 1 and 2. The count starts over with the process.
std::uint64_t next_command_run_id() { return command_run_counter.fetch_add(1); }

std::expected<nlohmann::json, std::string> capture_template_command(framework::EventEmitter& app,
                                                                    const config::CaptureTemplateInput& input,
                                                                    const RegistryBuilder& build) {
  const std::uint64_t run_id = next_command_run_id();
  // Without a random source the records still need a session; the all-zero UUID says it is none.
  const std::string session_id = trace::random_uuid_v4().value_or("00000000-0000-0000-0000-000000000000");

  nlohmann::json args = {{"rect", {{"x", input.rect.x}, {"y", input.rect.y}, {"w", input.rect.w}, {"h", input.rect.h}}}};
  // Absent options are left out of the object rather than sent as null; the tool and the trace get
  // the same arguments.
  if (input.image_ref) args["image_ref"] = *input.image_ref;
  if (input.name) args["name"] = *input.name;

  // Sent before the registry is built, so the invocation is on record ahead of anything the tool
  // does.
  send(app, run_id, session_id, "tool.invoke", {{"tool", kToolName}, {"args", args}}, trace::TraceSeverity::Info);
  const tools::ToolRegistry registry = build ? build(session_id, run_id) : tools::build_registry(session_id, run_id);
  const tools::ToolResult result = tools::invoke(registry, kToolName, std::nullopt, args);
  // Sent for failures too, as a warning; a result without an error code has null in that field.
  send(app, run_id, session_id, "tool.result",
       {{"tool", kToolName},
        {"success", result.success},
        {"error_code", result.error_code ? nlohmann::json(*result.error_code) : nlohmann::json(nullptr)},
        {"latency_ms", result.latency_ms},
        {"data", result.data}},
       result.success ? trace::TraceSeverity::Info : trace::TraceSeverity::Warn);

  if (result.success) return result.data;
  return std::unexpected(result.error_code.value_or(std::string(kInternalError)));
}

}  // namespace velto::tools::capture_template
