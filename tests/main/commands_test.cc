// The commands of the shell, the inline commands and the configuration commands, driven through the
// installed command table exactly as the pages drive them.
#include "main/command_table.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "config/app_config.h"
#include "config/config_file.h"
#include "config/settings_store.h"
#include "config/template_store.h"
#include "hotkey/capture_mode.h"
#include "main/call.h"
#include "main/hotkey_capture.h"
#include "json_record/record.h"
#include "recording/recorder.h"
#include "recording/recording_commands.h"
#include "recording/recording_fixtures.h"
#include "click_controller/click_fixtures.h"
#include "support/eventually.h"
#include "support/manual_timers.h"
#include "support/temp_dir.h"

namespace velto::main {
namespace {

using framework::Reply;
using testing::answer;
using testing::call;
using testing::rejection;

// Drives the command table through an App whose only managed state at first is a settings store
// over a temporary file; tests that need a recorder add it themselves. A command's effect is read
// from its reply, the store's snapshot, the saved file or the events it emits. The hotkey capture
// tests partly bypass the App and move manual timers instead of waiting. The capture flag and the
// template root belong to the whole process, so tests that use them depend on the state they find
// and leave.
class CommandsTest : public ::testing::Test {
 protected:
  CommandsTest() {
    config::AppConfig initial = config::default_app_config();
    // Fixes the language, so that the English summaries expected below do not depend on the
    // default.
    initial.preference.language = config::LanguagePref::en_us;
    store = std::make_shared<config::SettingsStore>(dir / "config.json", initial);
    app.manage(store);
    install_command_table(app);
  }

