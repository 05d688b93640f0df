/*
 * Turns the runtime's enums, errors and floats into the strings and JSON values that results and
 * traces carry, and trims and checks target references. The status and action switches end in a
 * fallback return, so a value outside the enum still yields a text.
 */
#include "runtime/runtime_task.h"

#include <cmath>

#include "json_record/utf8.h"
#include "trace/trace_event.h"

namespace velto::runtime {

std::string_view mode_text(LocateMode mode) { return mode == LocateMode::Anchor ? "anchor" : "template"; }

std::string display(const RuntimeTaskError& error) {
  using Kind = RuntimeTaskError::Kind;
  std::string_view prefix;
  switch (error.kind) {
    case Kind::WindowGuard: prefix = "Window guard failed: "; break;
    case Kind::ScreenCapture: prefix = "Screen capture failed: "; break;
    case Kind::TemplateNotFound: prefix = "Template not found: "; break;
    case Kind::LocateFailed: prefix = "Locate failed: "; break;
    case Kind::ToolDispatch: prefix = "Tool dispatch failed: "; break;
    case Kind::MaxRetryExceeded: prefix = "Max retry exceeded: "; break;
    case Kind::InvalidInput: prefix = "Invalid input: "; break;
    // Returns at once, because a stop carries no text to put after a prefix.
    case Kind::StoppedByUser: return "Stopped by user";
    case Kind::MultiDecision: prefix = "Multi-decision failed: "; break;
    case Kind::Decision: prefix = "Decision failed: "; break;
  }
  return std::string(prefix) + error.text;
}

std::string error_code(const RuntimeTaskError& error) {
  using Kind = RuntimeTaskError::Kind;
  switch (error.kind) {
    case Kind::WindowGuard: return "WINDOW_GUARD_FAILED";
    case Kind::MaxRetryExceeded: return "MAX_RETRY_EXCEEDED";
    case Kind::StoppedByUser: return "STOPPED_BY_USER";
    case Kind::MultiDecision: return "MULTI_DECISION_FAILED";
    case Kind::Decision: return "DECISION_FAILED";
    // For these kinds the carried text is itself the code: a blank target reference gives the code
    // TARGET_SPEC_MISSING here and "Invalid input: TARGET_SPEC_MISSING" from display().
    default: return error.text;
  }
}

std::string trim_unicode(std::string_view text) { return std::string(json_record::trim_unicode_white_space(text)); }

// Success carries the trimmed copy, so " ok " comes back as "ok"; callers should go on with that
// value, not with the reference they passed.
std::expected<std::string, RuntimeTaskError> target_spec_missing(std::string_view reference) {
  std::string trimmed = trim_unicode(reference);
  if (trimmed.empty()) {
    return std::unexpected(RuntimeTaskError{RuntimeTaskError::Kind::InvalidInput, std::string(kTargetSpecMissing)});
  }
  return trimmed;
}

std::string_view status_text(RunStatus status) {
  switch (status) {
    case RunStatus::Completed: return "Completed";
    case RunStatus::Retried: return "Retried";
    case RunStatus::Aborted: return "Aborted";
    case RunStatus::Failed: return "Failed";
  }
  return "Failed";
}

std::string_view action_text(NextAction::Kind kind) {
  switch (kind) {
    case NextAction::Kind::Click: return "Click";
    case NextAction::Kind::Wait: return "Wait";
    case NextAction::Kind::RetryLocate: return "RetryLocate";
    case NextAction::Kind::Abort: return "Abort";
  }
  return "Abort";
}

void append_step(StepList& steps, std::string event, std::string step, nlohmann::json data) {
  steps.push_back({std::move(event), std::move(step), trace::trace_timestamp_now(), std::move(data)});
}

nlohmann::json double_json(double value) {
  // JSON has no form for NaN or infinity, so null is stored in the value itself and code that
  // inspects the object sees the same as a reader of the written text.
  if (!std::isfinite(value)) return nullptr;
  return value;
}

// Widening is exact and keeps the float's rounding: 0.1f is written as 0.10000000149011612, not
// 0.1.
nlohmann::json float_json(float value) { return double_json(static_cast<double>(value)); }

}  // namespace velto::runtime
