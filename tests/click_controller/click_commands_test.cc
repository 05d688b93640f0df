// The Auto Click command bodies as the pages see them: exact answers and error texts, the refusals
// while the recorder is busy, the strategy and target commands against the saved file, the panic
// stop's event and the close-button preference.
#include "click_controller/click_commands.h"

#include <gtest/gtest.h>

#include "click_fixtures.h"
#include "config/config_file.h"

namespace velto::click_controller {
namespace {

using namespace std::chrono_literals;
using testing::ProcessLog;
using testing::RecordingAdapter;
using velto::testing::TempDir;

// Gives every start the busy answer, so a start handed this recorder has to take its refusal path.
class BusyRecorder final : public RecorderActivity {
 public:
  bool is_busy() const override { return true; }
};

class ClickCommandsTest : public ::testing::Test {
 protected:
  // Each call builds a new controller over the fixture's directory and hands it the shared
  // adapter, so a test can read the clicks of all its runs from adapter_.
  std::shared_ptr<ClickController> controller_on(config::AppConfig settings) {
    return testing::headless_controller(dir_.path(), std::move(settings), adapter_);
  }
  // Reads the file anew on each call, so a comparison with it shows what reached the disk and not
  // merely what the controller holds in memory.
  config::AppConfig saved() { return config::load(dir_ / "config.json"); }

