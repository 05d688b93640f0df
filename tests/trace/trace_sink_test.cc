// Sending trace records with the echo switch off (this program clears TRACE_EVENT_LOG before any
// test runs, since the switch is read once per process), and the switch's rule.
#include "trace/trace_sink.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "trace/recording_emitter.h"

namespace velto::trace {
namespace {

using testing::FailingEmitter;
using testing::RecordingEmitter;

TraceEvent sample_record() {
  // The payload is given as b, a; the wire form expected below has the keys sorted.
  return TraceEvent("2025-03-04T05:06:07+00:00", 5, "sess", "tool.result", "S1",
                    nlohmann::json{{"b", 1}, {"a", 2}}, "warn");
}

TEST(TraceEchoSwitchTest, IsOnOnlyForOneOrTrueInAnyCase) {
  struct Case {
    const char* value;
    bool on;
  };
  // A null pointer stands for a variable that is not set. The value must match as a whole: spaces
  // are not trimmed, and "01" or "truee" do not pass for the accepted words they resemble.
  const Case cases[] = {
      {nullptr, false}, {"1", true},      {"true", true},   {"TRUE", true},  {"tRuE", true},
      {"", false},      {"0", false},     {"false", false}, {"yes", false},  {" 1", false},
      {"1 ", false},    {"true ", false}, {"01", false},    {"truee", false}, {"\xff", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trace_event_log_value_enabled(c.value), c.on) << (c.value ? c.value : "(unset)");
  }
}

TEST(TraceSinkTest, SendsTheWireFormAsTraceEventAndStaysQuiet) {
  // Stops here if the echo is on, since the empty error output expected below depends on it being
  // off.
  ASSERT_FALSE(trace_event_log_enabled());
  RecordingEmitter app;
  ::testing::internal::CaptureStderr();
  emit_trace_event(app, sample_record());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_EQ(app.sent.size(), 1u);
  EXPECT_EQ(app.sent[0].first, "trace-event");
  EXPECT_EQ(app.sent[0].second,
            R"({"ts":"2025-03-04T05:06:07+00:00","run_id":5,"session_id":"sess","event":"tool.result",)"
            R"("step_id":"S1","payload":{"a":2,"b":1},"severity":"warn"})");
}

// With the echo off, the line announcing the attempt is missing and the failure line stands alone.
TEST(TraceSinkTest, AFailedDeliveryIsReportedEvenWithTheEchoOff) {
  FailingEmitter app;
  ::testing::internal::CaptureStderr();
  emit_trace_event(app, sample_record());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[Trace] Failed to emit trace-event via app handle: the event loop is gone\n");
}

// Several records go out in order as one emit_all of their wire forms; a failure is written once.
TEST(TraceSinkTest, SeveralRecordsGoOutTogetherInOrder) {
  // Notes the size of each emit_all call, then passes the call to the base class. The base class
  // reaches the inherited emit, so `sent` still collects the single payloads. That way the test
  // sees both how the records were grouped and what was delivered.
  struct Batches : RecordingEmitter {
    std::expected<void, std::string> emit_all(std::string_view event, std::span<const std::string> payloads) override {
      batches.push_back(payloads.size());
      return EventEmitter::emit_all(event, payloads);
    }
    std::vector<std::size_t> batches;
  } app;
  std::vector<TraceEvent> records;
  for (std::uint64_t run = 1; run <= 3; ++run) {
    // Run id and payload differ from record to record, so a swapped order would show in the
    // comparison.
    records.push_back(TraceEvent("2025-03-04T05:06:07+00:00", run, "sess", "recording.event", std::nullopt,
                                 nlohmann::json{{"n", run}}, "info"));
  }
  ::testing::internal::CaptureStderr();
  emit_trace_events(app, records);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // The braces make a list with the one element 3: one call with three payloads. Three calls with
  // one payload each would give {1, 1, 1}.
  EXPECT_EQ(app.batches, (std::vector<std::size_t>{3}));
  ASSERT_EQ(app.sent.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(app.sent[i].first, "trace-event");
    EXPECT_EQ(app.sent[i].second, records[i].to_wire()) << "record " << i;
  }

  // FailingEmitter has no emit_all of its own, so the base class version runs into its failing
  // emit. Three records still give a single failure line.
  FailingEmitter failing;
  ::testing::internal::CaptureStderr();
  emit_trace_events(failing, records);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[Trace] Failed to emit trace-event via app handle: the event loop is gone\n");
}

}  // namespace
}  // namespace velto::trace

int main(int argc, char** argv) {
  // A value inherited from the shell could turn the echo on and break the tests that expect quiet
  // output.
  unsetenv("TRACE_EVENT_LOG");
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
