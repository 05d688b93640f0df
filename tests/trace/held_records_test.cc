// Records held back on one thread: neither the log nor the pages get them before the release, then
// both get them in the order sent, with the time stamp of their sending; other threads are not held.
#include "trace/held_records.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "logger/log_setup.h"
#include "support/log_lines.h"
#include "support/temp_dir.h"
#include "trace/recording_emitter.h"
#include "trace/trace_log.h"
#include "trace/trace_sink.h"

namespace velto::trace {
namespace {

using namespace std::chrono;
using testing::RecordingEmitter;

// A log on this thread whose clock counts its readings: each reading is a second after the one
// before, so a line's time stamp tells when the log was called for it, against marks taken between
// the steps of a test.
class CountingLog {
 public:
  CountingLog() {
    auto state = logger::init_with_dir(dir_.path(), [this] { return kStart + seconds(++readings_); });
    EXPECT_TRUE(state) << state.error();
    state_.emplace(std::move(*state));
  }

  // The log's next reading: every line written after this call has a later stamp.
  std::string mark() const { return *logger::format_rfc3339_z(logger::now()); }

  struct Line {
    std::string event;
    std::string written;  // the stamp of the log call that wrote the line
    std::string ts;       // the record's own time
  };

  // The trace lines, once the log is closed.
  std::vector<Line> lines() {
    state_.reset();
    std::vector<Line> out;
    for (const auto& line : velto::testing::parse_lines(dir_ / "tolvane.log.jsonl.2025-03-04")) {
      if (line["fields"].value("message", "") != "trace event") continue;
      out.push_back({line["fields"]["event"].get<std::string>(), line["timestamp"].get<std::string>(),
                     line["fields"]["ts"].get<std::string>()});
    }
    return out;
  }

 private:
  static constexpr auto kStart = sys_days(2025y / March / 4) + 5h;
  velto::testing::TempDir dir_;
  int readings_ = 0;
  std::optional<logger::LogState> state_;
};

TraceEvent page_record(const std::string& event) {
  return TraceEvent("2025-03-04T05:06:07+00:00", 5, "sess", event, "S1", nlohmann::json::object(), "info");
}

void send(RecordingEmitter& app, const std::string& event) {
  log_trace_event("sess", 5, event, TraceSeverity::Info, "S1", nlohmann::json::object());
  emit_trace_event(app, page_record(event));
}

std::vector<std::string> page_events(const RecordingEmitter& app) {
  std::vector<std::string> out;
  for (const auto& [name, body] : app.sent) out.push_back(nlohmann::json::parse(body)["event"].get<std::string>());
  return out;
}

TEST(HeldRecordsTest, NothingGoesOutBeforeTheReleaseThenAllInTheOrderSent) {
  CountingLog log;
  RecordingEmitter app;
  std::string released_at;
  {
    HeldRecords held;
    send(app, "first");
    send(app, "second");
    EXPECT_TRUE(app.sent.empty());
    released_at = log.mark();
    held.release();
    EXPECT_EQ(page_events(app), (std::vector<std::string>{"first", "second"}));
    send(app, "third");  // held again until the scope ends
    EXPECT_EQ(app.sent.size(), 2u);
  }
  EXPECT_EQ(page_events(app), (std::vector<std::string>{"first", "second", "third"}));
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 3u);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].event, page_events(app)[i]);
    EXPECT_GT(lines[i].written, released_at) << lines[i].event << " reached the log before the release";
  }
}

TEST(HeldRecordsTest, AHeldLogRecordKeepsTheTimeOfItsSending) {
  CountingLog log;
  std::string released_at;
  {
    HeldRecords held;
    log_trace_event("sess", 5, "held", TraceSeverity::Info, "S1", nlohmann::json::object());
    released_at = log.mark();
  }
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_LT(lines[0].ts, released_at);
  EXPECT_GT(lines[0].written, released_at);
}

TEST(HeldRecordsTest, AnInnerScopeHandsItsRecordsToTheOuterOne) {
  RecordingEmitter app;
  {
    HeldRecords outer;
    send(app, "outer");
    {
      HeldRecords inner;
      send(app, "inner");
    }
    EXPECT_TRUE(app.sent.empty()) << "the inner scope ended, the outer one still holds";
    send(app, "after");
  }
  EXPECT_EQ(page_events(app), (std::vector<std::string>{"outer", "inner", "after"}));
}

TEST(HeldRecordsTest, AnotherThreadsRecordsAreNotHeld) {
  RecordingEmitter app;
  HeldRecords held;
  std::thread([&] { emit_trace_event(app, page_record("elsewhere")); }).join();
  EXPECT_EQ(page_events(app), (std::vector<std::string>{"elsewhere"}));
  EXPECT_TRUE(holding_records()) << "this thread still holds";
}

}  // namespace
}  // namespace velto::trace