  TempDir dir_;
  std::shared_ptr<RecordingAdapter> adapter_ = std::make_shared<RecordingAdapter>();
  NoRecorder idle_recorder_;
  BusyRecorder busy_recorder_;
};

// The comparisons are made on the written JSON, so they also fix the key order and that an absent
// reason is written as null instead of being left out.
std::string text(const ClickStatusResponse& response) { return json_record::to_text(response); }

TEST_F(ClickCommandsTest, StatusAnswersAcrossARun) {
  // The arguments are x, y and the interval in milliseconds; a fourth one, where given, is the
  // maximum duration.
  auto controller = controller_on(testing::screen_point_settings(1, 2, 20));
  EXPECT_EQ(text(get_status(*controller)), R"({"status":"Idle","reason":null})");

  ::testing::internal::CaptureStderr();
  // Without a run a stop still succeeds and still prints its line; a source that is not given is
  // printed as "unknown".
  auto stopped = stop_click(*controller, std::nullopt);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[Backend] stop_click requested (source=unknown)\n");
  ASSERT_TRUE(stopped);
  EXPECT_EQ(text(*stopped), R"({"status":"Stopped","reason":null})");

  auto started = start_click(*controller, idle_recorder_);
  ASSERT_TRUE(started);
  EXPECT_EQ(text(*started), R"({"status":"Running","reason":null})");
  ASSERT_TRUE(adapter_->wait_for_clicks(1));
  EXPECT_EQ(text(get_status(*controller)), R"({"status":"Running","reason":null})");

  ::testing::internal::CaptureStderr();
  stopped = stop_click(*controller, "hotkey");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[Backend] stop_click requested (source=hotkey)\n");
  EXPECT_EQ(text(*stopped), R"({"status":"Stopped","reason":null})");
  // "Stopped" is only the answer to the stop itself: a status query right after it says "Idle".
  EXPECT_EQ(text(get_status(*controller)), R"({"status":"Idle","reason":null})");

  // No run is active here, yet the panic stop records its reason; the start below then has a
  // reason to clear.
  auto panicked = stop_panic(*controller);
  ASSERT_TRUE(panicked);
  EXPECT_EQ(text(*panicked), R"({"status":"Stopped","reason":"panic_hotkey"})");
  ASSERT_TRUE(start_click(*controller, idle_recorder_));
  // The adapter counts over both runs of this test, so the first run's clicks are part of the 2.
  ASSERT_TRUE(adapter_->wait_for_clicks(2));
  EXPECT_EQ(text(get_status(*controller)), R"({"status":"Running","reason":null})") << "a start clears the reason";
  stop_panic(*controller);
  // Offered after the panic and of lower priority, so the query below must still give
  // "panic_hotkey".
  controller->record_stop_reason(StopReason::WindowClosed);
  EXPECT_EQ(text(get_status(*controller)), R"({"status":"Idle","reason":"panic_hotkey"})");
}

TEST_F(ClickCommandsTest, StartsAreRefusedWhileTheRecorderIsBusy) {
  auto controller = controller_on(testing::screen_point_settings(1, 2, 20, 5000));
  // Both commands have the same signature, so one loop can call them through a function pointer.
  for (auto* start : {&start_click, &start_click_unlimited}) {
    auto refused = (*start)(*controller, busy_recorder_);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "recording_active");
  }
  // Run id 0 means that no run is active; the first run would have made it 1.
  EXPECT_EQ(controller->current_run_id(), 0u);
  // This matters for the unlimited start, which removes the maximum duration: the recorder has to
  // be asked before the settings are touched, or a refusal would still lose the 5000 ms.
  EXPECT_EQ(controller->config_snapshot().behavior.max_duration_ms, 5000u) << "the refused start changed nothing";
  EXPECT_TRUE(adapter_->clicks().empty());
}

TEST_F(ClickCommandsTest, AnUnlimitedStartRemovesTheMaximumDurationForGood) {
  auto controller = controller_on(testing::screen_point_settings(1, 2, 20, 100));
  auto started = start_click_unlimited(*controller, idle_recorder_);
  ASSERT_TRUE(started);
  EXPECT_EQ(started->status, "Running");
  // The limit has to be gone from the live settings and from the file: with only one of them
  // changed, a restart or a later save could bring the 100 ms back.
  EXPECT_EQ(controller->config_snapshot().behavior.max_duration_ms, std::nullopt);
  EXPECT_EQ(saved().behavior.max_duration_ms, std::nullopt);
  // Real time must pass the old 100 ms limit for a watchdog to act; a loaded machine only lets more
  // of it pass, so this pause cannot make a correct run fail.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(controller->status(), ClickStatus::Running) << "no watchdog ends the run";
  stop_click(*controller, "test");
  // The stop does not put the old limit back, so a later ordinary start is unlimited too.
  EXPECT_EQ(controller->config_snapshot().behavior.max_duration_ms, std::nullopt);
}

TEST_F(ClickCommandsTest, StrategyIsMergedCheckedSavedAndOnlyThenLive) {
  auto settings = testing::screen_point_settings(1, 2, 20);
  settings.behavior.strategy = config::StrategyConfig{"jitter_interval", {{"baseMs", 200}, {"jitterMs", 30}}};
  auto controller = controller_on(settings);
  EXPECT_EQ(json_record::to_text(get_strategy(*controller)), R"({"id":"jitter_interval","params":{"baseMs":200,"jitterMs":30}})");

  // A partial without an id keeps the stored one, and its params are merged key by key: baseMs
  // stays 200 while jitterMs goes from 30 to 50.
  auto changed = set_strategy(*controller, {std::nullopt, nlohmann::json{{"jitterMs", 50}}});
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_EQ(json_record::to_text(*changed), R"({"id":"jitter_interval","params":{"baseMs":200,"jitterMs":50}})");
  EXPECT_EQ(get_strategy(*controller), *changed);
  EXPECT_EQ(saved().behavior.strategy, *changed);

  // The first case changes the id without params, and the stored baseMs and jitterMs do not stand
  // in for intervalMs. The second keeps jitter_interval and goes one below the minimum of 20. The
  // third names an unknown id. Each error carries the "invalid strategy: " prefix.
  struct Case {
    config::PartialStrategyConfig partial;
    const char* error;
  } refusals[] = {
      {{"fixed_interval", std::nullopt}, "invalid strategy: invalid params: fixed_interval parse failed: missing field `intervalMs`"},
      {{std::nullopt, nlohmann::json{{"baseMs", 19}}}, "invalid strategy: invalid params: base_ms 19 below MIN_INTERVAL_MS 20"},
      {{"burst", std::nullopt}, "invalid strategy: not found: burst"},
  };
  for (const auto& c : refusals) {
    auto refused = set_strategy(*controller, c.partial);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), c.error);
  }
  // Compared with the strategy set above, not the initial one: jitterMs must still be 50 after
  // three refusals.
  EXPECT_EQ(get_strategy(*controller), *changed) << "refusals leave the live strategy";
  EXPECT_EQ(saved().behavior.strategy, *changed) << "and the file";
}

