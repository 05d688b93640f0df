/*
 * Turns a finished run into its result record and sends the same payload to the log and then to
 * the pages. The payload is built from the outcome and the few values kept beside it, and absent
 * texts become JSON null so that their keys are present in each record.
 */
#include "runtime/run_outcome.h"

namespace velto::runtime {

nlohmann::json runtime_result_payload(const RunOutcome& outcome, const ResultReport& report) {
  std::optional<std::string> stop_reason;
  if ((outcome.status == RunStatus::Aborted || outcome.status == RunStatus::Failed) &&
      outcome.final_action.kind == NextAction::Kind::Abort) {
    stop_reason = outcome.final_action.reason;
  }
  std::optional<std::string> locate_error_code;
  // The last error is preferred over the reason to stop: a run out of retries whose last search
  // found nothing reports the search's text here and max_retry_exceeded as stop_reason. An aborted
  // run leaves this null.
  if (outcome.status == RunStatus::Failed) locate_error_code = report.last_error ? report.last_error : stop_reason;
  auto text_or_null = [](const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
  };
  nlohmann::json payload = {{"attempts", outcome.attempts},
                            {"attempts_total", outcome.attempts},
                            {"fallback_stage", report.fallback_stage},
                            {"fallback_stage_final", report.fallback_stage},
                            {"final_action", action_text(outcome.final_action.kind)},
                            {"last_error", text_or_null(report.last_error)},
                            {"latency_ms", outcome.latency_ms},
                            {"locate_error_code", text_or_null(locate_error_code)},
                            {"retry_count", report.retry_count},
                            {"status", status_text(outcome.status)},
                            {"stop_reason", text_or_null(stop_reason)}};
  // Without a candidate the key is left out instead of being null; confidence and score carry the
  // same number.
  if (report.candidate) {
    const auto& c = *report.candidate;
    payload["chosen_candidate"] = {{"confidence", float_json(c.confidence)},
                                   {"rank", c.rank},
                                   {"score", float_json(c.confidence)},
                                   {"x", c.x},
                                   {"y", c.y}};
  }
  return payload;
}

void emit_runtime_result(const Run& run, const RunOutcome& outcome, const ResultReport& report) {
  nlohmann::json payload = runtime_result_payload(outcome, report);
  run.trace.log_runtime(trace::RuntimeEventKind::Result, trace::TraceSeverity::Info, payload);
  run.trace.page("runtime.result", trace::TraceSeverity::Info, payload);
}

}  // namespace velto::runtime
