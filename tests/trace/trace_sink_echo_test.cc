// Sending trace records with the echo switch on: this program sets TRACE_EVENT_LOG to "True" before
// any test runs, since the switch is read once per process.
#include <gtest/gtest.h>

#include <cstdlib>

#include "trace/recording_emitter.h"
#include "trace/trace_sink.h"

namespace velto::trace {
namespace {

using testing::FailingEmitter;
using testing::RecordingEmitter;

TraceEvent sample_record() {
  // The run id 17 and the event name come back in the announcement the tests expect.
  return TraceEvent("2025-03-04T05:06:07+00:00", 17, "sess", "recording.event", std::nullopt, nullptr, "info");
}

TEST(TraceSinkEchoTest, AnnouncesEachEmissionAndItsSuccess) {
  ASSERT_TRUE(trace_event_log_enabled());
  RecordingEmitter app;
  ::testing::internal::CaptureStderr();
  emit_trace_event(app, sample_record());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[Trace] Attempting to emit trace-event: recording.event for run_id: 17\n"
            "[Trace] Successfully emitted trace-event via app handle\n");
  ASSERT_EQ(app.sent.size(), 1u);
}

// The first line is written before delivery is tried, so it appears here too; the failure line
// then takes the place of the success line.
TEST(TraceSinkEchoTest, AnnouncesEachEmissionAndItsFailure) {
  FailingEmitter app;
  ::testing::internal::CaptureStderr();
  emit_trace_event(app, sample_record());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[Trace] Attempting to emit trace-event: recording.event for run_id: 17\n"
            "[Trace] Failed to emit trace-event via app handle: the event loop is gone\n");
}

TEST(TraceSinkEchoTest, KeepsTheAnswerReadAtFirstUse) {
  // Makes sure the switch has been read before the variable goes away, even when this test runs
  // alone. Without that first read, the check after unsetenv would be the first one and find
  // nothing set.
  ASSERT_TRUE(trace_event_log_enabled());
  unsetenv("TRACE_EVENT_LOG");
  EXPECT_TRUE(trace_event_log_enabled());
}

}  // namespace
}  // namespace velto::trace

int main(int argc, char** argv) {
  // The last argument, 1, replaces a value inherited from the shell.
  setenv("TRACE_EVENT_LOG", "True", 1);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
