// What a fired hotkey does, without a display: the events of start/stop and record-new, one action
// per press of a held key, capture mode, the panic stop of a click run and of everything added to
// the panic brakes, and show/hide of the main window's stand-in.
#include "hotkey_actions/actions.h"

#include <gtest/gtest.h>

#include "click_controller/click_commands.h"
#include "click_controller/click_fixtures.h"
#include "hotkey/capture_mode.h"
#include "hotkey_fixtures.h"

namespace velto::hotkey_actions {
namespace {

using namespace std::chrono_literals;
using testing::SentEvents;
using testing::ToggledHost;
using testing::ToggledWindowVisibility;

// Stands in for a recorder at work, so that the refusal to toggle the window can be tested without
// recording anything.
class BusyRecorder final : public click_controller::RecorderActivity {
 public:
  bool is_busy() const override { return busy; }
  bool busy = true;
};

class ActionsTest : public ::testing::Test {
 protected:
  // The capture flag is global and outlives a fixture, so it is cleared before each test and again
  // afterwards.
  ActionsTest() {
    hotkey::HOTKEY_CAPTURE_MODE = false;
    app.set_window_host(host);
    app.manage<WindowVisibility>(std::make_shared<ToggledWindowVisibility>());
  }
  // This body runs before the members are destroyed, so a click run is told to stop while the App
  // that its controller points to still exists. The controller is null in tests that never started
  // a run.
  ~ActionsTest() override {
    hotkey::HOTKEY_CAPTURE_MODE = false;
    if (controller) (void)controller->stop_click_loop(std::nullopt);
  }
  // A click controller managed on the App, running a click run that clicks nothing real.
  void start_click_run() {
    controller = click_controller::testing::headless_controller(dir.path(), click_controller::testing::screen_point_settings(1, 2, 20),
                                                                adapter);
    // The aliasing constructor with an empty owner gives a pointer to app that owns nothing: app
    // is a fixture member and must not be deleted through it. As the App also holds the
    // controller, an owning pointer would form a cycle.
    controller->set_app_handle(std::shared_ptr<framework::EventEmitter>(std::shared_ptr<void>(), &app));
    app.manage(controller);
    ASSERT_TRUE(controller->start_click_loop());
    // Waiting for the first click makes sure that the run is really under way when a test stops
    // it.
    ASSERT_TRUE(adapter->wait_for_clicks(1));
  }

  velto::testing::TempDir dir;
  // With a single blocking thread, queued actions run in order, which blocking_work_done() relies
  // on to act as a barrier.
  framework::App app{testing::one_blocking_thread()};
  std::shared_ptr<ToggledHost> host = std::make_shared<ToggledHost>();
  SentEvents events{app, {"hotkey-apply-and-toggle", "hotkey-record-new", "hotkey-capture-input", "status-changed"}};
  std::shared_ptr<click_controller::testing::RecordingAdapter> adapter =
      std::make_shared<click_controller::testing::RecordingAdapter>();
  std::shared_ptr<click_controller::ClickController> controller;
};

// The handler remembers that the key is down: of three presses in a row the first acts, and only a
// release arms it again.
TEST_F(ActionsTest, AHeldKeyActsOnceAndAgainAfterItsRelease) {
  auto handler = shortcut_handler(app, HotkeyAction::StartStop, "F8", std::make_shared<std::atomic<bool>>(false));
  handler(ShortcutState::Pressed);
  handler(ShortcutState::Pressed);  // auto-repeat
  handler(ShortcutState::Pressed);
  ASSERT_TRUE(events.wait_for("hotkey-apply-and-toggle", 1));
  // wait_for returns as soon as one event is there; the barrier lets any work queued by the
  // repeated presses finish, so that the count of exactly one means something.
  ASSERT_TRUE(testing::blocking_work_done(app));
  EXPECT_EQ(events.count("hotkey-apply-and-toggle"), 1u);
  handler(ShortcutState::Released);
  handler(ShortcutState::Pressed);
  ASSERT_TRUE(events.wait_for("hotkey-apply-and-toggle", 2));
  EXPECT_EQ(events.named("hotkey-apply-and-toggle")[0].payload, nlohmann::json::parse(R"({"needs_apply":true,"target_window":"new"})"));
}

TEST_F(ActionsTest, StartStopAndRecordNewSendTheirEventsAlsoWithoutAMainWindow) {
  // This App is given no window host, so the events can reach only the application's own
  // listeners. run_action is called directly, without the handler, and its events are counted as
  // soon as it returns.
  framework::App bare{framework::AppOptions{"com.velto.test", {}}};
  SentEvents sent{bare, {"hotkey-apply-and-toggle", "hotkey-record-new"}};
  run_action(bare, HotkeyAction::StartStop, "F8");
  run_action(bare, HotkeyAction::RecordNew, "F9");
  ASSERT_EQ(sent.count("hotkey-apply-and-toggle"), 1u);
  ASSERT_EQ(sent.count("hotkey-record-new"), 1u);
  EXPECT_EQ(sent.named("hotkey-record-new")[0].payload, nlohmann::json::parse(R"({"needs_apply":false,"target_window":"new"})"));
}

// The start/stop message carries the hotkey text passed in, here SHIFT+F7, whereas the record-new
// message has a fixed label and leaves out F9.
TEST_F(ActionsTest, AFailedSendNamesTheConfiguredHotkey) {
  host->main->fail_with("page unreachable");
  ::testing::internal::CaptureStderr();
  run_action(app, HotkeyAction::StartStop, "SHIFT+F7");
  run_action(app, HotkeyAction::RecordNew, "F9");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Hotkey trigger (SHIFT+F7) failed to emit: window new: page unreachable\n"
            "Hotkey trigger (record new) failed to emit: window new: page unreachable\n");
}

TEST_F(ActionsTest, InCaptureModeTheTextIsReportedInsteadOfActing) {
  hotkey::HOTKEY_CAPTURE_MODE = true;
  run_action(app, HotkeyAction::StartStop, "F8");
  run_action(app, HotkeyAction::ToggleWindow, "F2");
  EXPECT_EQ(events.count("hotkey-apply-and-toggle"), 0u);
  EXPECT_TRUE(host->main->operations().empty());
  const auto captured = events.named("hotkey-capture-input");
  // Two actions with two sends each make four events, so index 0 belongs to the first action (F8)
  // and index 3 to the last (F2).
  ASSERT_EQ(captured.size(), 4u) << "sent to the main window and to the application, each reaching every page";
  EXPECT_EQ(captured[0].payload, nlohmann::json::parse(R"({"hotkey":"F8"})"));
  EXPECT_EQ(captured[3].payload, nlohmann::json::parse(R"({"hotkey":"F2"})"));
}

TEST_F(ActionsTest, PanicStopEndsTheClickRunAndPullsEveryBrake) {
  start_click_run();
  auto brakes = std::make_shared<PanicBrakes>();
  std::vector<std::string> pulled;
  // The brake that throws comes first and notes its name before throwing, so the list shows both
  // that it ran and that the one after it was still pulled.
  brakes->add([&] { pulled.push_back("runtime"); throw std::runtime_error("broken brake"); });
  brakes->add([&] { pulled.push_back("recorder"); });
  app.manage(brakes);
  ::testing::internal::CaptureStdout();
  run_action(app, HotkeyAction::PanicStop, "CTRL+F8");
  // Searching for the line, instead of comparing the whole output, leaves room for anything else
  // printed meanwhile.
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("Panic hotkey triggered (CTRL+F8), requested immediate stop\n"),
            std::string::npos);
  // A run id of 0 means that no click run is active.
  EXPECT_EQ(controller->current_run_id(), 0u);
  EXPECT_EQ(controller->last_stop_reason(), click_controller::StopReason::PanicTriggered);
  EXPECT_EQ(pulled, (std::vector<std::string>{"runtime", "recorder"})) << "a failing brake does not stop the next";
  ASSERT_EQ(events.count("status-changed"), 1u);
  EXPECT_EQ(events.named("status-changed")[0].payload, nlohmann::json::parse(R"({"status":"Idle","reason":"panic_hotkey"})"));
}

