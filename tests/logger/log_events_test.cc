// The program's named events as they land in the log file: level, message, event name and every
// field, exactly.
#include "logger/log_events.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "logger/log_setup.h"
#include "support/log_lines.h"
#include "support/temp_dir.h"

namespace velto::logger {
namespace {

using namespace std::chrono;
using nlohmann::json;
using velto::testing::parse_lines;
using velto::testing::TempDir;

// Builds click settings and runs a table of logging calls against one log with a fixed clock, then
// reads the file back and matches its lines to the table in order. The builders supply the two
// extremes of a click start, one with its optional parts filled in and one nearly bare. Two
// further tests cover the line written at installation and a call made after the log has ended. In
// all of them the state returned by init_with_dir must be destroyed before the file is parsed,
// because that is when the queued lines are finished.
ClickStart window_click() {
  ClickStart start;
  start.run_id = 3;
  start.interval_ms = 250;
  start.min_interval_ms = 20;
  start.max_duration_ms = 60000;
  start.button = "right";
  start.target_type = "window_relative";
  start.target_x = 10;
  start.target_y = -20;
  // The screen point differs from the offsets above by 100 and 200 (10 to 110, -20 to 180), so
  // mixing up the two pairs of fields would show in the expected line.
  start.target_screen_x = 110;
  start.target_screen_y = 180;
  start.target_hwnd = 4194311;
  start.target_client_w = 800;
  start.target_client_h = 600;
  start.target_screen_device = "HDMI-1";
  // 1.25 has an exact binary form, so widening the float still equals the 1.25 parsed from the
  // expected JSON; a value such as 1.1f would not.
  start.target_scale_factor = 1.25f;
  // This is JSON text, yet the expected line holds it as a nested object, under both window_guard
  // and window_guard_json. Key order does not matter, since parsed objects are compared.
  start.window_guard_json = R"({"hwnd":4194311,"exe":"gedit","class":"Gedit","title":null})";
  start.intent_id = "steady_click";
  start.strategy_name = "jitter_interval";
  start.strategy_params = {{"jitterMs", 30}, {"baseMs", 200}};
  return start;
}

// Leaves fields unset to show their defaults: min_interval_ms comes out as 20 and intent_id as
// null, while max_duration_ms, the target coordinates and the window guard are left out of the
// line.
ClickStart default_click() {
  ClickStart start;
  start.run_id = 1;
  start.interval_ms = 100;
  start.button = "left";
  start.target_type = "none";
  start.strategy_name = "fixed_interval";
  start.strategy_params = {{"intervalMs", 100}};
  return start;
}

// Holds a call rather than its result, because the table is built before the log is installed and
// a call made at that point would miss it.
struct EventCase {
  const char* covers;
  std::function<void()> log;
  const char* level;   // nullptr: the call writes no line
  const char* fields;  // the expected "fields" object
};

TEST(LogEventsTest, WritesEachEventWithItsLevelAndExactFields) {
  const std::vector<EventCase> cases = {
      {"click_start with a window selector and a preset", [] { log_click_start(window_click()); }, "INFO",
       R"({"button":"right","event":"click_start","intent_id":"steady_click","interval_ms":250,
           "max_duration_ms":60000,"message":"click loop started","min_interval_ms":20,"run_id":3,
           "strategy_name":"jitter_interval","strategy_params":{"baseMs":200,"jitterMs":30},
           "strategy_params_json":{"baseMs":200,"jitterMs":30},"target_client_h":600,"target_client_w":800,
           "target_hwnd":4194311,"target_scale_factor":1.25,"target_screen_device":"HDMI-1",
           "target_screen_x":110,"target_screen_y":180,"target_type":"window_relative","target_x":10,
           "target_y":-20,
           "window_guard":{"class":"Gedit","exe":"gedit","hwnd":4194311,"title":null},
           "window_guard_json":{"class":"Gedit","exe":"gedit","hwnd":4194311,"title":null}})"},
      {"click_start of the default settings: no target, no preset", [] { log_click_start(default_click()); }, "INFO",
       R"({"button":"left","event":"click_start","intent_id":null,"interval_ms":100,
           "message":"click loop started","min_interval_ms":20,"run_id":1,"strategy_name":"fixed_interval",
           "strategy_params":{"intervalMs":100},"strategy_params_json":{"intervalMs":100},"target_type":"none"})"},
      {"click_start whose selector could not be written",
       [] {
         ClickStart start = default_click();
         // An empty object still counts as a guard: both window_guard fields appear as {}, whereas
         // the unset guard of default_click gives neither field.
         start.window_guard_json = "{}";
         log_click_start(start);
       },
       "INFO",
       R"({"button":"left","event":"click_start","intent_id":null,"interval_ms":100,
           "message":"click loop started","min_interval_ms":20,"run_id":1,"strategy_name":"fixed_interval",
           "strategy_params":{"intervalMs":100},"strategy_params_json":{"intervalMs":100},"target_type":"none",
           "window_guard":{},"window_guard_json":{}})"},
      {"click_stop", [] { log_click_stop(3, "max_duration", 60001); }, "INFO",
       R"({"elapsed_ms":60001,"event":"click_stop","message":"click loop stopped","run_id":3,
           "stop_reason":"max_duration"})"},
      {"click_stop without run or time", [] { log_click_stop(std::nullopt, "user_stop", std::nullopt); }, "INFO",
       R"({"event":"click_stop","message":"click loop stopped","stop_reason":"user_stop"})"},
      {"watchdog_fired", [] { log_watchdog_fired(3, 60000, 60001); }, "WARN",
       R"({"elapsed_ms":60001,"event":"watchdog_fired","max_duration_ms":60000,"message":"watchdog fired",
           "run_id":3})"},
      {"watchdog_fired without run or time", [] { log_watchdog_fired(std::nullopt, 500, std::nullopt); }, "WARN",
       R"({"event":"watchdog_fired","max_duration_ms":500,"message":"watchdog fired"})"},
      {"panic_triggered", [] { log_panic_triggered(4); }, "WARN",
       R"({"event":"panic_triggered","message":"panic hotkey triggered","run_id":4})"},
      {"panic_triggered without a run writes nothing", [] { log_panic_triggered(std::nullopt); }, nullptr, nullptr},
      {"panic_triggered_idle", [] { log_panic_triggered_idle(); }, "WARN",
       R"({"event":"panic_triggered_idle","message":"panic hotkey triggered while idle"})"},
      {"error of the target check: the passed message, x and y, no run",
       [] {
         // The arguments after the message are run id, debug text, source chain, x and y. The
         // three nullopt values leave out run_id, debug and source_chain, and the negative x keeps
         // its sign.
         log_error("target", "target out of screen bounds", std::nullopt, std::nullopt, std::nullopt, -5, 9000);
       },
       "ERROR",
       R"({"category":"target","event":"error","message":"target out of screen bounds","x":-5,"y":9000})"},
      {"error with every optional field",
       [] {
         // The inner quotes test escaping: the chain entry holds plain quote characters, which
         // must be escaped in the line and come back unchanged when it is parsed.
         log_error("click_adapter", "SendInput failed", 6, "detail",
                   std::vector<std::string>{"outer", "inner \"quoted\""}, 1, 2);
       },
       "ERROR",
       R"({"category":"click_adapter","debug":"detail","event":"error","message":"SendInput failed","run_id":6,
           "source_chain":["outer","inner \"quoted\""],"x":1,"y":2})"},
      {"window guard error",
       [] { log_window_guard_error("window guard: target window not found", 7, R"({"pid":42})"); }, "ERROR",
       R"({"category":"window_guard","event":"error","message":"window guard: target window not found",
           "run_id":7,"window_guard":{"pid":42}})"},
  };

  TempDir dir;
  // Midnight UTC plus five hours gives both the date in the file name and the 05:00:00Z expected
  // on the lines.
  const TimePoint now = sys_days(2025y / March / 4) + 5h;
  {
    auto state = init_with_dir(dir.path(), [now] { return now; });
    ASSERT_TRUE(state) << state.error();
    for (const EventCase& c : cases) {
      c.log();
    }
  }
  auto lines = parse_lines(dir / "tolvane.log.jsonl.2025-03-04");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0]["fields"]["event"], "app_start");
  // Index 0 is the app_start line that installation writes, so the table's own lines begin at 1.
  std::size_t next = 1;
  for (const EventCase& c : cases) {
    // A case without a level does not advance next. If its call did write a line, the following
    // case would be compared with that line and fail.
    if (c.level == nullptr) continue;
    // Stops the test before an index past the end when a call wrote nothing.
    ASSERT_LT(next, lines.size()) << c.covers;
    const auto& line = lines[next++];
    EXPECT_EQ(line["level"], c.level) << c.covers;
    EXPECT_EQ(json(line["fields"]), json::parse(c.fields)) << c.covers;
    EXPECT_EQ(line["timestamp"], "2025-03-04T05:00:00Z") << c.covers;
  }
  // Twelve of the thirteen cases write a line, so next ends at 13, counting app_start; a larger
  // file means some call wrote more than its one line.
  EXPECT_EQ(next, lines.size()) << "one line per event, none for a filtered call";
}

