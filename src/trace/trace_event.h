// The trace record that the pages receive for every step of a run, a recording or a replay, its
// severity, and its JSON form on the wire. Sending it is trace_sink.h; the same step's log record is
// trace_log.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "logger/level.h"
#include "logger/timestamp.h"

namespace velto::trace {

// One byte on the wire to the log writer: values beyond Error are logged as errors.
enum class TraceSeverity : std::uint8_t { Info = 0, Warn = 1, Error = 2 };

// "info", "warn" or "error" (any value beyond Error is "error").
std::string_view severity_text(TraceSeverity severity);
logger::Level severity_level(TraceSeverity severity);

// A JSON value written once as the compact text that the wire and the log both carry: a value sent
// a thousand times a second (a recording's streamed events) is not written twice. Only made from a
// value, so its text is always JSON.
class PayloadText {
 public:
  explicit PayloadText(const nlohmann::json& value);
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

struct TraceEvent {
  // Copies the texts; the payload is moved in. Cannot fail.
  TraceEvent(const std::string& ts, std::uint64_t run_id, const std::string& session_id, const std::string& event,
             const std::optional<std::string>& step_id, nlohmann::json payload, const std::string& severity);
  // A record whose payload is given as its text; `payload` stays null.
  TraceEvent(const std::string& ts, std::uint64_t run_id, const std::string& session_id, const std::string& event,
             const std::optional<std::string>& step_id, PayloadText payload, const std::string& severity);

  // Compact JSON with the keys ts, run_id, session_id, event, step_id (null when absent), payload
  // (unchanged, its object keys in byte order at every depth) and severity, in that order.
  std::string to_wire() const;

  std::string ts;
  std::uint64_t run_id;
  std::string session_id;
  std::string event;
  std::optional<std::string> step_id;
  nlohmann::json payload;
  std::optional<PayloadText> payload_text;  // when set, the payload as it goes on the wire
  std::string severity;
};

// The stamp of a TraceEvent: RFC 3339 in UTC ending in "+00:00", with no fraction on a whole second,
// else 3, 6 or 9 digits (milliseconds, microseconds or nanoseconds, the fewest that are exact).
std::string trace_timestamp(logger::TimePoint when);

// trace_timestamp of the system clock.
std::string trace_timestamp_now();

}  // namespace velto::trace
