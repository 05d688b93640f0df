/*
 * Turns one attempt's locate result into a click, a wait, a retry or an abort, and carries out the
 * wait. next_action holds the bare rule, and decide_next_action wraps it with a trace record
 * before and after and one step entry. run_decision_wait sleeps in slices so that a stop request
 * can end it early, and backoff_ms computes a delay that grows with the attempt.
 */
#include "runtime/decision.h"

#include <limits>

#include "runtime/runtime_flags.h"
#include "runtime/waits.h"

namespace velto::runtime {

using trace::TraceSeverity;

NextAction next_action(const DecisionInput& in) {
  // With threshold 0.80, confidence 0.70 and retry_count 1 of 3 this waits; at retry_count 3 the
  // same match falls through to the abort. A NaN confidence fails both comparisons and is treated
  // like a missing match.
  if (in.has_locate && in.threshold > in.confidence && in.retry_count < in.max_retry) {
    return NextAction::wait(kLowConfidenceWaitMs);
  }
  if (in.has_locate && in.confidence >= in.threshold) return NextAction::click(in.x, in.y);
  if (in.retry_count < in.max_retry) return NextAction::retry();
  return NextAction::abort("locate_failed");
}

NextAction decide_next_action(Run& run, const DecisionInput& in) {
  run.trace.log_decision(false, {{"confidence", in.has_locate ? float_json(in.confidence) : nlohmann::json(nullptr)},
                                 {"has_locate", in.has_locate},
                                 {"max_retry", in.max_retry},
                                 {"retry_count", in.retry_count},
                                 {"threshold", float_json(in.threshold)}});
  NextAction action = next_action(in);
  nlohmann::json details = nlohmann::json::object();
  switch (action.kind) {
    case NextAction::Kind::Click: details = {{"x", action.x}, {"y", action.y}}; break;
    case NextAction::Kind::Wait: details = {{"ms", action.ms}}; break;
    case NextAction::Kind::RetryLocate: break;
    case NextAction::Kind::Abort: details = {{"reason", action.reason}}; break;
  }
  nlohmann::json payload = {{"action", action_text(action.kind)}, {"details", details}};
  run.trace.log_decision(true, payload);
  append_step(run.steps, "decision.result", "decide_next_action", std::move(payload));
  return action;
}

std::uint64_t backoff_ms(std::uint64_t unit, std::uint32_t attempt_index) {
  if (unit == 0) return 0;
  // Widened before the addition, so the largest attempt index cannot wrap the factor to 0 and
  // break the division below. Unit 200 with attempt_index 2 gives 600.
  const std::uint64_t factor = std::uint64_t{attempt_index} + 1;
  if (unit > std::numeric_limits<std::uint64_t>::max() / factor) return std::numeric_limits<std::uint64_t>::max();
  return unit * factor;
}

WaitEnd run_decision_wait(Run& run, const AttemptContext& attempt) {
  run.trace.log_tool(false, TraceSeverity::Info, {{"args", {{"ms", kLowConfidenceWaitMs}}}, {"tool", "wait"}});
  const auto start = run.env.now();
  for (;;) {
    // Elapsed time is tested before the stop flag, so a stop that arrives during the last slice
    // still ends as Finished.
    if (run.env.now() - start >= std::chrono::milliseconds(kLowConfidenceWaitMs)) break;
    if (stop_requested()) {
      run.trace.tool_result(TraceSeverity::Warn, wait_cancelled_result(kLowConfidenceWaitMs));
      return WaitEnd::Cancelled;
    }
    run.env.sleep(std::chrono::milliseconds(kWaitSliceMs));
  }
  run.trace.tool_result(TraceSeverity::Info, wait_result(kLowConfidenceWaitMs));
  append_step(run.steps, "runtime.step", "execute_action",
              {{"action", "Wait"},
               {"attempt", attempt.attempt},
               {"fallback_stage", attempt.fallback_stage},
               {"ms", kLowConfidenceWaitMs},
               {"retry_count", attempt.retry_count}});
  return WaitEnd::Finished;
}

}  // namespace velto::runtime
