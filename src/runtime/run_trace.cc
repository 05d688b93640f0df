/*
 * Adds a run's session, run and step ids to each record and passes it on to the trace writers, the
 * pages, or both. The log methods write to the log and page() to the application handle;
 * runtime_step() and tool_result() call one of each, log first, with the same payload. The two
 * free functions build the payload of tool records and hold no state.
 */
#include "runtime/run_trace.h"

#include "trace/trace_sink.h"

namespace velto::runtime {

using trace::TraceSeverity;

// The ids are copied, so records do not depend on the task staying alive; the handle is borrowed
// and must outlive this object.
RunTrace::RunTrace(const RuntimeTask& task, framework::EventEmitter* app)
    : session_id_(task.session_id), step_id_(task.step_id), run_id_(task.run_id), app_(app) {}

void RunTrace::log_runtime(trace::RuntimeEventKind kind, TraceSeverity severity, const nlohmann::json& payload) const {
  trace::log_runtime_event(session_id_, run_id_, kind, severity, step_id_, payload);
}

void RunTrace::log_tool(bool is_result, TraceSeverity severity, const nlohmann::json& payload) const {
  trace::log_tool_event(session_id_, run_id_, is_result, severity, step_id_, payload);
}

void RunTrace::log_decision(bool is_result, const nlohmann::json& payload) const {
  trace::log_decision_event(session_id_, run_id_, is_result, TraceSeverity::Info, step_id_, payload);
}

void RunTrace::log_decision_multi(bool is_result, const nlohmann::json& payload) const {
  trace::log_decision_multi_event(session_id_, run_id_, is_result, TraceSeverity::Info, step_id_, payload);
}

void RunTrace::page(std::string_view event, TraceSeverity severity, const nlohmann::json& payload) const {
  // Returning before the record is built lets callers report to the pages without testing for a
  // handle themselves.
  if (app_ == nullptr) return;
  trace::TraceEvent record(trace::trace_timestamp_now(), run_id_, session_id_, std::string(event), step_id_, payload,
                           std::string(trace::severity_text(severity)));
  trace::emit_trace_event(*app_, record);
}

void RunTrace::runtime_step(const nlohmann::json& payload) const {
  log_runtime(trace::RuntimeEventKind::Step, TraceSeverity::Info, payload);
  page("runtime.step", TraceSeverity::Info, payload);
}

void RunTrace::tool_result(TraceSeverity severity, const nlohmann::json& payload) const {
  log_tool(true, severity, payload);
  page("tool.result", severity, payload);
}

nlohmann::json tool_result_payload(std::string_view tool, const nlohmann::json& data,
                                   const std::optional<std::string>& error_code, std::uint64_t latency_ms,
                                   bool success) {
  // A missing code is written as null, so the key is there for calls without an error too.
  return {{"data", data},
          {"error_code", error_code ? nlohmann::json(*error_code) : nlohmann::json(nullptr)},
          {"latency_ms", latency_ms},
          {"success", success},
          {"tool", tool}};
}

nlohmann::json aborted_payload(std::string_view tool, std::uint64_t latency_ms) {
  return tool_result_payload(tool, {{"executed", true}}, std::string("ABORTED"), latency_ms, false);
}

}  // namespace velto::runtime