// Unlike the other actions, panic stop is both reported and carried out in capture mode. The two
// capture events are the two sends of one action. No brakes are managed here, and the click run
// must end all the same.
TEST_F(ActionsTest, ThePanicHotkeyStillStopsEverythingInCaptureMode) {
  start_click_run();
  hotkey::HOTKEY_CAPTURE_MODE = true;
  run_action(app, HotkeyAction::PanicStop, "CTRL+F8");
  EXPECT_EQ(controller->current_run_id(), 0u);
  EXPECT_EQ(events.count("hotkey-capture-input"), 2u);
  EXPECT_EQ(events.count("status-changed"), 1u);
}

TEST_F(ActionsTest, ToggleWindowHidesAVisibleWindowAndShowsAHiddenOne) {
  run_action(app, HotkeyAction::ToggleWindow, "F2");
  EXPECT_FALSE(host->main->visible_now());
  run_action(app, HotkeyAction::ToggleWindow, "F2");
  EXPECT_TRUE(host->main->visible_now());
  // The order counts: the taskbar entry is dropped before hiding and restored before showing, and
  // focus comes last, once the window is shown.
  EXPECT_EQ(host->main->operations(), (std::vector<std::string>{"skip_taskbar true", "hide", "skip_taskbar false",
                                                                "unminimize", "show", "set_focus"}));
}

TEST_F(ActionsTest, AWindowWhoseVisibilityCannotBeReadIsShown) {
  host->main->visibility_unreadable = true;
  run_action(app, HotkeyAction::ToggleWindow, "F2");
  EXPECT_EQ(host->main->operations(), (std::vector<std::string>{"skip_taskbar false", "unminimize", "show", "set_focus"}));
}

TEST_F(ActionsTest, AnUnreadableVisibilityIsPrinted) {
  host->main->visibility_unreadable = true;
  ::testing::internal::CaptureStderr();
  run_action(app, HotkeyAction::ToggleWindow, "F2");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[hotkey] is_visible failed: window is gone\n");
}

TEST_F(ActionsTest, ToggleWindowDoesNothingWhileTheRecorderIsBusy) {
  // Registered under the interface type, not as BusyRecorder, because managed state is looked up
  // by its type.
  app.manage<click_controller::RecorderActivity>(std::make_shared<BusyRecorder>());
  run_action(app, HotkeyAction::ToggleWindow, "F2");
  EXPECT_TRUE(host->main->operations().empty());
  EXPECT_TRUE(host->main->visible_now());
}

}  // namespace
}  // namespace velto::hotkey_actions