TEST(LogEventsTest, AppStartNamesTheFolderFileVersionAndPlatform) {
  TempDir dir;
  {
    // No clock is passed, so the date in the file name is not known here and the file is found by
    // listing the folder. Neither "nested" nor "logs" exists yet; installation creates both.
    auto state = init_with_dir(dir / "nested" / "logs");
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ(state->log_dir, dir / "nested" / "logs");
    // The reported name is the base name, without the date suffix that the file on disk carries.
    EXPECT_EQ(state->file_name, "tolvane.log.jsonl");
  }
  const auto files = velto::testing::entry_names(dir / "nested" / "logs");
  ASSERT_EQ(files.size(), 1u);
  auto lines = parse_lines(dir / "nested" / "logs" / files[0]);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["level"], "INFO");
  EXPECT_EQ(json(lines[0]["fields"]), (json{{"app_version", std::string(built_in_version())},
                                            {"arch", "x86_64"},
                                            {"event", "app_start"},
                                            {"log_dir", (dir / "nested" / "logs").string()},
                                            {"log_file", "tolvane.log.jsonl"},
                                            {"message", "app started"},
                                            {"os", "linux"}}));
}

TEST(LogEventsTest, NothingIsWrittenWhenNoLogIsInstalled) {
  TempDir dir;
  { auto state = init_with_dir(dir.path(), [] { return sys_days(2025y / March / 4) + 5h; }); }
  log_click_stop(1, "user_stop", std::nullopt);  // after the thread's log ended: dropped, no crash
  // The one line is app_start, written while the log was still installed.
  EXPECT_EQ(parse_lines(dir / "tolvane.log.jsonl.2025-03-04").size(), 1u);
}

}  // namespace
}  // namespace velto::logger
