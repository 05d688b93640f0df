// Where the records of one run go: the JSON-lines log through the trace family writers, and, when
// the run has an application handle, the pages as "trace-event" records with the same payload.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "framework/event_emitter.h"
#include "runtime/runtime_task.h"
#include "trace/trace_event.h"
#include "trace/trace_log.h"

namespace velto::runtime {

class RunTrace {
 public:
  // `app` may be null: then only the log is written.
  RunTrace(const RuntimeTask& task, framework::EventEmitter* app);

  framework::EventEmitter* app() const { return app_; }

  // Log only.
  void log_runtime(trace::RuntimeEventKind kind, trace::TraceSeverity severity, const nlohmann::json& payload) const;
  void log_tool(bool is_result, trace::TraceSeverity severity, const nlohmann::json& payload) const;
  void log_decision(bool is_result, const nlohmann::json& payload) const;
  void log_decision_multi(bool is_result, const nlohmann::json& payload) const;

  // Pages only (nothing without a handle).
  void page(std::string_view event, trace::TraceSeverity severity, const nlohmann::json& payload) const;

  // A "runtime.step" at info to the log, then to the pages.
  void runtime_step(const nlohmann::json& payload) const;

  // A "tool.result" at `severity` to the log, then to the pages.
  void tool_result(trace::TraceSeverity severity, const nlohmann::json& payload) const;

 private:
  std::string session_id_;
  std::optional<std::string> step_id_;
  std::uint64_t run_id_;
  framework::EventEmitter* app_;
};

// The page copy of a tool's result: {data, error_code (or null), latency_ms, success, tool}.
nlohmann::json tool_result_payload(std::string_view tool, const nlohmann::json& data,
                                   const std::optional<std::string>& error_code, std::uint64_t latency_ms,
                                   bool success);

// The page record of a call cut short by a stop once the tool returned:
// {data {executed: true}, error_code "ABORTED", latency_ms, success false, tool}.
nlohmann::json aborted_payload(std::string_view tool, std::uint64_t latency_ms);

}  // namespace velto::runtime
