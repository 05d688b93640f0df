// The Auto Click and click-target rows of the command table, driven through the App exactly as the
// pages drive them, with the states managed as setup manages them: the arguments each row reads and
// what it refuses, the states it needs, and the exact answers.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "click_controller/click_controller.h"
#include "click_controller/click_fixtures.h"
#include "click_controller/recorder_activity.h"
#include "config/app_config.h"
#include "config/config_file.h"
#include "main/call.h"
#include "main/command_table.h"
#include "main/setup.h"
#include "runtime/runtime_flags.h"
#include "json_record/record.h"
#include "support/temp_dir.h"

namespace velto::main {
namespace {

using click_controller::ClickController;
using click_controller::RecorderActivity;
using framework::Reply;
using nlohmann::json;
using testing::answer;
using testing::call;
using testing::rejection;

// A recorder that the test switches between idle and busy.
class SwitchableRecorder final : public RecorderActivity {
 public:
  bool is_busy() const override { return busy; }
  // Atomic, so the test may flip it whichever thread a command asks from.
  std::atomic<bool> busy = false;
};

// The rows that look up the controller first; without it each must name the field `state` in its
// refusal.
const std::vector<std::string> kControllerRows = {
    "get_config", "get_status",   "start_click",  "start_click_unlimited", "stop_click",
    "stop_panic", "get_strategy", "set_strategy", "get_target_spec",       "set_target_spec",
};

// Gives each test a fresh idle controller whose settings are saved to config.json in a temporary
// folder. A test can therefore compare three views of one change: the reply, the live snapshot and
// the saved file.
class ClickCommandsTest : public ::testing::Test {
 protected:
  ClickCommandsTest() {
    // A run at (3, 4) every 20 ms, limited to a minute; its clicks are only recorded.
    controller = click_controller::testing::headless_controller(
        dir.path(), click_controller::testing::screen_point_settings(3, 4, 20, 60000), adapter);
    // As setup does: the configuration commands share the controller's store, and the controller
    // sends its events through a handle that does not own the App.
    app.manage(controller->settings_handle());
    app.manage(controller);
    // The conversion makes the interface the managed type, so the rows find the recorder as a
    // RecorderActivity and not as the test's own class.
    app.manage(std::shared_ptr<RecorderActivity>(recorder));
    // Aliasing an empty shared_ptr gives a pointer with no count behind it: releasing it never
    // deletes app, which is a plain member, and it is valid only while app lives.
    controller->set_app_handle(std::shared_ptr<framework::EventEmitter>(std::shared_ptr<void>(), &app));
    install_command_table(app);
  }
  // Setup stops the click loop before the App goes away.
  ~ClickCommandsTest() override { (void)controller->stop_click_loop(std::nullopt); }

  // The call's answer and what it printed to standard error.
  std::pair<Reply, std::string> call_capturing_stderr(const std::string& name, json payload) {
    ::testing::internal::CaptureStderr();
    // The capture has to be closed by GetCapturedStderr before another begins, so it spans just
    // this one call.
    Reply reply = call(app, name, std::move(payload));
    return {reply, ::testing::internal::GetCapturedStderr()};
  }

  // Reads the file anew on each call, so it shows what was saved and not what the controller holds
  // in memory.
  config::AppConfig saved() const { return config::load(dir / "config.json"); }