  // Returns the raw text of the file, or an empty string if it cannot be opened, so a missing save
  // shows up as a failed parse or comparison.
  std::string stored_file() const {
    std::ifstream in(dir / "config.json");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Declared first and so destroyed last: the folder is still there while the App and the store
  // are taken down.
  velto::testing::TempDir dir;
  framework::App app{framework::AppOptions{"com.velto.test", {}}};
  // The same object the App manages, so a snapshot taken here shows what the commands changed.
  std::shared_ptr<config::SettingsStore> store;
};

TEST(CommandTableRowsTest, HoldsExactlyTheCommandsWhoseBodiesExist) {
  // Compared as a whole and in order, so a new command needs its entry at its sorted place here,
  // and one in the set below if it runs as a job.
  const std::vector<std::string> expected = {
      "cancel_pick_target", "capture_template", "check_accessibility_permission",
      "check_input_monitoring_permission", "check_screen_recording_permission", "check_update", "clear_fx_overlay",
      "delete_template", "diagnose_keyboard_hook", "download_and_install", "download_update", "exit_app",
      "get_config", "get_current_intent", "get_cursor_position", "get_function_key_mode", "get_install_channel",
      "get_intent_summary", "get_mouse_move_tick", "get_os_version", "get_platform", "get_status",
      "get_strategy", "get_target_spec", "get_window_guard_for_point", "hide_fx_capture_overlay",
      "list_intents", "list_screens", "list_strategies", "minimize_to_tray", "open_accessibility_settings",
      "open_external_url", "open_input_monitoring_settings", "open_log_dir", "open_mini_window",
      "open_screen_recording_settings", "pick_target_once", "push_recording_event", "request_accessibility_permission",
      "request_input_monitoring_permission", "request_screen_recording_permission", "run_runtime_task",
      "set_auto_update_enabled", "set_config", "set_current_intent", "set_hotkey_capture_mode", "set_strategy",
      "set_target_spec", "set_updater_endpoints", "show_fx_capture_overlay", "start_click", "start_click_unlimited",
      "start_recording", "start_recording_replay", "stop_click", "stop_panic", "stop_recording",
      "stop_recording_replay", "stop_runtime_task", "submit_feedback",
      "submit_fx_capture_rect", "take_hotkey_register_failures",
  };
  // The pick waits for the user's press, a run for its start delay, the hook diagnosis for its duration,
  // the update commands for the network and a capture rectangle for the desktop snapshot, so they (and
  // the pick's cancel and the run's stop) run as jobs; all else on the event loop.
  const std::set<std::string> asynchronous = {
      "cancel_pick_target", "check_update",     "diagnose_keyboard_hook", "download_and_install", "download_update",
      "pick_target_once",   "run_runtime_task", "stop_recording",         "stop_runtime_task",   "submit_feedback",
      "submit_fx_capture_rect"};
  const CommandTable table = command_table();
  EXPECT_EQ(table.names(), expected);
  // No command of the pages has a name of these lengths; the pages rely on nothing else matching.
  const std::set<std::size_t> free_lengths = {9, 13, 24, 25, 28, 31, 34};
  for (const auto& name : table.names()) {
    EXPECT_EQ(table.find(name)->mode, asynchronous.contains(name) ? Mode::async : Mode::sync) << name;
    EXPECT_TRUE(valid_command_name(name)) << name;
    // A command with a 13-letter name, say, would fail here even if it were listed above.
    EXPECT_FALSE(free_lengths.contains(name.size())) << name;
  }
}

TEST_F(CommandsTest, ReplayRowsNeedTheRecorderAndStopOnlyARunningReplay) {
  for (const char* name : {"start_recording_replay", "stop_recording_replay"}) {
    // The third letter tells the names apart: "start" has an 'a' there and "stop" an 'o'. The
    // start row misses the controller first, the stop row the recorder.
    EXPECT_EQ(call(app, name, nlohmann::json{{"request", {{"sessionId", "s"}}}}),
              rejection(std::string("state not managed for field `") +
                        (name[2] == 'a' ? "controller" : "recorder") + "` on command `" + name + "`"));
  }
  app.manage(std::make_shared<recording::RecorderManager>());
  // With a recorder managed the lookup succeeds, and the refusal now comes from the replay state.
  // The source is optional and does not alter the answer.
  EXPECT_EQ(call(app, "stop_recording_replay", nlohmann::json{{"source", "user"}}), rejection("replay not active"));
  EXPECT_EQ(call(app, "stop_recording_replay"), rejection("replay not active"));
}

// A stop waits while the hooks hand on what the user did before it; the pages' other calls are
// answered meanwhile, and the stop's answer comes once the drain is over, with the drain's shortfall.
TEST_F(CommandsTest, AStopWaitingForTheHooksToDrainLeavesOtherCallsAnswered) {
  auto hooks = std::make_shared<recording::testing::ScriptedHooks>();
  auto desktop = std::make_shared<recording::testing::FakeDesktop>();
  auto recorder = std::make_shared<recording::RecorderManager>(
      recording::windows_hook::HookServices{hooks, desktop, std::make_shared<recording::testing::SetClock>(), nullptr});
  app.manage(recorder);
  // This controller is only handed to start_recording and never started.
  auto controller = click_controller::testing::headless_controller(
      dir.path(), click_controller::testing::screen_point_settings(1, 2, 60000),
      std::make_shared<click_controller::testing::RecordingAdapter>());
  std::vector<std::string> results;
  // Trace events of other kinds arrive on the same channel, so only those that mention the result
  // are kept.
  app.listen("trace-event", [&](const framework::Event& e) {
    if (e.payload_json.find("recording.result") != std::string_view::npos) results.emplace_back(e.payload_json);
  });
  ASSERT_TRUE(recording::start_recording(app, *controller, recorder, std::nullopt, [] { return false; }));
  std::promise<void> drained;
  // The drain waits on this future, so the test decides when it ends by setting the promise.
  hooks->drain_hold = drained.get_future().share();
  hooks->left_unhandled = 3;
  // Uses invoke and not call, because call waits for the reply and would block here until the hang
  // limit: the promise is only set further down.
  auto stopping = app.invoke("stop_recording", nlohmann::json::object(), "new");
  // Waits until the drain has really begun; otherwise the next call might be answered before the
  // stop had got that far, and the test would show nothing.
  ASSERT_TRUE(velto::testing::eventually([&] { return hooks->drains.load() == 1; }));
  EXPECT_EQ(call(app, "get_platform"), answer(R"("linux")"));
  // A zero wait only asks whether the reply is there yet.
  EXPECT_EQ(stopping.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "the drain still runs";
  drained.set_value();
  const Reply stopped = testing::settle(std::move(stopping));
  ASSERT_TRUE(stopped.ok) << stopped.json;
  EXPECT_EQ(nlohmann::json::parse(stopped.json)["status"], "completed");
  // The result event need not have arrived when the reply does, so it is waited for separately.
  ASSERT_TRUE(velto::testing::eventually([&] { return !results.empty(); }));
  EXPECT_EQ(nlohmann::json::parse(results[0])["payload"]["hook_events_unhandled"], 3) << results[0];
}

TEST_F(CommandsTest, ExitAppAsksTheApplicationToEndWithCodeZero) {
  std::vector<int> requested;
  // The handler records the request in place of ending the program, so the test can go on and
  // check that exactly one came.
  app.set_exit_handler([&](int code) { requested.push_back(code); });
  EXPECT_EQ(call(app, "exit_app"), answer("null"));
  EXPECT_EQ(requested, std::vector<int>{0});
  EXPECT_EQ(app.exit_code(), 0);
}

TEST_F(CommandsTest, ArgumentFreeCommandsAnswerWhateverThePayloadHolds) {
  struct Case {
    const char* name;
    Reply reply;
  };
  const std::vector<Case> cases = {
      {"get_platform", answer(R"("linux")")},
      {"check_accessibility_permission", answer("true")},
      {"request_accessibility_permission", answer("true")},
      {"check_screen_recording_permission", answer("true")},
      {"check_input_monitoring_permission", answer("true")},
      {"request_input_monitoring_permission", answer("true")},
      {"open_accessibility_settings", rejection("accessibility settings only supported on macOS")},
      {"request_screen_recording_permission", rejection("screen recording permission request only supported on macOS")},
      {"open_screen_recording_settings", rejection("screen recording settings only supported on macOS")},
      {"open_input_monitoring_settings", rejection("input monitoring settings only supported on macOS")},
      {"list_strategies",
       answer(R"([{"id":"fixed_interval","name":"Fixed Interval","description":"Use a constant interval between clicks."},)"
              R"({"id":"jitter_interval","name":"Jitter Interval","description":"Randomize interval around a base value within jitter bounds."}])")},
  };
  // An empty object, an array, an object with an unrelated key and a byte that is not valid UTF-8.
  // A command that read its arguments would refuse at least one of them.
  const std::vector<framework::Payload> payloads = {nlohmann::json::object(), nlohmann::json::array({1, 2}),
                                                    nlohmann::json{{"enabled", "yes"}}, framework::Bytes{0xff}};
  for (const auto& c : cases) {
    // Each of the 11 commands meets each of the 4 payloads, 44 calls in all.
    for (const auto& payload : payloads) EXPECT_EQ(call(app, c.name, payload), c.reply) << c.name;
  }
}

TEST_F(CommandsTest, HotkeyCaptureModeFollowsThePageAndKeepsItsValueOnBadArguments) {
  // Sets a known start value, since another test in the same process may have left the flag on.
  hotkey::HOTKEY_CAPTURE_MODE = false;
  EXPECT_EQ(call(app, "set_hotkey_capture_mode", nlohmann::json{{"enabled", true}}), answer("null"));
  EXPECT_TRUE(hotkey::HOTKEY_CAPTURE_MODE);

  const std::string missing = "invalid args `enabled` for command `set_hotkey_capture_mode`: command "
                              "set_hotkey_capture_mode missing required key enabled";
  EXPECT_EQ(call(app, "set_hotkey_capture_mode"), rejection(missing));
  // An array has no keys, so it is refused with the same text as a call without arguments.
  EXPECT_EQ(call(app, "set_hotkey_capture_mode", nlohmann::json::array({false})), rejection(missing));
  // The text "false" is not converted to a boolean; it is refused and the mode stays on.
  EXPECT_EQ(call(app, "set_hotkey_capture_mode", nlohmann::json{{"enabled", "false"}}),
            rejection(R"(invalid args `enabled` for command `set_hotkey_capture_mode`: invalid type: string "false", expected a boolean)"));
  EXPECT_TRUE(hotkey::HOTKEY_CAPTURE_MODE) << "a rejected call leaves the flag alone";

  EXPECT_EQ(call(app, "set_hotkey_capture_mode", nlohmann::json{{"enabled", false}}), answer("null"));
  EXPECT_FALSE(hotkey::HOTKEY_CAPTURE_MODE);
}

TEST_F(CommandsTest, HotkeyCaptureModeEndsWhenAPageOfOursLoads) {
  EXPECT_EQ(call(app, "set_hotkey_capture_mode", nlohmann::json{{"enabled", true}}), answer("null"));
  ASSERT_TRUE(hotkey::HOTKEY_CAPTURE_MODE);
  // Called directly in place of a real page load. A page that goes away while capturing can no
  // longer switch the mode off itself.
  on_page_loaded(app);
  EXPECT_FALSE(hotkey::HOTKEY_CAPTURE_MODE);
}

// With a limit of 150 ms the mode goes on at 0 and again at 75. At 150 the first timer is due but
// must do nothing, at 224 the mode is still on, and at 225 the second timer ends it.
TEST(HotkeyCaptureSwitchTest, SwitchesItselfOffAfterTheLimitCountedFromTheLastSwitchingOn) {
  velto::testing::ManualTimers timers;
  const auto limit = std::chrono::milliseconds(150);
  auto capture = HotkeyCaptureSwitch::create(timers, limit);

  capture->set(true);
  timers.advance(limit / 2);
  capture->set(true);  // switched on again: the first timer must not end this one early
  timers.advance(limit / 2);
  EXPECT_TRUE(hotkey::HOTKEY_CAPTURE_MODE) << "the limit counts from the last switching-on";
  timers.advance(limit / 2 - std::chrono::milliseconds(1));
  EXPECT_TRUE(hotkey::HOTKEY_CAPTURE_MODE) << "a moment before the limit";
  timers.advance(std::chrono::milliseconds(1));
  EXPECT_FALSE(hotkey::HOTKEY_CAPTURE_MODE) << "the limit after the second switching-on";
}

TEST(HotkeyCaptureSwitchTest, AnOldTimerNeverEndsALaterSwitchingOn) {
  velto::testing::ManualTimers timers;
  const auto limit = std::chrono::milliseconds(400);
  auto capture = HotkeyCaptureSwitch::create(timers, limit);
  capture->set(true);
  // Loading a page already ends the mode, so the set(false) that follows finds it off and must do
  // no harm.
  capture->page_loaded();
  capture->set(false);
  timers.advance(limit / 2);
  capture->set(true);
  // Time now stands at 200 + 300 = 500 ms, past the first timer's 400. The second switching-on at
  // 200 runs until 600, which the last step reaches.
  timers.advance(limit * 3 / 4);  // the first timer's time has come and gone
  EXPECT_TRUE(hotkey::HOTKEY_CAPTURE_MODE);
  timers.advance(limit / 4);
  EXPECT_FALSE(hotkey::HOTKEY_CAPTURE_MODE);
}

TEST(HotkeyCaptureSwitchTest, TheProgramsSwitchUsesTheMinuteLimit) {
  velto::testing::ManualTimers timers;
  // Leaves the limit out to get the default. The test follows the constant, so it checks that the
  // default is used and not how long it is.
  auto capture = HotkeyCaptureSwitch::create(timers);
  capture->set(true);
  timers.advance(kHotkeyCaptureLimit - std::chrono::milliseconds(1));
  EXPECT_TRUE(hotkey::HOTKEY_CAPTURE_MODE);
  timers.advance(std::chrono::milliseconds(1));
  EXPECT_FALSE(hotkey::HOTKEY_CAPTURE_MODE);
}

TEST_F(CommandsTest, ConfigurationCommandsNeedTheSettingsState) {
  framework::App bare{framework::AppOptions{"com.velto.test", {}}};
  install_command_table(bare);
  for (const char* name : {"set_config", "list_intents", "get_current_intent", "get_intent_summary", "set_current_intent"}) {
    // The intentId satisfies set_current_intent, so the missing store is the only thing any of
    // these commands can refuse.
    EXPECT_EQ(call(bare, name, nlohmann::json{{"intentId", "fast_click"}}),
              rejection(std::string("state not managed for field `state` on command `") + name + "`"));
  }
}

TEST_F(CommandsTest, SetConfigAnswersTheUpdatedDocumentAndAnnouncesIt) {
  std::vector<std::string> announced;
  // Collects each announcement, so the comparison below also fails if one change is announced
  // twice.
  app.listen("config-updated", [&](const framework::Event& e) { announced.emplace_back(e.payload_json); });

  // Each half is partial: fields that are not named keep their value.
  const Reply reply = call(app, "set_config",
                           nlohmann::json{{"behavior", {{"intervalMs", 250}}}, {"preference", {{"theme", "dark"}}}});
  ASSERT_TRUE(reply.ok) << reply.json;
  const config::AppConfig live = store->snapshot();
  EXPECT_EQ(live.behavior.interval_ms, 250u);
  EXPECT_EQ(live.preference.theme, config::ThemePref::dark);
  EXPECT_EQ(reply.json, json_record::to_text(live));
  // Checked without waiting, so the event has to be delivered by the time the reply is, with the
  // very same text.
  EXPECT_EQ(announced, std::vector<std::string>{reply.json});
  EXPECT_EQ(json_record::read_text<config::AppConfig>(stored_file()).value(), live);

  // Neither half given: nothing changes, and the answer is the document as it is.
  EXPECT_EQ(call(app, "set_config"), answer(json_record::to_text(live)));
}

TEST_F(CommandsTest, SetConfigRejectsBehaviorBeforeLookingAtPreference) {
  const config::AppConfig before = store->snapshot();
  // Both halves are bad, but only `behavior` is reported, because reading stops at the first
  // failure.
  EXPECT_EQ(call(app, "set_config", nlohmann::json{{"behavior", 5}, {"preference", 5}}),
            rejection("invalid args `behavior` for command `set_config`: invalid type: integer `5`, expected struct "
                      "PartialBehaviorConfig"));
  // A null half counts as not given, so reading goes on and reaches the bad theme.
  EXPECT_EQ(call(app, "set_config", nlohmann::json{{"behavior", nullptr}, {"preference", {{"theme", "purple"}}}}),
            rejection("invalid args `preference` for command `set_config`: unknown variant `purple`, expected one of "
                      "`light`, `dark`, `system`"));
  EXPECT_EQ(store->snapshot(), before);
}

TEST_F(CommandsTest, SetConfigPassesTheUpdatesOwnErrorOn) {
  // Zero is a readable number, so the arguments pass and the update itself refuses it. The wording
  // is left open; only its form, a JSON string, is checked.
  const Reply reply = call(app, "set_config", nlohmann::json{{"behavior", {{"intervalMs", 0}}}});
  EXPECT_FALSE(reply.ok);
  EXPECT_TRUE(nlohmann::json::parse(reply.json).is_string()) << reply.json;
  EXPECT_EQ(store->snapshot().behavior.interval_ms, config::default_app_config().behavior.interval_ms);
}

TEST_F(CommandsTest, PresetCommandsListReportAndChoose) {
  // With no preset chosen the id is null and not an empty text, and both commands give the same
  // answer.
  EXPECT_EQ(call(app, "get_intent_summary"), answer(R"({"intentId":null,"summary":"No task selected"})"));
  EXPECT_EQ(call(app, "get_current_intent"), answer(R"({"intentId":null,"summary":"No task selected"})"));

  const Reply list = call(app, "list_intents");
  ASSERT_TRUE(list.ok);
  const auto items = nlohmann::json::parse(list.json);
  ASSERT_EQ(items.size(), 4u);
  // Parsed as ordered_json to keep the reply's own key order; plain json would sort the keys and
  // put "description" first.
  EXPECT_EQ(nlohmann::ordered_json::parse(list.json)[0].dump(),
            R"({"intentId":"steady_click","displayName":"Steady clicks","summary":"Steady clicks every 200 ms",)"
            R"("description":"Fixed interval at 200 ms"})");
  std::vector<std::string> ids;
  for (const auto& item : items) ids.push_back(item["intentId"]);
  // The order matters too, as the list is compared in the sequence it was answered.
  EXPECT_EQ(ids, (std::vector<std::string>{"steady_click", "fast_click", "jitter_click", "slow_click"}));

  EXPECT_EQ(call(app, "set_current_intent", nlohmann::json{{"intentId", "jitter_click"}}),
            answer(R"({"intentId":"jitter_click","summary":"Jittered clicks around 250 ms"})"));
  EXPECT_EQ(store->snapshot().behavior.intent_id, "jitter_click");
  EXPECT_EQ(call(app, "get_current_intent"),
            answer(R"({"intentId":"jitter_click","summary":"Jittered clicks around 250 ms"})"));

  // Ids are matched exactly: the capital F is enough to make the preset unknown.
  EXPECT_EQ(call(app, "set_current_intent", nlohmann::json{{"intentId", "Fast_click"}}),
            rejection("intent not found: Fast_click"));
  EXPECT_EQ(call(app, "set_current_intent"),
            rejection("invalid args `intentId` for command `set_current_intent`: command set_current_intent missing "
                      "required key intentId"));
  // Neither the unknown id nor the missing argument replaces the earlier choice.
  EXPECT_EQ(store->snapshot().behavior.intent_id, "jitter_click");
}

TEST(DeleteTemplateCommandTest, DeletesByReferenceInsideTheTemplateRootOnly) {
  velto::testing::TempDir dir;
  framework::App app{framework::AppOptions{"com.velto.test", {}}};
  install_command_table(app);

  // The template root is set once for the process.
  EXPECT_EQ(call(app, "delete_template", nlohmann::json{{"templateRef", "templates/a.png"}}),
            rejection("TEMPLATE_ROOT_UNSET"));
  // The root is the "templates" folder itself, so the reference "templates/a.png" means a.png
  // directly in it and not in a second folder of that name.
  ASSERT_TRUE(config::template_store::set_template_root(dir / "templates"));
  std::filesystem::create_directories(dir / "templates");
  std::ofstream(dir / "templates" / "a.png") << "png";
  std::ofstream(dir / "outside.png") << "png";

  EXPECT_EQ(call(app, "delete_template", nlohmann::json{{"templateRef", "templates/a.png"}}), answer("null"));
  EXPECT_FALSE(std::filesystem::exists(dir / "templates" / "a.png"));
  // Followed literally, ".." would lead to outside.png, which exists, so a refusal that came too
  // late would show as a missing file below.
  EXPECT_EQ(call(app, "delete_template", nlohmann::json{{"templateRef", "templates/../outside.png"}}),
            rejection("TEMPLATE_REF_INVALID"));
  EXPECT_TRUE(std::filesystem::exists(dir / "outside.png"));
  EXPECT_EQ(call(app, "delete_template", nlohmann::json{{"templateRef", 3}}),
            rejection("invalid args `templateRef` for command `delete_template`: invalid type: integer `3`, expected "
                      "a string"));
}

TEST_F(CommandsTest, InstallChannelIsNullWithoutTheFile) {
  // No "install_channel.txt" lies beside the test program.
  EXPECT_EQ(call(app, "get_install_channel"), answer("null"));
}

// Each case fails while the arguments are being read, so the test never depends on which windows
// are open.
TEST_F(CommandsTest, GetWindowGuardForPointRejectsCoordinatesThatAreNotSigned32BitIntegers) {
  const std::string prefix = "invalid args `x` for command `get_window_guard_for_point`: ";
  const struct {
    const char* why;
    // The nested braces build JSON objects: a pair whose first element is a string becomes a key
    // and its value.
    nlohmann::json payload;
    std::string text;
  } cases[] = {
      {"no arguments", nlohmann::json::object(), prefix + "command get_window_guard_for_point missing required key x"},
      {"x read before y", {{"y", "1"}}, prefix + "command get_window_guard_for_point missing required key x"},
      {"x above the 32-bit range", {{"x", 2147483648LL}, {"y", 0}},
       prefix + "invalid value: integer `2147483648`, expected i32"},
      {"x a fraction", {{"x", 1.5}, {"y", 0}}, prefix + "invalid type: floating point `1.5`, expected i32"},
      {"x a string", {{"x", "10"}, {"y", 0}}, prefix + R"(invalid type: string "10", expected i32)"},
      {"y missing", {{"x", 0}},
       "invalid args `y` for command `get_window_guard_for_point`: command get_window_guard_for_point missing "
       "required key y"},
  };
  // 2147483648 is one more than the largest signed 32-bit value and is refused, not wrapped to a
  // negative number. A fault in y is reported only once x has been read, as in the last case.
  for (const auto& c : cases) {
    EXPECT_EQ(call(app, "get_window_guard_for_point", c.payload), rejection(c.text)) << c.why;
  }
}

}  // namespace
}  // namespace velto::main
