/*
 * Looks tools up by name, runs them with their exceptions contained, and records the calls. invoke
 * is the outer path: it traces the arguments, builds a context from the registry, hands both to
 * dispatch, then traces the outcome and returns it. dispatch does the lookup and timing without
 * tracing, and keeps an unknown name apart from a tool that ran and failed. invoke turns that
 * unknown name into an ordinary failed result only after its record is written.
 */
#include "tools/tool_registry.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "framework/exception_text.h"
#include "logger/log_events.h"
#include "tools/latency.h"
#include "trace/trace_log.h"

namespace velto::tools {
namespace {

std::string internal_error(std::string_view detail) {
  std::string code(kToolInternalError);
  code += ": ";
  code += detail;
  return code;
}

// A throwing tool must not take its caller down: a run step, a replay or a command sits above it.
// Whatever was thrown, its text is the cause in the result.
ToolResult execute_contained(const Tool& tool, const ToolContext& context, nlohmann::json args) {
  try {
    // args is moved into the tool's own parameter, so nothing after this call may read it. The 0
    // given on a throw is raised by dispatch to the time measured.
    return tool.execute(context, std::move(args));
  } catch (...) {
    return ToolResult::failed(internal_error(framework::exception_text(std::current_exception())), 0);
  }
}

// What a tool lets the log see of its arguments. Should the tool's own rule fail, the trace gets
// nothing rather than the value it was meant to hide, and the log gets the cause.
nlohmann::json traced_arguments(const ToolMap& tools, std::string_view name, const nlohmann::json& args) {
  const auto found = tools.find(name);
  if (found == tools.end()) {
    return args;
  }
  try {
    // This runs before execute and outside its containment, so it needs its own catch to keep a
    // throw from reaching the caller of invoke.
    return found->second->traced_arguments(args);
  } catch (...) {
    logger::log_error("tool", "traced arguments of " + std::string(name) + " failed: " +
                                  framework::exception_text(std::current_exception()),
                      std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    return nullptr;
  }
}

nlohmann::json invoke_payload(std::string_view name, nlohmann::json args) {
  nlohmann::json payload = nlohmann::json::object();
  payload["args"] = std::move(args);
  payload["tool"] = name;
  return payload;
}

nlohmann::json result_payload(std::string_view name, bool success, const std::optional<std::string>& error_code,
                              nlohmann::json data) {
  nlohmann::json payload = nlohmann::json::object();
  payload["data"] = std::move(data);
  // Both branches are made JSON values so that a missing code is written as null and the key is
  // present in every record.
  payload["error_code"] = error_code ? nlohmann::json(*error_code) : nlohmann::json(nullptr);
  payload["success"] = success;
  payload["tool"] = name;
  return payload;
}

}  // namespace

ToolRegistry::ToolRegistry(std::string session_id, std::uint64_t run_id)
    : session_id_(std::move(session_id)), run_id_(run_id) {}

void ToolRegistry::register_tool(std::unique_ptr<Tool> tool) {
  if (!tool) {
    return;
  }
  // The name is copied while the pointer still owns the tool, and the map's key then depends on no
  // text held by the tool.
  std::string name(tool->name());
  tools_.insert_or_assign(std::move(name), std::move(tool));
}

std::string tool_not_found(std::string_view name) {
  std::string text = "tool '";
  text += name;
  text += "' not found";
  return text;
}

std::expected<ToolResult, std::string> dispatch(const ToolMap& tools, std::string_view name,
                                                const ToolContext& context, nlohmann::json args) {
  const auto found = tools.find(name);
  if (found == tools.end()) {
    return std::unexpected(tool_not_found(name));
  }
  // Started after the lookup, so only the run itself is timed.
  const Stopwatch stopwatch;
  ToolResult result = execute_contained(*found->second, context, std::move(args));
  // A tool that reports 12 ms against 10 measured keeps 12; one that threw, with 0, gets the
  // measured time.
  result.latency_ms = std::max(result.latency_ms, stopwatch.elapsed_ms());
  return result;
}

ToolResult invoke(const ToolRegistry& registry, std::string_view name, const std::optional<std::string>& step_id,
                  nlohmann::json args) {
  // This must come before dispatch, which moves args away. With tracing off, the tool's
  // traced_arguments is not called at all.
  if (registry.trace_enabled()) {
    trace::log_tool_event(registry.session_id(), registry.run_id(), false, trace::TraceSeverity::Info, step_id,
                          invoke_payload(name, traced_arguments(registry.tools(), name, args)));
  }

  std::expected<ToolResult, std::string> dispatched;
  {
    // The context copies the selectors, identifiers and stop token, but passes the captures and
    // decoded templates as bare pointers, so those objects must outlive the call. It is gone
    // before the result is traced.
    const ToolContext context{.window = registry.window(),
                              .session_id = registry.session_id(),
                              .step_id = step_id,
                              .run_id = registry.run_id(),
                              .stop = registry.stop_token(),
                              .point_window = registry.point_window(),
                              .captures = registry.captures(),
                              .decoded_templates = registry.decoded_templates()};
    dispatched = dispatch(registry.tools(), name, context, std::move(args));
  }

  const bool success = dispatched && dispatched->success;
  if (registry.trace_enabled() || !success) {
    // The code and data are copied into the record because the result itself is still to be
    // returned.
    nlohmann::json payload = dispatched ? result_payload(name, success, dispatched->error_code, dispatched->data)
                                        : result_payload(name, false, std::nullopt, nlohmann::json::object());
    trace::log_tool_event(registry.session_id(), registry.run_id(), true,
                          success ? trace::TraceSeverity::Info : trace::TraceSeverity::Warn, step_id,
                          std::move(payload));
  }

  if (!dispatched) {
    return ToolResult::failed(std::move(dispatched.error()), 0);
  }
  return std::move(*dispatched);
}

}  // namespace velto::tools