  // Members are destroyed in reverse order: the folder is declared first and so outlives the App
  // and the controller that use it.
  velto::testing::TempDir dir;
  std::shared_ptr<click_controller::testing::RecordingAdapter> adapter =
      std::make_shared<click_controller::testing::RecordingAdapter>();
  std::shared_ptr<SwitchableRecorder> recorder = std::make_shared<SwitchableRecorder>();
  framework::App app{framework::AppOptions{"com.velto.test", {}}};
  std::shared_ptr<ClickController> controller;
};

// Where two arguments are bad, the refusal must name the one read first: with spec "Somewhere" and
// meta 5 the text speaks of `spec` only.
TEST_F(ClickCommandsTest, RowsRejectBadArgumentsInReadingOrderAndChangeNothing) {
  const config::AppConfig before = controller->config_snapshot();
  const struct {
    const char* why;
    const char* name;
    // A Payload rather than plain json, so that the last case can send raw bytes.
    framework::Payload payload;
    std::string text;
  } cases[] = {
      {"strategy missing", "set_strategy", json::object(),
       "invalid args `strategy` for command `set_strategy`: command set_strategy missing required key strategy"},
      {"strategy null", "set_strategy", json{{"strategy", nullptr}},
       "invalid args `strategy` for command `set_strategy`: invalid type: null, expected struct "
       "PartialStrategyConfig"},
      {"strategy not an object", "set_strategy", json{{"strategy", 5}},
       "invalid args `strategy` for command `set_strategy`: invalid type: integer `5`, expected struct "
       "PartialStrategyConfig"},
      {"strategy id not a text", "set_strategy", json{{"strategy", {{"id", 7}}}},
       "invalid args `strategy` for command `set_strategy`: invalid type: integer `7`, expected a string"},
      {"spec missing", "set_target_spec", json{{"meta", json::object()}},
       "invalid args `spec` for command `set_target_spec`: command set_target_spec missing required key spec"},
      {"spec read before meta", "set_target_spec", json{{"spec", "Somewhere"}, {"meta", 5}},
       "invalid args `spec` for command `set_target_spec`: unknown variant `Somewhere`, expected one of `None`, "
       "`ScreenPoint`, `WindowRelative`"},
      {"spec variant incomplete", "set_target_spec", json{{"spec", {{"ScreenPoint", {{"x", 1}}}}}},
       "invalid args `spec` for command `set_target_spec`: missing field `y`"},
      {"meta not an object", "set_target_spec", json{{"spec", "None"}, {"meta", "DP-1"}},
       "invalid args `meta` for command `set_target_spec`: invalid type: string \"DP-1\", expected struct "
       "TargetMeta"},
      {"source not a text", "stop_click", json{{"source", 5}},
       "invalid args `source` for command `stop_click`: invalid type: integer `5`, expected a string"},
      {"bytes instead of arguments", "stop_click", framework::Bytes{1, 2},
       "invalid args `source` for command `stop_click`: command stop_click expected a value for key source but "
       "the IPC call used a bytes payload"},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    // When its body runs, stop_click prints a line to standard error, so silence here shows that
    // the refusal came from reading the arguments.
    const Reply reply = call(app, c.name, c.payload);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(reply, rejection(c.text)) << c.why;
    EXPECT_EQ(printed, "") << c.why << ": the body never ran";
  }
  EXPECT_EQ(controller->config_snapshot(), before);
  EXPECT_FALSE(std::filesystem::exists(dir / "config.json")) << "nothing was saved";
  // Still 0, so none of the refused calls started a run.
  EXPECT_EQ(controller->current_run_id(), 0u);
}

TEST_F(ClickCommandsTest, RowsNeedTheControllerAndTheStartsTheRecorder) {
  framework::App bare{framework::AppOptions{"com.velto.test", {}}};
  install_command_table(bare);
  // Holds acceptable arguments for every row, which leaves the missing state as the only reason to
  // refuse.
  const json payload = {{"source", "tray"}, {"strategy", json::object()}, {"spec", "None"}};
  for (const auto& name : kControllerRows) {
    EXPECT_EQ(call(bare, name, payload), rejection("state not managed for field `state` on command `" + name + "`"));
  }

  // With the controller present the lookup gets one step further, and the refusal now names
  // `recorder`.
  framework::App without_recorder{framework::AppOptions{"com.velto.test", {}}};
  without_recorder.manage(controller);
  install_command_table(without_recorder);
  for (const char* name : {"start_click", "start_click_unlimited"}) {
    EXPECT_EQ(call(without_recorder, name),
              rejection(std::string("state not managed for field `recorder` on command `") + name + "`"));
  }
  EXPECT_EQ(controller->current_run_id(), 0u);
  // The unlimited start would remove this limit, so the unchanged minute shows that its body was
  // not reached.
  EXPECT_EQ(controller->config_snapshot().behavior.max_duration_ms, 60000u) << "the refused start changed nothing";
}

TEST_F(ClickCommandsTest, ARunStartsStopsAndReportsThroughTheRows) {
  EXPECT_EQ(call(app, "get_status"), answer(R"({"status":"Idle","reason":null})"));

  EXPECT_EQ(call(app, "start_click"), answer(R"({"status":"Running","reason":null})"));
  // Clicks come from the loop after the reply, so the test waits for one; going on without it
  // would index an empty list below.
  ASSERT_TRUE(adapter->wait_for_clicks(1));
  EXPECT_EQ(adapter->clicks()[0].point, (platform::Point{3, 4}));
  EXPECT_EQ(call(app, "start_click"), answer(R"({"status":"Running","reason":null})")) << "a second start changes nothing";
  EXPECT_EQ(call(app, "get_status"), answer(R"({"status":"Running","reason":null})"));

  // Only the first stop ends a run. The other two reach an idle controller and must give the same
  // answer, and a null source counts as no source.
  const struct {
    const char* why;
    json payload;
    const char* printed;
  } stops[] = {
      {"no source", json::object(), "[Backend] stop_click requested (source=unknown)\n"},
      {"null source", json{{"source", nullptr}}, "[Backend] stop_click requested (source=unknown)\n"},
      {"named source", json{{"source", "tray"}}, "[Backend] stop_click requested (source=tray)\n"},
  };
  for (const auto& stop : stops) {
    const auto [reply, printed] = call_capturing_stderr("stop_click", stop.payload);
    EXPECT_EQ(reply, answer(R"({"status":"Stopped","reason":null})")) << stop.why;
    EXPECT_EQ(printed, stop.printed) << stop.why;
  }
  // "Stopped" is only the answer to a stop; a status read afterwards says "Idle".
  EXPECT_EQ(call(app, "get_status"), answer(R"({"status":"Idle","reason":null})"));

  EXPECT_EQ(call(app, "start_click"), answer(R"({"status":"Running","reason":null})"));
  // The reason outlives the run: a second panic stop while idle repeats it, and the later status
  // is "Idle" with "panic_hotkey" still attached. An ordinary stop leaves the reason null, as seen
  // above.
  EXPECT_EQ(call(app, "stop_panic"), answer(R"({"status":"Stopped","reason":"panic_hotkey"})"));
  EXPECT_EQ(call(app, "stop_panic", json{{"anything", 1}}), answer(R"({"status":"Stopped","reason":"panic_hotkey"})"));
  EXPECT_EQ(call(app, "get_status"), answer(R"({"status":"Idle","reason":"panic_hotkey"})"));
}

TEST_F(ClickCommandsTest, TeardownEndsARunningLoopBeforeTheAppGoes) {
  // A teardown with nothing running must also leave the App usable, since the start below goes
  // through it.
  teardown(app);
  EXPECT_EQ(call(app, "get_status"), answer(R"({"status":"Idle","reason":null})")) << "nothing to end while idle";
  EXPECT_EQ(call(app, "start_click"), answer(R"({"status":"Running","reason":null})"));
  ASSERT_TRUE(adapter->wait_for_clicks(1));
  teardown(app);
  // The stop joined the loop: the run has left its slot, and the App may go.
  EXPECT_EQ(controller->status(), click_controller::ClickStatus::Idle);
  // Counted after the teardown. A loop still alive would add a click every 20 ms, and the second
  // count could then differ.
  const auto clicks = adapter->clicks().size();
  EXPECT_EQ(call(app, "get_status"), answer(R"({"status":"Idle","reason":null})"));
  EXPECT_EQ(adapter->clicks().size(), clicks);
}

// Both starts ask the recorder first, so a refused unlimited start must not already have removed
// the limit.
TEST_F(ClickCommandsTest, StartsAreRefusedWhileRecordingAndTheUnlimitedStartDropsTheLimit) {
  recorder->busy = true;
  EXPECT_EQ(call(app, "start_click"), rejection("recording_active"));
  EXPECT_EQ(call(app, "start_click_unlimited"), rejection("recording_active"));
  EXPECT_EQ(controller->current_run_id(), 0u);
  EXPECT_EQ(controller->config_snapshot().behavior.max_duration_ms, 60000u);

  recorder->busy = false;
  EXPECT_EQ(call(app, "start_click_unlimited"), answer(R"({"status":"Running","reason":null})"));
  ASSERT_TRUE(adapter->wait_for_clicks(1));
  // The limit is gone from the live settings and, on the next line, from the saved file: an
  // unlimited start is a lasting change, not one for a single run.
  EXPECT_EQ(controller->config_snapshot().behavior.max_duration_ms, std::nullopt);
  EXPECT_EQ(saved().behavior.max_duration_ms, std::nullopt);
  EXPECT_EQ(call(app, "stop_click"), answer(R"({"status":"Stopped","reason":null})"));
  EXPECT_EQ(controller->config_snapshot().behavior.max_duration_ms, std::nullopt) << "the limit stays removed";
}

TEST_F(ClickCommandsTest, ConfigAndStrategyRowsAnswerTheLiveSettings) {
  EXPECT_EQ(call(app, "get_config"), answer(json_record::to_text(controller->config_snapshot())));
  EXPECT_EQ(call(app, "get_strategy"), answer(R"({"id":"fixed_interval","params":{"intervalMs":20}})"));

  // The stored params are merged, not replaced: intervalMs 20 from the fixture's fixed interval
  // survives the change to jitter_interval.
  EXPECT_EQ(call(app, "set_strategy",
                 json{{"strategy", {{"id", "jitter_interval"}, {"params", {{"baseMs", 100}, {"jitterMs", 10}}}}}}),
            answer(R"({"id":"jitter_interval","params":{"baseMs":100,"intervalMs":20,"jitterMs":10}})"));
  // Without an id the strategy keeps the one it has, and only jitterMs moves, from 10 to 50.
  EXPECT_EQ(call(app, "set_strategy", json{{"strategy", {{"params", {{"jitterMs", 50}}}}}}),
            answer(R"({"id":"jitter_interval","params":{"baseMs":100,"intervalMs":20,"jitterMs":50}})"))
      << "merged into the stored params, keys in byte order";
  const config::StrategyConfig stored = controller->config_snapshot().behavior.strategy;
  EXPECT_EQ(saved().behavior.strategy, stored);
  EXPECT_EQ(call(app, "get_strategy"), answer(json_record::to_text(stored)));

  // An unknown id is refused as a whole, so the stored strategy must be the same before and after.
  EXPECT_EQ(call(app, "set_strategy", json{{"strategy", {{"id", "burst"}}}}),
            rejection("invalid strategy: not found: burst"));
  EXPECT_EQ(controller->config_snapshot().behavior.strategy, stored);
  EXPECT_EQ(call(app, "get_config"), answer(json_record::to_text(controller->config_snapshot())));
}

TEST_F(ClickCommandsTest, ParametersNestedDeeperThanTheFileHoldsAreRefusedNotSaved) {
  // `depth` arrays, one inside the other, beside the interval.
  auto params = [](int depth) {
    json inner = json::array();
    for (int i = 1; i < depth; ++i) inner = json::array({std::move(inner)});
    return json{{"intervalMs", 20}, {"nested", std::move(inner)}};
  };
  // The argument readers take up to 126 (set_strategy) and 125 (set_config) such arrays; the file,
  // where the parameters sit inside the document, behavior and strategy, holds 123.
  const config::AppConfig before = controller->config_snapshot();
  const Reply refused = rejection("failed to serialize config: recursion limit exceeded");
  // Each command is tried at the deepest nesting its reader takes and at 124, one more than the
  // file holds. The arguments are thus read successfully and the refusal comes from saving. In the
  // file four objects enclose the arrays (document, behavior, strategy, params), so 123 arrays
  // make 127 levels and 124 make 128.
  EXPECT_EQ(call(app, "set_strategy", json{{"strategy", {{"params", params(126)}}}}), refused);
  EXPECT_EQ(call(app, "set_strategy", json{{"strategy", {{"params", params(124)}}}}), refused);
  EXPECT_EQ(call(app, "set_config", json{{"behavior", {{"strategy", {{"params", params(125)}}}}}}), refused);
  EXPECT_EQ(call(app, "set_config", json{{"behavior", {{"strategy", {{"params", params(124)}}}}}}), refused);
  // The save is refused before the live settings change; otherwise memory would hold a strategy
  // that the file cannot.
  EXPECT_EQ(controller->config_snapshot(), before);
  EXPECT_FALSE(std::filesystem::exists(dir / "config.json")) << "nothing was saved";

  // The deepest value that is accepted has to survive the whole way: saved, loaded again and equal
  // to what was sent.
  const Reply deepest = call(app, "set_strategy", json{{"strategy", {{"params", params(123)}}}});
  ASSERT_TRUE(deepest.ok) << deepest.json;
  ::testing::internal::CaptureStderr();
  const config::AppConfig loaded = saved();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "the next start reads it back";
  EXPECT_EQ(loaded.behavior.strategy, controller->config_snapshot().behavior.strategy);
  EXPECT_EQ(loaded.behavior.strategy.params, params(123));
}

TEST_F(ClickCommandsTest, TargetSpecRowsStoreAndAnswerTheClickTarget) {
  // A negative coordinate is valid. The window left out here comes back as an explicit null in the
  // answer below.
  EXPECT_EQ(call(app, "set_target_spec",
                 json{{"spec", {{"ScreenPoint", {{"x", -10}, {"y", 20}}}}},
                      {"meta", {{"device", "DP-1"}, {"coordSpace", "logical"}}}}),
            answer("null"));
  EXPECT_EQ(call(app, "get_target_spec"), answer(R"({"ScreenPoint":{"x":-10,"y":20,"window":null}})"));
  config::TargetMeta meta;
  meta.device = "DP-1";
  meta.coord_space = config::CoordSpace::logical;
  EXPECT_EQ(controller->config_snapshot().behavior.target_meta, meta);
  EXPECT_EQ(saved().behavior.target_meta, meta);

  // The variant without data travels as a bare string, both in the argument and in the answer. The
  // meta is replaced on each call, not merged, so null clears the stored device and coordinate
  // space.
  EXPECT_EQ(call(app, "set_target_spec", json{{"spec", "None"}, {"meta", nullptr}}), answer("null"));
  EXPECT_EQ(call(app, "get_target_spec"), answer(R"("None")"));
  EXPECT_EQ(controller->config_snapshot().behavior.target_meta, std::nullopt) << "no meta removes the stored one";
  EXPECT_EQ(saved().behavior.target_meta, std::nullopt);
}

}  // namespace
}  // namespace velto::main

