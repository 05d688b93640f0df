// The frame of a log line (timestamp, level, fields) and the filter that decides which events
// become lines.
#include "logger/log_facility.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "logger/level_filter.h"
#include "logger/timestamp.h"

namespace velto::logger {
namespace {

using namespace std::chrono;

// Builds UTC time points from a date and a time of day for tests that check the log's parts
// without touching the disk. The timestamp and line tests compare exact text, the filter test asks
// for decisions on a level and a target, and the last test joins filter and facility to a queue
// that no writer drains. Clocks and times are fixed, so results don't depend on when the tests
// run.
TimePoint at(year_month_day date, hours h, minutes m, seconds s, nanoseconds ns = nanoseconds(0)) {
  return TimePoint(duration_cast<system_clock::duration>(sys_days(date).time_since_epoch() + h + m + s + ns));
}

TEST(LogTimestampTest, WritesUtcWithTheFractionTrimmedOrLeftOut) {
  const year_month_day day = 2025y / March / 4;
  struct Case {
    const char* covers;
    TimePoint when;
    std::optional<std::string> expected;
  };
  // The fraction loses its trailing zeros: 123456700 ns becomes .1234567, while 1 ns keeps all
  // nine digits. Before the epoch the seconds must round down, not towards zero: -500 ms is second
  // -1 plus .5, hence 23:59:59.5 of the day before.
  const std::vector<Case> cases = {
      {"whole second has no fraction", at(day, 5h, 6min, 7s), "2025-03-04T05:06:07Z"},
      {"trailing zeros removed", at(day, 5h, 6min, 7s, 123456700ns), "2025-03-04T05:06:07.1234567Z"},
      {"tenths", at(day, 5h, 6min, 7s, 100ms), "2025-03-04T05:06:07.1Z"},
      {"one nanosecond", at(day, 5h, 6min, 7s, 1ns), "2025-03-04T05:06:07.000000001Z"},
      {"last instant of a day", at(day, 23h, 59min, 59s, 999999999ns), "2025-03-04T23:59:59.999999999Z"},
      {"the epoch", TimePoint{}, "1970-01-01T00:00:00Z"},
      {"before the epoch", TimePoint{} - 500ms, "1969-12-31T23:59:59.5Z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_rfc3339_z(c.when), c.expected) << c.covers;
  }
}

TEST(LogLineTest, IsOneCompactObjectWithTimestampLevelAndFieldsInThatOrder) {
  // The fields are passed as message, event, run_id, max_duration_ms but expected in alphabetical
  // order. The comparison is on raw text, so key order, spacing and the closing newline all count.
  const Field fields[] = {{"message", Shown{"watchdog fired"}},
                          {"event", Text{"watchdog_fired"}},
                          {"run_id", std::uint64_t{7}},
                          {"max_duration_ms", std::uint64_t{1000}}};
  EXPECT_EQ(LogFacility::format_line(Level::Warn, fields, at(2025y / March / 4, 5h, 6min, 7s, 250ms)),
            R"({"timestamp":"2025-03-04T05:06:07.25Z","level":"WARN","fields":{"event":"watchdog_fired",)"
            R"("max_duration_ms":1000,"message":"watchdog fired","run_id":7}})"
            "\n");
}

TEST(LogLineTest, NamesEveryLevel) {
  const std::vector<std::pair<Level, std::string>> cases = {
      {Level::Trace, "TRACE"}, {Level::Debug, "DEBUG"}, {Level::Info, "INFO"},
      {Level::Warn, "WARN"},   {Level::Error, "ERROR"},
  };
  for (const auto& [level, name] : cases) {
    // An event without fields still gets an empty "fields" object, so readers can rely on the key.
    EXPECT_EQ(LogFacility::format_line(level, {}, TimePoint{}),
              R"({"timestamp":"1970-01-01T00:00:00Z","level":")" + name + R"(","fields":{}})" "\n");
  }
}

TEST(LevelFilterTest, PassesInfoAndAboveAndOnlyErrorsOfTheWindowingLibrary) {
  const LevelFilter filter = LevelFilter::standard();
  struct Case {
    Level level;
    const char* target;
    bool passes;
  };
  // The same level gives different answers by target: Warn passes for "velto_app::trace" but not
  // for "Gtk", which needs Error.
  const std::vector<Case> cases = {
      {Level::Info, "velto_app::logger", true},
      {Level::Warn, "velto_app::trace", true},
      {Level::Debug, "velto_app::trace", false},
      {Level::Trace, "anything", false},
      {Level::Warn, "Gtk", false},
      {Level::Error, "Gtk", true},
      {Level::Warn, "Gdk", false},
      {Level::Warn, "GLib-GObject", false},
      {Level::Error, "GLib-GIO", true},
      {Level::Warn, "WebKitWebProcess", false},
      {Level::Error, "WebKit", true},
      {Level::Info, "gtk", true},  // log domains are case-sensitive
  };
  for (const Case& c : cases) {
    EXPECT_EQ(filter.enabled(c.level, c.target), c.passes) << c.target << " at " << level_name(c.level);
  }
  // The stricter domains don't raise this value: it is the lowest level that can pass for some
  // target.
  EXPECT_EQ(filter.most_verbose(), Level::Info);
}

TEST(LogFacilityTest, AnEventBelowTheFilterIsNotQueued) {
  // Room for ten lines, so the two events below cannot be missing because the queue was full.
  auto queue = std::make_shared<LineQueue>(10);
  LogFacility facility(LevelFilter::standard(), queue, [] { return TimePoint{}; });
  const Field fields[] = {{"message", Shown{"debug detail"}}};
  facility.log(Level::Debug, "velto_app::logger", fields);
  facility.log(Level::Warn, "Gtk", fields);
  queue->close();
  std::vector<QueuedLine> taken;
  // On a closed queue with nothing in it, take_all returns false and adds no line. An event let
  // through by mistake would turn up in taken.
  EXPECT_FALSE(queue->take_all(taken));
  EXPECT_TRUE(taken.empty());
}

}  // namespace
}  // namespace velto::logger
