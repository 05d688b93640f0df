// The trace log record as the log file shows it: level by severity, payload always an object,
// step_id null when absent, the log's own "Z" stamp, and the family writers' event names.
#include "trace/trace_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "logger/log_setup.h"
#include "support/log_lines.h"
#include "support/temp_dir.h"

namespace velto::trace {
namespace {

using namespace std::chrono;
using nlohmann::json;
using velto::testing::parse_lines;
using velto::testing::TempDir;

// The 120 ms show how the log writes fractions: its stamp drops the zero at the end and reads
// .12Z, where trace_timestamp would write .120+00:00. The date decides the suffix of the log
// file's name.
const logger::TimePoint kNow = time_point_cast<system_clock::duration>(sys_days(2025y / March / 4) + 5h + 6min +
                                                                       7s + 120ms);

// Runs `write` with a log in a fresh folder at a fixed time and returns the lines after app_start.
std::vector<nlohmann::ordered_json> logged(const std::function<void()>& write) {
  // Declared outside the block below so that the folder outlives the log writing into it. The
  // block's end destroys the log state, and the file is read after that.
  TempDir dir;
  {
    auto state = logger::init_with_dir(dir.path(), [] { return kNow; });
    // EXPECT and not ASSERT, because ASSERT returns without a value and does not compile in a
    // function that returns the lines.
    EXPECT_TRUE(state) << state.error();
    write();
  }
  auto lines = parse_lines(dir / "tolvane.log.jsonl.2025-03-04");
  // Dropping app_start makes index 0 the first line that `write` caused.
  lines.erase(lines.begin());
  return lines;
}

TEST(TraceLogTest, WritesOneLineWithTheSevenFieldsAndTheMessage) {
  auto lines = logged([] {
    log_trace_event("sess-1", 42, "runtime.step", TraceSeverity::Info, "S3",
                    json::parse(R"({"phase":"LocateTarget","score":0.5,"args":{"z":1,"a":2}})"));
  });
  ASSERT_EQ(lines.size(), 1u);
  // The lines are parsed as ordered_json, so dump() gives the keys in the order of the file and
  // this comparison covers that order as well. Inside fields and payload the keys are sorted: args
  // was given as z, a and comes out as a, z. The line's timestamp and the record's ts agree
  // because the clock stands still.
  EXPECT_EQ(lines[0].dump(),
            R"({"timestamp":"2025-03-04T05:06:07.12Z","level":"INFO","fields":{"event":"runtime.step",)"
            R"("message":"trace event","payload":{"args":{"a":2,"z":1},"phase":"LocateTarget","score":0.5},)"
            R"("run_id":42,"session_id":"sess-1","severity":"info","step_id":"S3","ts":"2025-03-04T05:06:07.12Z"}})");
}

TEST(TraceLogTest, WrapsEveryPayloadThatIsNotAnObject) {
  struct Case {
    const char* covers;
    json payload;
    json logged;
  };
  // What counts is the payload's type, not what it looks like: text holding {"a":1} is wrapped as
  // text. An object that already has a "value" key is still an object and is not wrapped a second
  // time.
  const std::vector<Case> cases = {
      {"null", nullptr, json{{"value", nullptr}}},
      {"text", "hello", json{{"value", "hello"}}},
      {"text that holds JSON stays text", "{\"a\":1}", json{{"value", "{\"a\":1}"}}},
      {"number", 12, json{{"value", 12}}},
      {"boolean", false, json{{"value", false}}},
      {"array", json::array({1, "two"}), json{{"value", json::array({1, "two"})}}},
      {"object unchanged", json{{"value", 1}, {"other", 2}}, json{{"other", 2}, {"value", 1}}},
      {"empty object unchanged", json::object(), json::object()},
  };
  for (const Case& c : cases) {
    // Both forms of the payload go into one log with a fixed clock, so the two lines carry equal
    // stamps and can be compared whole.
    auto lines = logged([&] {
      log_trace_event("s", 1, "recording.event", TraceSeverity::Info, std::nullopt, c.payload);
      log_trace_event("s", 1, "recording.event", TraceSeverity::Info, std::nullopt, PayloadText(c.payload));
    });
    ASSERT_EQ(lines.size(), 2u) << c.covers;
    // Turned into plain json, which sorts its keys, so the comparison with the expected value does
    // not hang on the order in the file.
    EXPECT_EQ(json(lines[0]["fields"]["payload"]), c.logged) << c.covers;
    EXPECT_TRUE(lines[0]["fields"]["step_id"].is_null()) << c.covers;
    // Given as its text, the payload is logged as the same line.
    EXPECT_EQ(lines[1].dump(), lines[0].dump()) << c.covers << " (from its text)";
  }
}

TEST(TraceLogTest, ChoosesLevelAndSeverityTextBySeverity) {
  struct Case {
    std::uint8_t severity;
    const char* level;
    const char* text;
  };
  // The severities are plain numbers so that 7, which no enumerator has, can be cast and tried
  // too; it is logged as an error.
  const Case cases[] = {{0, "INFO", "info"}, {1, "WARN", "warn"}, {2, "ERROR", "error"}, {7, "ERROR", "error"}};
  for (const Case& c : cases) {
    auto lines = logged([&] {
      log_trace_event("s", 1, "tool.result", static_cast<TraceSeverity>(c.severity), std::nullopt, json::object());
    });
    ASSERT_EQ(lines.size(), 1u);
    // int() because a std::uint8_t would be printed as a character.
    EXPECT_EQ(lines[0]["level"], c.level) << int(c.severity);
    EXPECT_EQ(lines[0]["fields"]["severity"], c.text) << int(c.severity);
    EXPECT_EQ(lines[0]["fields"]["message"], "trace event");
  }
}

TEST(TraceLogTest, FamilyWritersNameTheirEvents) {
  using Write = std::function<void()>;
  // For tool and decision events the flag picks the ending: false gives invoke, true gives result.
  // Runtime events have three endings and take a kind instead. The empty braces leave the payload
  // at its default, null, which the log wraps as {"value":null}.
  const std::vector<std::pair<Write, const char*>> cases = {
      {[] { log_tool_event("s", 1, false, TraceSeverity::Info, std::nullopt, {}); }, "tool.invoke"},
      {[] { log_tool_event("s", 1, true, TraceSeverity::Info, std::nullopt, {}); }, "tool.result"},
      {[] { log_runtime_event("s", 1, RuntimeEventKind::Invoke, TraceSeverity::Info, std::nullopt, {}); },
       "runtime.invoke"},
      {[] { log_runtime_event("s", 1, RuntimeEventKind::Step, TraceSeverity::Info, std::nullopt, {}); },
       "runtime.step"},
      {[] { log_runtime_event("s", 1, RuntimeEventKind::Result, TraceSeverity::Info, std::nullopt, {}); },
       "runtime.result"},
      {[] { log_decision_event("s", 1, false, TraceSeverity::Info, std::nullopt, {}); }, "decision.invoke"},
      {[] { log_decision_event("s", 1, true, TraceSeverity::Info, std::nullopt, {}); }, "decision.result"},
      {[] { log_decision_multi_event("s", 1, false, TraceSeverity::Info, std::nullopt, {}); },
       "decision.multi.invoke"},
      {[] { log_decision_multi_event("s", 1, true, TraceSeverity::Info, std::nullopt, {}); },
       "decision.multi.result"},
  };
  // All writers run in one log, in the order of the table, so lines[i] belongs to cases[i]. The
  // size check below keeps the index within both.
  auto lines = logged([&] {
    for (const auto& c : cases) c.first();
  });
  ASSERT_EQ(lines.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(lines[i]["fields"]["event"], cases[i].second);
    EXPECT_EQ(json(lines[i]["fields"]["payload"]), (json{{"value", nullptr}})) << "a default payload is null";
  }
}

// Opens its own log because logged() fixes the clock at a time with 120 ms, and this case needs a
// second without any.
TEST(TraceLogTest, StampOnAWholeSecondHasNoFraction) {
  TempDir dir;
  const logger::TimePoint whole = time_point_cast<system_clock::duration>(sys_days(2025y / March / 4) + 5h);
  {
    auto state = logger::init_with_dir(dir.path(), [whole] { return whole; });
    ASSERT_TRUE(state);
    log_trace_event("s", 1, "tool.invoke", TraceSeverity::Info, std::nullopt, json::object());
  }
  auto lines = parse_lines(dir / "tolvane.log.jsonl.2025-03-04");
  // app_start and the one event; app_start is not cut off here, so the event is at index 1.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1]["fields"]["ts"], "2025-03-04T05:00:00Z");
}

}  // namespace
}  // namespace velto::trace