TEST_F(ClickCommandsTest, AStrategyThatCannotBeSavedIsNotMadeLive) {
  auto settings = testing::screen_point_settings(1, 2, 20);
  // An ordinary file stands where the config directory would have to be, so creating that
  // directory fails and with it every save.
  std::ofstream(dir_ / "blocker") << "x";
  // Built by hand because the settings path must lead through the blocker, while the fixture's
  // helper takes only the directory.
  auto controller = std::make_shared<ClickController>(
      std::make_shared<config::SettingsStore>(dir_ / "blocker" / "config.json", settings), ClickPlatform{
          .windows = platform::default_windows(),
          .input = std::make_shared<testing::CursorOnlyInput>(std::nullopt),
          .monitor_by_device = [](std::string_view) { return std::optional<screen::MonitorInfo>(); },
          .adapter = adapter_});
  auto refused = set_strategy(*controller, {std::nullopt, nlohmann::json{{"intervalMs", 300}}});
  ASSERT_FALSE(refused);
  // A starts-with check: the text after the prefix is left open, as it describes the failure of
  // the file system.
  EXPECT_EQ(refused.error().rfind("failed to create config dir: ", 0), 0u) << refused.error();
  // The interval is still the initial 20 ms and not the requested 300, so saving comes before the
  // change goes live.
  EXPECT_EQ(get_strategy(*controller), config::fixed_interval_strategy(20));
}

TEST_F(ClickCommandsTest, TargetSpecIsStoredWithItsMetaAndKeepsTheOtherModeParts) {
  auto settings = config::default_app_config();
  config::ModeState mode_state;
  // Only the dynamic-track part is filled in. It must not be taken for a target, and setting a
  // target later must not drop it.
  mode_state.dynamic_track = config::ModeStateDynamicTrack{"set-1", std::nullopt};
  settings.behavior.mode_state = mode_state;
  config::TargetMeta meta;
  meta.device = "DP-1";
  meta.coord_space = config::CoordSpace::logical;
  settings.behavior.target_meta = meta;
  auto controller = controller_on(settings);
  EXPECT_EQ(json_record::to_text(get_target_spec(*controller)), R"("None")") << "only a dynamic-track part";

  auto spec = json_record::read_value<config::TargetSpec>(nlohmann::json::parse(R"({"ScreenPoint":{"x":10,"y":-20}})"));
  ASSERT_TRUE(spec);
  // The missing meta is an instruction to clear, not to keep: the DP-1 meta stored above must be
  // gone afterwards.
  ASSERT_TRUE(set_target_spec(*controller, *spec, std::nullopt));
  EXPECT_EQ(json_record::to_text(get_target_spec(*controller)), R"({"ScreenPoint":{"x":10,"y":-20,"window":null}})");
  // A copy taken once, so the checks below and the comparison with the file all look at the same
  // state.
  const auto live = controller->config_snapshot().behavior;
  EXPECT_EQ(live.target_meta, std::nullopt) << "no meta removes the stored one";
  ASSERT_TRUE(live.mode_state);
  EXPECT_EQ(live.mode_state->dynamic_track, mode_state.dynamic_track);
  EXPECT_EQ(saved().behavior, live);

  // A default-made spec is the "None" target; storing it clears the target and still stores the
  // meta given with it.
  ASSERT_TRUE(set_target_spec(*controller, config::TargetSpec{}, meta));
  EXPECT_EQ(json_record::to_text(get_target_spec(*controller)), R"("None")");
  EXPECT_EQ(controller->config_snapshot().behavior.target_meta, meta);
}