namespace velto::main {
namespace {

// The runtime rows share the recorder and the controller with the click rows.
TEST_F(ClickCommandsTest, RuntimeStartsAreRefusedWhileRecordingOrWhileARunIsUnderWay) {
  recorder->busy = true;
  // The argument is valid, so only the busy recorder can be the reason for the refusal.
  EXPECT_EQ(call(app, "run_runtime_task", json{{"taskInput", "t"}}), rejection("recording_active"));
  EXPECT_FALSE(runtime::runtime_active()) << "a refused start claims nothing";

  recorder->busy = false;
  // The flags belong to the process, not to the App. Setting them by hand imitates a run under way
  // without starting one, and they must be cleared again or later tests in the same program would
  // see a run.
  runtime::runtime_active_flag().store(true);
  runtime::stop_requested_flag().store(true);
  EXPECT_EQ(call(app, "run_runtime_task", json{{"taskInput", "t"}}), rejection("runtime_running"));
  // A start that cleared the stop request before checking for a running run would cancel the stop
  // that run has yet to see.
  EXPECT_TRUE(runtime::stop_requested()) << "a refused start leaves the running run's stop request alone";
  runtime::runtime_active_flag().store(false);
  runtime::stop_requested_flag().store(false);

  EXPECT_EQ(call(app, "run_runtime_task"),
            rejection("invalid args `taskInput` for command `run_runtime_task`: command run_runtime_task missing "
                      "required key taskInput"))
      << "taskInput is required";
  // Stopping with no run under way is not an error: the call answers null and still raises the
  // flag, which is why it is lowered again below.
  EXPECT_EQ(call(app, "stop_runtime_task"), answer("null"));
  EXPECT_TRUE(runtime::stop_requested());
  runtime::stop_requested_flag().store(false);
}

}  // namespace
}  // namespace velto::main
