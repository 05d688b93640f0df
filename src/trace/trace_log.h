// The trace log record: every trace step written to the JSON-lines log as one event with the target
// "velto_app::trace" and the message "trace event", and the family writers that name the steps of a
// find-and-click run. A sender that also emits the step (trace_sink.h) logs it first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "trace/trace_event.h"

namespace velto::trace {

inline constexpr std::string_view kTraceLogTarget = "velto_app::trace";

// Writes one trace log record. Fields: event; ts (the log's own UTC stamp ending in "Z"); run_id;
// session_id; severity text; step_id or "null"; payload as compact JSON, a non-object payload wrapped
// as {"value": payload}. The level follows the severity. Cannot fail.
void log_trace_event(const std::string& session_id, std::uint64_t run_id, const std::string& event,
                     TraceSeverity severity, const std::optional<std::string>& step_id, nlohmann::json payload);

// log_trace_event of a payload already written as text (its wire form, so that it is written once
// for both); a payload that is not an object is wrapped as above.
void log_trace_event(const std::string& session_id, std::uint64_t run_id, const std::string& event,
                     TraceSeverity severity, const std::optional<std::string>& step_id, PayloadText payload_object);

// {"value": payload} unless the payload already is an object.
nlohmann::json wrap_payload(nlohmann::json payload);

// "tool.invoke" / "tool.result".
void log_tool_event(const std::string& session_id, std::uint64_t run_id, bool is_result, TraceSeverity severity,
                    const std::optional<std::string>& step_id, nlohmann::json payload);

enum class RuntimeEventKind : std::uint8_t { Invoke = 0, Step = 1, Result = 2 };

// "runtime.invoke" / "runtime.step" / "runtime.result".
void log_runtime_event(const std::string& session_id, std::uint64_t run_id, RuntimeEventKind kind,
                       TraceSeverity severity, const std::optional<std::string>& step_id, nlohmann::json payload);

// "decision.invoke" / "decision.result".
void log_decision_event(const std::string& session_id, std::uint64_t run_id, bool is_result, TraceSeverity severity,
                        const std::optional<std::string>& step_id, nlohmann::json payload);

// "decision.multi.invoke" / "decision.multi.result".
void log_decision_multi_event(const std::string& session_id, std::uint64_t run_id, bool is_result,
                              TraceSeverity severity, const std::optional<std::string>& step_id,
                              nlohmann::json payload);

}  // namespace velto::trace
