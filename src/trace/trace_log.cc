/*
 * Writes trace steps to the log, either at once or as a closure passed to `hold` while
 * `holding_records` is true. The family writers choose an event name and pass the rest to
 * `log_trace_event`, which stamps the time. From there `write_record` takes JSON values and
 * `write_text_record` takes ready-made text; both check the level, make the payload an object and
 * meet in `write_fields`, which fixes the field names and their order.
 */
#include "trace/trace_log.h"

#include "logger/dispatch.h"
#include "logger/field.h"
#include "logger/timestamp.h"
#include "trace/held_records.h"

namespace velto::trace {
namespace {

// Stands in for the time when the log's formatter yields no value, so the record is still written
// with a well-formed stamp.
constexpr std::string_view kEpochStamp = "1970-01-01T00:00:00Z";

std::string runtime_event_name(RuntimeEventKind kind) {
  switch (kind) {
    case RuntimeEventKind::Invoke: return "runtime.invoke";
    case RuntimeEventKind::Step: return "runtime.step";
    case RuntimeEventKind::Result: return "runtime.result";
  }
  // Reached when a cast has produced a value outside the three enumerators; such a kind counts as
  // a result.
  return "runtime.result";
}

}  // namespace

// Null, arrays and plain values are all wrapped: null becomes {"value": null}. An object is
// returned as it came, even if it has no "value" key.
nlohmann::json wrap_payload(nlohmann::json payload) {
  if (payload.is_object()) {
    return payload;
  }
  return nlohmann::json{{"value", std::move(payload)}};
}

namespace {

void write_fields(const std::string& ts, const std::string& session_id, std::uint64_t run_id, const std::string& event,
                  TraceSeverity severity, const std::optional<std::string>& step_id, logger::FieldValue payload) {
  using logger::Shown;
  using logger::Text;
  // An absent step is logged as the text "null", whereas `TraceEvent::to_wire` writes a bare JSON
  // null.
  const std::string_view step = step_id ? std::string_view(*step_id) : "null";
  const logger::Field fields[] = {
      {"message", Shown{"trace event"}},
      {"event", Text{event}},
      {"ts", Text{ts}},
      {"run_id", run_id},
      {"session_id", Text{session_id}},
      {"severity", Text{severity_text(severity)}},
      {"step_id", Text{step}},
      {"payload", payload},
  };
  logger::log(severity_level(severity), kTraceLogTarget, fields);
}

void write_record(const std::string& ts, const std::string& session_id, std::uint64_t run_id, const std::string& event,
                  TraceSeverity severity, const std::optional<std::string>& step_id, nlohmann::json payload) {
  // Tested before wrapping, so a record that the log would drop costs no payload work.
  if (!logger::enabled(severity_level(severity), kTraceLogTarget)) {
    return;
  }
  // Always an object, so the log writes it as the same value its text would give.
  nlohmann::json wrapped = wrap_payload(std::move(payload));
  // The field holds a pointer to `wrapped`, which therefore has to stay alive until `write_fields`
  // returns.
  write_fields(ts, session_id, run_id, event, severity, step_id, logger::Json{&wrapped});
}

void write_text_record(const std::string& ts, const std::string& session_id, std::uint64_t run_id,
                       const std::string& event, TraceSeverity severity, const std::optional<std::string>& step_id,
                       const PayloadText& payload_object) {
  if (!logger::enabled(severity_level(severity), kTraceLogTarget)) {
    return;
  }
  const std::string& text = payload_object.text();
  // The text comes from a compact dump without leading spaces, so its first character tells
  // whether it is an object. `[1,2]` is not, and becomes `{"value":[1,2]}` without being parsed
  // again.
  if (text.starts_with('{')) {
    write_fields(ts, session_id, run_id, event, severity, step_id, logger::JsonText{text});
    return;
  }
  const std::string wrapped = "{\"value\":" + text + "}";
  write_fields(ts, session_id, run_id, event, severity, step_id, logger::JsonText{wrapped});
}

}  // namespace

void log_trace_event(const std::string& session_id, std::uint64_t run_id, const std::string& event,
                     TraceSeverity severity, const std::optional<std::string>& step_id, nlohmann::json payload) {
  // Taken before the holding test, so a held record carries the time its step happened, not the
  // time it is written.
  std::string ts = logger::format_rfc3339_z(logger::now()).value_or(std::string(kEpochStamp));
  if (!holding_records()) {
    write_record(ts, session_id, run_id, event, severity, step_id, std::move(payload));
    return;
  }
  // The closure owns copies of the texts, because the caller's references may be gone when it
  // runs. It is mutable so that the payload can be moved out, which makes it good for a single
  // run. It calls `write_record` directly to keep the stamp already taken; the log level is tested
  // when the closure runs.
  hold([ts = std::move(ts), session_id, run_id, event, severity, step_id, payload = std::move(payload)]() mutable {
    write_record(ts, session_id, run_id, event, severity, step_id, std::move(payload));
  });
}

void log_trace_event(const std::string& session_id, std::uint64_t run_id, const std::string& event,
                     TraceSeverity severity, const std::optional<std::string>& step_id, PayloadText payload_object) {
  std::string ts = logger::format_rfc3339_z(logger::now()).value_or(std::string(kEpochStamp));
  if (!holding_records()) {
    write_text_record(ts, session_id, run_id, event, severity, step_id, payload_object);
    return;
  }
  // No `mutable` needed here: `write_text_record` reads the payload by const reference and leaves
  // the closure's copy intact.
  hold([ts = std::move(ts), session_id, run_id, event, severity, step_id, payload = std::move(payload_object)] {
    write_text_record(ts, session_id, run_id, event, severity, step_id, payload);
  });
}

void log_tool_event(const std::string& session_id, std::uint64_t run_id, bool is_result, TraceSeverity severity,
                    const std::optional<std::string>& step_id, nlohmann::json payload) {
  log_trace_event(session_id, run_id, is_result ? "tool.result" : "tool.invoke", severity, step_id,
                  std::move(payload));
}

// The kind decides nothing but the event name; severity and step are the caller's choice, so a
// Result may be logged with any severity.
void log_runtime_event(const std::string& session_id, std::uint64_t run_id, RuntimeEventKind kind,
                       TraceSeverity severity, const std::optional<std::string>& step_id, nlohmann::json payload) {
  log_trace_event(session_id, run_id, runtime_event_name(kind), severity, step_id, std::move(payload));
}

void log_decision_event(const std::string& session_id, std::uint64_t run_id, bool is_result, TraceSeverity severity,
                        const std::optional<std::string>& step_id, nlohmann::json payload) {
  log_trace_event(session_id, run_id, is_result ? "decision.result" : "decision.invoke", severity,
                  step_id, std::move(payload));
}

// A name family separate from `log_decision_event`, so readers of the log can tell the two apart
// by event name alone.
void log_decision_multi_event(const std::string& session_id, std::uint64_t run_id, bool is_result,
                              TraceSeverity severity, const std::optional<std::string>& step_id,
                              nlohmann::json payload) {
  log_trace_event(session_id, run_id, is_result ? "decision.multi.result" : "decision.multi.invoke",
                  severity, step_id, std::move(payload));
}

}  // namespace velto::trace