TEST_F(ClickCommandsTest, GetConfigIsTheLiveDocument) {
  auto settings = testing::screen_point_settings(3, 4, 40);
  auto controller = controller_on(settings);
  // The whole document is compared, so a field lost or altered on the way to the controller would
  // show up here.
  EXPECT_EQ(get_config(*controller), settings);
}

TEST_F(ClickCommandsTest, PanicStopEndsTheRunAndTellsThePages) {
  auto& log = ProcessLog::get();
  auto controller = controller_on(testing::screen_point_settings(1, 2, 20));
  auto events = std::make_shared<testing::EventRecorder>();
  controller->set_app_handle(events);

  // The log is shared by the whole process, so the mark limits each search to what was logged
  // after it.
  auto mark = log.mark();
  EXPECT_EQ(panic_stop(*controller), (StatusChangedPayload{"Idle", "panic_hotkey"}));
  // A panic without a run has its own event name; the pages get the same payload in both cases.
  EXPECT_EQ(log.events(mark, "panic_triggered_idle").size(), 1u);

  ASSERT_TRUE(start_click(*controller, idle_recorder_));
  ASSERT_TRUE(adapter_->wait_for_clicks(2));
  mark = log.mark();
  EXPECT_EQ(panic_stop(*controller), (StatusChangedPayload{"Idle", "panic_hotkey"}));
  const auto panics = log.events(mark, "panic_triggered");
  ASSERT_EQ(panics.size(), 1u);
  EXPECT_EQ(panics[0]["fields"]["run_id"], 1);
  const auto stops = log.events(mark, "click_stop");
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0]["fields"]["stop_reason"], "panic_hotkey");

  const auto changed = events->named("status-changed");
  // One event for each panic stop, the idle one included; the start between them sends none. Index
  // 1 is therefore the panic that ended the run.
  ASSERT_EQ(changed.size(), 2u);
  EXPECT_EQ(changed[1].payload.dump(), R"({"status":"Idle","reason":"panic_hotkey"})");
  const auto effects = events->named("click_fx");
  ASSERT_GE(effects.size(), 2u);
  EXPECT_EQ(effects[0].payload["x"], 1);
  EXPECT_EQ(effects[0].payload["y"], 2);
  // Walks the payload from its beginning, so the order of the keys is checked and not just their
  // presence.
  EXPECT_EQ(std::vector<std::string>({"x", "y", "ts"}),
            (std::vector<std::string>{effects[0].payload.begin().key(), std::next(effects[0].payload.begin()).key(),
                                      std::next(effects[0].payload.begin(), 2).key()}));
  const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch()).count();
  // The timestamp is wall-clock time in milliseconds since the epoch; the 5 seconds allow for the
  // time between the click and this line.
  EXPECT_NEAR(effects[0].payload["ts"].get<double>(), static_cast<double>(now_ms), 5000.0);
}

TEST_F(ClickCommandsTest, CloseButtonPreference) {
  framework::App app({.identifier = "com.velto.test", .jobs = {}});
  EXPECT_TRUE(close_to_tray_preference(app)) << "no controller yet: the default, minimise to tray";
  auto settings = config::default_app_config();
  settings.preference.close_button_behavior = config::CloseButtonBehaviorPref::exit_application;
  // The preference is looked up through the app, so it takes effect only once a controller is
  // managed there.
  app.manage(controller_on(settings));
  EXPECT_FALSE(close_to_tray_preference(app));
}

}  // namespace
}  // namespace velto::click_controller
