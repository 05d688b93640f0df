/*
 * Sends trace records to the application's event emitter, singly or as a batch, and reports on
 * standard error. While records are being held, each one is copied into a closure that sends it
 * when run. Otherwise it is turned into its wire text and emitted at once. Failures are reported
 * whatever the echo switch says; the other lines depend on it.
 */
#include "trace/trace_sink.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "trace/held_records.h"

namespace velto::trace {
namespace {

// Folds A to Z and nothing else, so the result does not depend on the locale. Texts of different
// length are unequal at once, which also keeps `b[i]` in range.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// One write per line, so that lines of different threads do not mix.
void write_stderr_line(const std::string& line) {
  const std::string with_break = line + "\n";
  std::fwrite(with_break.data(), 1, with_break.size(), stderr);
}

}  // namespace

// The value is not trimmed: "TRUE" turns the echo on, while " true", "yes" and an empty value
// leave it off.
bool trace_event_log_value_enabled(const char* value) {
  if (value == nullptr) return false;
  const std::string_view text(value);
  return text == "1" || equals_ignoring_ascii_case(text, "true");
}

bool trace_event_log_enabled() {
  // A later change of the environment has no effect. `getenv` needs a terminated string, which
  // `data()` gives here because the view covers a whole literal.
  static const bool enabled = trace_event_log_value_enabled(std::getenv(kTraceEventLogVariable.data()));
  return enabled;
}

void emit_trace_event(framework::EventEmitter& app, const TraceEvent& record) {
  if (holding_records()) {
    // The record is copied but the emitter is held by reference, so `app` must outlive the
    // closure. When run, it goes through this function again, including the holding test.
    hold([&app, record] { emit_trace_event(app, record); });
    return;
  }
  const bool echo = trace_event_log_enabled();
  if (echo) {
    write_stderr_line("[Trace] Attempting to emit trace-event: " + record.event +
                      " for run_id: " + std::to_string(record.run_id));
  }
  auto sent = app.emit(kTraceEventName, record.to_wire());
  if (!sent) {
    write_stderr_line("[Trace] Failed to emit trace-event via app handle: " + sent.error());
    return;
  }
  if (echo) {
    write_stderr_line("[Trace] Successfully emitted trace-event via app handle");
  }
}

void emit_trace_events(framework::EventEmitter& app, std::span<const TraceEvent> records) {
  if (records.empty()) return;
  if (holding_records()) {
    // Held one by one in their order, so they take their place among other held records and are
    // later sent singly.
    for (const auto& record : records) emit_trace_event(app, record);
    return;
  }
  const bool echo = trace_event_log_enabled();
  std::vector<std::string> wires;
  wires.reserve(records.size());
  for (const auto& record : records) {
    if (echo) {
      write_stderr_line("[Trace] Attempting to emit trace-event: " + record.event +
                        " for run_id: " + std::to_string(record.run_id));
    }
    // Each wire text is built in the order of `records`, which is the order the batch is handed
    // over in.
    wires.push_back(record.to_wire());
  }
  // A record's wire form is JSON by the way it is written.
  auto sent = app.emit_all_written(kTraceEventName, wires);
  if (!sent) {
    write_stderr_line("[Trace] Failed to emit trace-event via app handle: " + sent.error());
    return;
  }
  if (echo) {
    for (std::size_t i = 0; i < records.size(); ++i) {
      write_stderr_line("[Trace] Successfully emitted trace-event via app handle");
    }
  }
}

}  // namespace velto::trace
