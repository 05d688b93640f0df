// The trace record on the wire: key order, payload sent unwrapped with sorted keys, the null
// step_id, and the "+00:00" stamp.
#include "trace/trace_event.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace velto::trace {
namespace {

using namespace std::chrono;
using nlohmann::json;

TEST(TraceEventTest, WireFormKeepsTheKeyOrderAndSendsThePayloadUnwrapped) {
  struct Case {
    const char* covers;
    std::optional<std::string> step_id;
    json payload;
    std::string severity;
    std::string expected;
  };
  // The rows share stamp, run id, session and event, so the expected texts differ just in step_id,
  // payload and severity. The record's own keys stand in a fixed order that is not alphabetical,
  // while those inside the payload are sorted. In the last row the payload holds a real line
  // break, but the raw string expects a backslash followed by n, as JSON escapes it.
  const std::vector<Case> cases = {
      {"object payload, keys sorted at every depth", "S1",
       json::parse(R"({"z":1,"y":{"b":true,"a":[{"d":1,"c":2}]},"a":"x"})"), "info",
       R"({"ts":"2025-03-04T05:06:07.123+00:00","run_id":42,"session_id":"sess","event":"runtime.step",)"
       R"("step_id":"S1","payload":{"a":"x","y":{"a":[{"c":2,"d":1}],"b":true},"z":1},"severity":"info"})"},
      {"no step: step_id is null, never missing", std::nullopt, json::object(), "warn",
       R"({"ts":"2025-03-04T05:06:07.123+00:00","run_id":42,"session_id":"sess","event":"runtime.step",)"
       R"("step_id":null,"payload":{},"severity":"warn"})"},
      {"null payload is sent as null", std::nullopt, nullptr, "info",
       R"({"ts":"2025-03-04T05:06:07.123+00:00","run_id":42,"session_id":"sess","event":"runtime.step",)"
       R"("step_id":null,"payload":null,"severity":"info"})"},
      {"number payload", std::nullopt, 1.5, "info",
       R"({"ts":"2025-03-04T05:06:07.123+00:00","run_id":42,"session_id":"sess","event":"runtime.step",)"
       R"("step_id":null,"payload":1.5,"severity":"info"})"},
      {"text payload, escaped", "a\"b", "line\nbreak", "info",
       R"({"ts":"2025-03-04T05:06:07.123+00:00","run_id":42,"session_id":"sess","event":"runtime.step",)"
       R"("step_id":"a\"b","payload":"line\nbreak","severity":"info"})"},
  };
  for (const Case& c : cases) {
    TraceEvent record("2025-03-04T05:06:07.123+00:00", 42, "sess", "runtime.step", c.step_id, c.payload,
                      c.severity);
    EXPECT_EQ(record.to_wire(), c.expected) << c.covers;
    // A record made from the payload's text goes out the same.
    TraceEvent from_text("2025-03-04T05:06:07.123+00:00", 42, "sess", "runtime.step", c.step_id,
                         PayloadText(c.payload), c.severity);
    EXPECT_EQ(from_text.to_wire(), c.expected) << c.covers << " (from its text)";
  }
}

TEST(TraceEventTest, RunIdIsAnIntegerOverItsWholeRange) {
  // This is 2^64 - 1, the largest run id. Passed through a signed 64-bit number it would come out
  // as -1, and through a double it would be rounded to 2^64, so either detour shows up here.
  TraceEvent record("t", 18446744073709551615ull, "s", "e", std::nullopt, json::object(), "info");
  EXPECT_EQ(json::parse(record.to_wire())["run_id"].get<std::uint64_t>(), 18446744073709551615ull);
}

TEST(TraceEventTest, StampEndsInUtcOffsetWithThreeSixOrNineFractionDigits) {
  const sys_days day = sys_days(2025y / March / 4);
  const auto base = day + 5h + 6min + 7s;
  struct Case {
    const char* covers;
    nanoseconds fraction;
    const char* expected;
  };
  // The fraction takes the fewest of 0, 3, 6 or 9 digits that lose nothing, and zeros at its end
  // stay. So 120ms gives .120; 123400us is 123.4 ms, not whole, and gives .123400; 123456700ns is
  // 123456.7 us and needs all nine digits.
  const std::vector<Case> cases = {
      {"whole second: no fraction", 0ns, "2025-03-04T05:06:07+00:00"},
      {"whole milliseconds: 3 digits", 120ms, "2025-03-04T05:06:07.120+00:00"},
      {"one millisecond", 1ms, "2025-03-04T05:06:07.001+00:00"},
      {"whole microseconds: 6 digits", 123400us, "2025-03-04T05:06:07.123400+00:00"},
      {"otherwise 9 digits", 123456700ns, "2025-03-04T05:06:07.123456700+00:00"},
      {"one nanosecond", 1ns, "2025-03-04T05:06:07.000000001+00:00"},
  };
  for (const Case& c : cases) {
    // The sum counts nanoseconds and is cast to the clock's own unit. The nine-digit rows need a
    // system_clock that ticks in nanoseconds, as libstdc++'s does; a microsecond clock would cut
    // 1ns to nothing.
    EXPECT_EQ(trace_timestamp(time_point_cast<system_clock::duration>(base + c.fraction)), c.expected) << c.covers;
  }
  // This one reads the real clock, so just the ending can be foretold.
  EXPECT_TRUE(trace_timestamp_now().ends_with("+00:00"));
}

TEST(TraceEventTest, SeverityTextAndLevel) {
  EXPECT_EQ(severity_text(TraceSeverity::Info), "info");
  EXPECT_EQ(severity_text(TraceSeverity::Warn), "warn");
  EXPECT_EQ(severity_text(TraceSeverity::Error), "error");
  // A number with no enumerator counts as an error, in the text (7 here) as well as in the level
  // (200 below).
  EXPECT_EQ(severity_text(static_cast<TraceSeverity>(7)), "error");
  EXPECT_EQ(severity_level(TraceSeverity::Info), logger::Level::Info);
  EXPECT_EQ(severity_level(TraceSeverity::Warn), logger::Level::Warn);
  EXPECT_EQ(severity_level(static_cast<TraceSeverity>(200)), logger::Level::Error);
}

}  // namespace
}  // namespace velto::trace
