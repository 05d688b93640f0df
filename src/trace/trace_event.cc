/*
 * Turns a trace step into the JSON text sent to the pages, and supplies the severity names and
 * time stamps that go with it. A `TraceEvent` holds its payload either as a JSON value or as text
 * made beforehand by `PayloadText`, and `to_wire` prefers the text when it is there. Strings and
 * payload values all pass through `compact`, which does the quoting and escaping.
 */
#include "trace/trace_event.h"

#include <chrono>
#include <cstdio>

namespace velto::trace {
namespace {

std::string compact(const nlohmann::json& value) {
  // Texts that are not valid UTF-8 are repaired rather than losing the record.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string_view severity_text(TraceSeverity severity) {
  // Switches on the raw byte so that a value outside the enumerators still reaches the default: 7
  // gives "error". Keep the cases in step with `severity_level`, or a record's level and its
  // severity text will disagree.
  switch (static_cast<std::uint8_t>(severity)) {
    case 0: return "info";
    case 1: return "warn";
    default: return "error";
  }
}

logger::Level severity_level(TraceSeverity severity) {
  switch (static_cast<std::uint8_t>(severity)) {
    case 0: return logger::Level::Info;
    case 1: return logger::Level::Warn;
    default: return logger::Level::Error;
  }
}

TraceEvent::TraceEvent(const std::string& ts, std::uint64_t run_id, const std::string& session_id,
                       const std::string& event, const std::optional<std::string>& step_id, nlohmann::json payload,
                       const std::string& severity)
    : ts(ts),
      run_id(run_id),
      session_id(session_id),
      event(event),
      step_id(step_id),
      payload(std::move(payload)),
      severity(severity) {}

PayloadText::PayloadText(const nlohmann::json& value) : text_(compact(value)) {}

TraceEvent::TraceEvent(const std::string& ts, std::uint64_t run_id, const std::string& session_id,
                       const std::string& event, const std::optional<std::string>& step_id, PayloadText payload,
                       const std::string& severity)
    : TraceEvent(ts, run_id, session_id, event, step_id, nlohmann::json(), severity) {
  // Set in the body because a delegating constructor cannot also initialise members.
  payload_text = std::move(payload);
}

std::string TraceEvent::to_wire() const {
  // Assembled by hand because a `nlohmann::json` object would sort the keys and lose the fixed
  // order. Whatever is appended must already be valid JSON, which is why each string goes through
  // `compact`.
  std::string wire = R"({"ts":)";
  wire += compact(ts);
  wire += R"(,"run_id":)";
  wire += std::to_string(run_id);
  wire += R"(,"session_id":)";
  wire += compact(session_id);
  wire += R"(,"event":)";
  wire += compact(event);
  wire += R"(,"step_id":)";
  wire += step_id ? compact(*step_id) : "null";
  wire += R"(,"payload":)";
  wire += payload_text ? payload_text->text() : compact(payload);
  wire += R"(,"severity":)";
  wire += compact(severity);
  wire += "}";
  return wire;
}

std::string trace_timestamp(logger::TimePoint when) {
  using namespace std::chrono;
  // Rounds down, not towards zero, so the time of day is not negative before 1970: one second
  // before the epoch is 1969-12-31 at 23:59:59.
  const sys_days day = floor<days>(when);
  const year_month_day ymd{day};
  const hh_mm_ss<nanoseconds> clock_time{duration_cast<nanoseconds>(when - day)};
  // A four-digit year needs at most 19 characters, 10 for the fraction, 6 for the offset and the
  // terminator, 36 in all.
  char text[48];
  int length = std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02lld", static_cast<int>(ymd.year()),
                             static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                             static_cast<int>(clock_time.hours().count()),
                             static_cast<int>(clock_time.minutes().count()),
                             static_cast<long long>(clock_time.seconds().count()));
  const long long nanos = clock_time.subseconds().count();
  if (nanos != 0) {
    int digits = 9;
    long long fraction = nanos;
    // Milliseconds are tested first, since a multiple of 1,000,000 is also a multiple of 1,000.
    // 5,000,000 ns gives 3 digits and fraction 5, printed zero-padded as ".005"; 1,500 ns fits
    // neither test and keeps 9 digits, ".000001500".
    if (nanos % 1'000'000 == 0) {
      digits = 3;
      fraction = nanos / 1'000'000;
    } else if (nanos % 1'000 == 0) {
      digits = 6;
      fraction = nanos / 1'000;
    }
    length += std::snprintf(text + length, sizeof text - length, ".%0*lld", digits, fraction);
  }
  std::snprintf(text + length, sizeof text - length, "+00:00");
  return text;
}

std::string trace_timestamp_now() { return trace_timestamp(std::chrono::system_clock::now()); }

}  // namespace velto::trace
