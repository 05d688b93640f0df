/*
 * Reports a replayed event in two forms: step_payload returns a JSON record for its caller to pass
 * on, and log_event_warning writes to the log itself. Both carry the session, run, index and event
 * type, so a warning can be matched to its step record.
 */
#include "recording/replay_step.h"

#include <vector>

#include "logger/dispatch.h"

namespace velto::recording::replay::detail {

nlohmann::json step_payload(const DispatchContext& context, std::size_t index, const RecordedEvent& event,
                            const std::string& status, const std::optional<std::string>& error_code) {
  // The error_code key is present in every record, so readers need not test for it.
  return {{"session_id", context.request.session_id},
          {"run_id", context.run_id},
          {"index", index},
          {"event_type", event.event_type},
          {"status", status},
          {"error_code", text_or_null(error_code)}};
}

void log_event_warning(const DispatchContext& context, std::string_view name, std::string_view message,
                       std::size_t index, const RecordedEvent& event, const std::optional<std::string>& error_code) {
  // Checked first so that no fields are built when warnings are off for this target.
  if (!logger::enabled(logger::Level::Warn, kLogTarget)) return;
  // An absent error code becomes empty text, so the log entry has the same fields either way.
  const std::string code = error_code.value_or("");
  const std::vector<logger::Field> fields = {{"event", logger::Text{name}},
                                             {"session_id", logger::Text{context.request.session_id}},
                                             {"run_id", context.run_id},
                                             {"index", static_cast<std::uint64_t>(index)},
                                             {"event_type", logger::Text{event.event_type}},
                                             {"error_code", logger::Text{code}},
                                             {"message", logger::Shown{message}}};
  logger::log(logger::Level::Warn, kLogTarget, fields);
}

}  // namespace velto::recording::replay::detail
