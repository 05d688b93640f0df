// The live hotkeys on the real X server, driven by synthesised input: keyboard hotkeys through the
// key grabs (one action per held press, panic stop of a click run, show/hide of the main window's
// stand-in), a hotkey another client holds, re-registration through set_config with its rollback,
// and the mouse-button hotkeys against a real window. The X server's only mice are synthetic
// (XTEST), which the hook must ignore; to play a hand-held mouse the "hand" hooks below report the
// same real events with the synthesised mark taken off.
#include <gtest/gtest.h>

#include "click_controller/click_fixtures.h"
#include "config/settings_store.h"
#include "config/update.h"
#include "hotkey/capture_mode.h"
#include "hotkey/hotkey_string.h"
#include "hotkey_actions/mouse_move_monitor.h"
#include "hotkey_actions/registration.h"
#include "hotkey_fixtures.h"
#include "platform/hotkeys.h"
#include "platform/input.h"
#include "platform/virtual_keys.h"
#include "platform/windows.h"
#include "support/manual_timers.h"
#include "support/x_test_window.h"
// Last: Xlib's macros (None, Bool) must not reach the headers above.
#include "platform/x11/connection.h"

namespace velto::hotkey_actions {
namespace {

using namespace std::chrono_literals;
namespace vk = platform::vk;
constexpr std::uint16_t function_key(int n) { return static_cast<std::uint16_t>(vk::kF1 + n - 1); }
constexpr std::uint16_t kF2 = function_key(2), kF6 = function_key(6), kF7 = function_key(7), kF8 = function_key(8),
                        kF9 = function_key(9);
using testing::eventually;
using testing::SentEvents;
using testing::ToggledHost;
using testing::ToggledWindowVisibility;

// The real mouse filter, with every event reported as coming from a hand-held mouse.
class HandHooks final : public platform::Hooks {
 public:
  std::expected<std::unique_ptr<platform::HookThread>, std::string> start_hooks(platform::HookCallbacks callbacks) override {
    return real_->start_hooks(
        {[mouse = std::move(callbacks.mouse)](platform::MouseHookEvent e) { mouse(by_hand(e)); }, {}, {}});
  }
  std::expected<std::unique_ptr<platform::MouseFilterThread>, std::string> start_mouse_filter(
      platform::MouseFilterCallbacks callbacks) override {
    return real_->start_mouse_filter(
        {[press = std::move(callbacks.press)](platform::MouseHookEvent e) { return press(by_hand(e)); },
         [other = std::move(callbacks.other)](platform::MouseHookEvent e) { other(by_hand(e)); }, true,
         std::move(callbacks.presses)});
  }

 private:
  static platform::MouseHookEvent by_hand(platform::MouseHookEvent e) {
    e.flags &= ~platform::kLlmhfInjected;
    return e;
  }
  std::shared_ptr<platform::Hooks> real_ = platform::default_hooks();
};

platform::InputRecord key(std::uint16_t code, bool up) {
  return platform::KeyboardInput{code, 0, up ? platform::kKeyEventKeyUp : 0u, 0, 0};
}
platform::InputRecord button(std::uint32_t flags, std::uint32_t data = 0) {
  return platform::MouseInput{0, 0, data, flags, 0, 0};
}

class HotkeysX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    hotkey::HOTKEY_CAPTURE_MODE = false;
    controller = click_controller::testing::headless_controller(
        dir.path(), click_controller::testing::screen_point_settings(1, 2, 20), adapter);
    controller->set_app_handle(std::shared_ptr<framework::EventEmitter>(std::shared_ptr<void>(), &app));
    app.manage(controller);
    app.manage(controller->settings_handle());
    app.set_window_host(host);
    app.manage<WindowVisibility>(std::make_shared<ToggledWindowVisibility>());
  }
  void TearDown() override {
    hotkey::HOTKEY_CAPTURE_MODE = false;
    shutdown_hotkeys(app);
    (void)controller->stop_click_loop(std::nullopt);
    // Nothing stays held for the next test.
    send({key(vk::kControl, true), key(kF8, true), key(kF2, true)});
  }
  // The registry on the real key grabs, with `hooks` as the mouse hook.
  void install(std::shared_ptr<platform::Hooks> hooks = platform::default_hooks()) {
    app.manage(std::make_shared<HotkeyRegistry>(app, std::make_shared<KeyGrabShortcuts>(), std::move(hooks), &timers));
    app.manage<config::HotkeyApplier>(std::make_shared<RegistrationApplier>(app));
  }
  void set_hotkeys(const HotkeyConfig& set) {
    auto held = config::lock(controller->settings());
    held.live().preference.hotkeys = set;
  }
  void send(std::initializer_list<platform::InputRecord> records) {
    std::vector<platform::InputRecord> list(records);
    ASSERT_EQ(input->send_input(list), list.size());
  }
  void tap(std::uint16_t code) { send({key(code, false), key(code, true)}); }
  // As the pages' switch does it: the flag, then the presses the mouse hook takes.
  void set_capture_mode(bool enabled) {
    hotkey::HOTKEY_CAPTURE_MODE = enabled;
    capture_mode_changed(app);
  }
  // Returns once the actions of every key sent so far have run: the grabs deliver in order, and
  // the one-thread pool runs the actions in order, so F9's record-new comes after all of them.
  void handled_so_far() {
    const std::size_t before = events.count("hotkey-record-new");
    tap(kF9);
    ASSERT_TRUE(events.wait_for("hotkey-record-new", before + 1));
  }

  velto::testing::TempDir dir;
  velto::testing::ManualTimers timers;  // the left button's hold
  framework::App app{testing::one_blocking_thread()};
  std::shared_ptr<ToggledHost> host = std::make_shared<ToggledHost>();
  std::shared_ptr<click_controller::testing::RecordingAdapter> adapter =
      std::make_shared<click_controller::testing::RecordingAdapter>();
  std::shared_ptr<click_controller::ClickController> controller;
  std::shared_ptr<platform::Input> input = platform::default_input();
  SentEvents events{app, {"hotkey-apply-and-toggle", "hotkey-record-new", "hotkey-capture-input", "status-changed",
                          std::string(kRegisterFailedEvent)}};
};

TEST_F(HotkeysX11Test, F8HeldDownWithAutoRepeatSendsOneApplyAndToggle) {
  install();
  register_hotkeys_at_startup(app);
  ASSERT_TRUE(take_hotkey_register_failures(app).empty());
  send({key(kF8, false)});
  // Auto-repeat runs on the server's clock, so the key must really stay down past its delay; a
  // loaded machine only holds it longer, which must still act once.
  std::this_thread::sleep_for(800ms);
  send({key(kF8, true)});
  ASSERT_TRUE(events.wait_for("hotkey-apply-and-toggle", 1));
  handled_so_far();
  EXPECT_EQ(events.count("hotkey-apply-and-toggle"), 1u);
  tap(kF8);
  ASSERT_TRUE(events.wait_for("hotkey-apply-and-toggle", 2)) << "a new press acts again";
}

TEST_F(HotkeysX11Test, CtrlF8DuringAClickRunEndsItWithPanicTriggered) {
  install();
  register_hotkeys_at_startup(app);
  ASSERT_TRUE(controller->start_click_loop());
  ASSERT_TRUE(adapter->wait_for_clicks(2));
  send({key(vk::kControl, false), key(kF8, false), key(kF8, true), key(vk::kControl, true)});
  ASSERT_TRUE(events.wait_for("status-changed", 1));
  EXPECT_EQ(events.named("status-changed")[0].payload, nlohmann::json::parse(R"({"status":"Idle","reason":"panic_hotkey"})"));
  EXPECT_EQ(controller->current_run_id(), 0u);
  EXPECT_EQ(controller->last_stop_reason(), click_controller::StopReason::PanicTriggered);
  EXPECT_EQ(events.count("hotkey-apply-and-toggle"), 0u) << "CTRL+F8 is not F8";
}

TEST_F(HotkeysX11Test, F2HidesAndShowsTheMainWindow) {
  install();
  register_hotkeys_at_startup(app);
  tap(kF2);
  ASSERT_TRUE(eventually([&] { return !host->main->visible_now(); }));
  tap(kF2);
  ASSERT_TRUE(eventually([&] { return host->main->visible_now(); }));
  EXPECT_EQ(host->main->operations(), (std::vector<std::string>{"skip_taskbar true", "hide", "skip_taskbar false",
                                                                "unminimize", "show", "set_focus"}));
}

TEST_F(HotkeysX11Test, AHotkeyHeldByAnotherClientIsReportedAndTheOthersStillWork) {
  auto other = platform::start_global_hotkeys([](const platform::HotkeyEvent&) {});
  ASSERT_TRUE(other) << other.error();
  ASSERT_TRUE((*other)->register_hotkey(1, 0, kF9));
  install();
  register_hotkeys_at_startup(app);
  const std::vector<HotkeyRegisterFailure> expected = {
      {"F9", "Failed to register record hotkey: hotkey is already registered by another program"}};
  EXPECT_EQ(take_hotkey_register_failures(app), expected);
  ASSERT_EQ(events.count(std::string(kRegisterFailedEvent)), 1u);
  EXPECT_EQ(events.named(std::string(kRegisterFailedEvent))[0].payload,
            nlohmann::json::parse(R"({"hotkey":"F9","reason":"Failed to register record hotkey: hotkey is already registered by another program"})"));
  tap(kF8);
  EXPECT_TRUE(events.wait_for("hotkey-apply-and-toggle", 1));
}

TEST_F(HotkeysX11Test, SetConfigReRegistersLiveAndAFailedRegistrationRollsTheWholeUpdateBack) {
  install();
  register_hotkeys_at_startup(app);
  auto& applier = *app.state<config::HotkeyApplier>();
  config::PartialPreferenceConfig change;
  change.hotkeys = config::PartialHotkeyConfig{.start_stop = "F7"};
  auto changed = config::set_config(controller->settings(), app, applier, std::nullopt, change);
  ASSERT_TRUE(changed) << changed.error();
  tap(kF8);
  tap(kF7);
  ASSERT_TRUE(events.wait_for("hotkey-apply-and-toggle", 1));
  ASSERT_TRUE(testing::blocking_work_done(app));  // F8's action, had it had one, ran before F7's
  EXPECT_EQ(events.count("hotkey-apply-and-toggle"), 1u) << "F8 no longer acts, F7 does";

  auto other = platform::start_global_hotkeys([](const platform::HotkeyEvent&) {});
  ASSERT_TRUE(other) << other.error();
  ASSERT_TRUE((*other)->register_hotkey(1, 0, kF6));
  config::PartialBehaviorConfig behavior;
  behavior.interval_ms = 250;
  change.hotkeys = config::PartialHotkeyConfig{.start_stop = "F6"};
  auto refused = config::set_config(controller->settings(), app, applier, behavior, change);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "failed to apply hotkeys: F6 (Failed to register start/stop hotkey: hotkey is already registered by another program)");
  const config::AppConfig live = controller->config_snapshot();
  EXPECT_EQ(live.preference.hotkeys.start_stop, "F7");
  EXPECT_NE(live.behavior.interval_ms, 250u) << "the whole update is undone";
  tap(kF7);
  EXPECT_TRUE(events.wait_for("hotkey-apply-and-toggle", 2)) << "the previous set is live again";
}

TEST_F(HotkeysX11Test, SetupRegistersTheHotkeysMakesSetConfigReRegisterAndPrintsItsLines) {
  ::testing::internal::CaptureStdout();
  setup_hotkeys(app);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Registered global hotkeys F8, CTRL+F8, F9 and F2\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[hotkey][fn-mode][startup] platform=linux, f_keys_are_standard=None\n"), std::string::npos) << out;
  ASSERT_NE(dynamic_cast<RegistrationApplier*>(app.state<config::HotkeyApplier>().get()), nullptr);
  tap(kF9);
  EXPECT_TRUE(events.wait_for("hotkey-record-new", 1));
}

class MouseHotkeysX11Test : public HotkeysX11Test {
 protected:
  void SetUp() override {
    HotkeysX11Test::SetUp();
    ASSERT_TRUE(helper.ready());
    auto client = windows->client_rect_on_screen(helper.window());
    ASSERT_TRUE(client);
    ASSERT_TRUE(input->set_cursor_pos({client->left + 40, client->top + 30}));
    helper.drain();
  }
  // The buttons of the presses and releases that reached the helper window: up to the release of
  // `last` when one is expected (the filter lets presses go on its own thread), then everything the
  // server delivered up to a round trip.
  std::vector<int> presses_reaching_helper(std::optional<int> last = std::nullopt) {
    std::vector<int> buttons;
    auto note = [&](const nlohmann::json& e) {
      if (e["event"] == "button_press" || e["event"] == "button_release") buttons.push_back(e["button"]);
    };
    if (last) {
      helper.read_until([&](const nlohmann::json& e) {
        note(e);
        return e["event"] == "button_release" && e["button"] == *last;
      });
    }
    for (const auto& e : helper.drain()) note(e);
    return buttons;
  }

  velto::testing::XTestWindow helper{{.x = 300, .y = 300, .width = 300, .height = 200}};
  std::shared_ptr<platform::Windows> windows = platform::default_windows();
};

// The pauses between a press and its release below are the pace of a hand; a loaded machine only
// makes them longer, and nothing here depends on how long they are (the left button's hold runs on
// the test's own timers).
TEST_F(MouseHotkeysX11Test, CtrlX1ActsAndNeitherItsPressNorItsReleaseReachesTheWindow) {
  set_hotkeys({"F8", "CTRL+F8", "F9", "CTRL+MOUSE_X1"});
  install(std::make_shared<HandHooks>());
  register_hotkeys_at_startup(app);
  ASSERT_TRUE(take_hotkey_register_failures(app).empty());
  send({key(vk::kControl, false), button(platform::kMouseEventXDown, platform::kXButton1)});
  std::this_thread::sleep_for(20ms);
  send({key(vk::kControl, true)});  // Ctrl let go before the button: the release is still swallowed
  send({button(platform::kMouseEventXUp, platform::kXButton1)});
  ASSERT_TRUE(eventually([&] { return !host->main->visible_now(); }));
  EXPECT_EQ(presses_reaching_helper(), std::vector<int>{});
  send({button(platform::kMouseEventXDown, platform::kXButton1)});
  std::this_thread::sleep_for(20ms);
  send({button(platform::kMouseEventXUp, platform::kXButton1)});
  EXPECT_EQ(presses_reaching_helper(8), (std::vector<int>{8, 8})) << "X1 alone reaches the window";
  EXPECT_FALSE(host->main->visible_now()) << "and runs nothing";
}

TEST_F(MouseHotkeysX11Test, ALeftButtonHotkeyActsOnlyAfterAHoldAndTheClickStillReachesTheWindow) {
  set_hotkeys({"F8", "MOUSE_MIDDLE", "MOUSE_LEFT", "F2"});
  auto brakes = std::make_shared<PanicBrakes>();
  std::atomic<int> pulled{0};
  brakes->add([&] { ++pulled; });
  app.manage(brakes);
  install(std::make_shared<HandHooks>());
  register_hotkeys_at_startup(app);
  // The listener handles the hook's events in order: once the panic button's brake is pulled, the
  // releases sent before it are handled too.
  auto mouse_handled_so_far = [&] {
    const int before = pulled;
    ::testing::internal::CaptureStdout();
    send({button(platform::kMouseEventMiddleDown), button(platform::kMouseEventMiddleUp)});
    EXPECT_TRUE(eventually([&] { return pulled == before + 1; }));
    ::testing::internal::GetCapturedStdout();
  };
  send({button(platform::kMouseEventLeftDown)});
  ASSERT_TRUE(timers.wait_scheduled(1));
  send({button(platform::kMouseEventLeftUp)});
  EXPECT_EQ(presses_reaching_helper(1), (std::vector<int>{1, 1}));
  mouse_handled_so_far();
  timers.advance(kLeftHoldTime);  // after the release: the press no longer counts
  ASSERT_TRUE(testing::blocking_work_done(app));
  EXPECT_EQ(events.count("hotkey-record-new"), 0u) << "a normal click does nothing";
  send({button(platform::kMouseEventLeftDown)});
  ASSERT_TRUE(timers.wait_scheduled(2));
  timers.advance(kLeftHoldTime);
  ASSERT_TRUE(events.wait_for("hotkey-record-new", 1));
  send({button(platform::kMouseEventLeftUp)});
  EXPECT_EQ(presses_reaching_helper(1), (std::vector<int>{1, 1}));
  mouse_handled_so_far();
  timers.advance(kLeftHoldTime);
  ASSERT_TRUE(testing::blocking_work_done(app));
  EXPECT_EQ(events.count("hotkey-record-new"), 1u);
  EXPECT_EQ(presses_reaching_helper(), std::vector<int>{}) << "the panic button's presses are swallowed";
}

TEST_F(MouseHotkeysX11Test, InCaptureModeEveryPressIsReportedAndNoneReachesTheWindow) {
  install(std::make_shared<HandHooks>());
  register_hotkeys_at_startup(app);
  set_capture_mode(true);
  send({key(vk::kShift, false), button(platform::kMouseEventRightDown)});
  std::this_thread::sleep_for(20ms);
  send({button(platform::kMouseEventRightUp), key(vk::kShift, true)});
  send({button(platform::kMouseEventLeftDown)});
  ASSERT_TRUE(timers.wait_scheduled(1));
  timers.advance(kLeftHoldTime);
  const auto left_captured = [&] {
    const auto captured = events.named("hotkey-capture-input");
    return !captured.empty() && captured.back().payload == nlohmann::json::parse(R"({"hotkey":"MOUSE_LEFT"})");
  };
  // The hold acts on the pool while the button is still down; the release comes after.
  ASSERT_TRUE(eventually(left_captured));
  send({button(platform::kMouseEventLeftUp)});
  const auto captured = events.named("hotkey-capture-input");
  EXPECT_EQ(captured[0].payload, nlohmann::json::parse(R"({"hotkey":"SHIFT+MOUSE_RIGHT"})"));
  EXPECT_EQ(captured.back().payload, nlohmann::json::parse(R"({"hotkey":"MOUSE_LEFT"})"));
  EXPECT_EQ(presses_reaching_helper(), std::vector<int>{});
  set_capture_mode(false);
  send({button(platform::kMouseEventLeftDown), button(platform::kMouseEventLeftUp)});
  EXPECT_EQ(presses_reaching_helper(1), (std::vector<int>{1, 1})) << "capture mode off: clicks pass again";
}

TEST_F(MouseHotkeysX11Test, SynthesisedClicksAreNeverSwallowedOrActedOn) {
  set_hotkeys({"F8", "CTRL+F8", "F9", "CTRL+MOUSE_X1"});
  install();  // the real hooks: XTEST input is synthesised input
  register_hotkeys_at_startup(app);
  send({key(vk::kControl, false), button(platform::kMouseEventXDown, platform::kXButton1)});
  std::this_thread::sleep_for(20ms);
  send({button(platform::kMouseEventXUp, platform::kXButton1), key(vk::kControl, true)});
  EXPECT_EQ(presses_reaching_helper(8), (std::vector<int>{8, 8}));
  EXPECT_TRUE(host->main->visible_now());
}

// Whether another client may take `button` pressed with `modifiers` on the root window now: the X
// server refuses it while the program holds a grab of the same press.
bool others_may_grab(unsigned button, unsigned modifiers) {
  auto probe = platform::x11::Connection::open("");
  if (!probe) return false;
  platform::x11::ErrorTrap trap(probe->display());
  XGrabButton(probe->display(), button, modifiers, probe->root(), False, ButtonPressMask, GrabModeAsync, GrabModeAsync,
              None, None);
  const bool refused = trap.sync_failed();
  XUngrabButton(probe->display(), button, modifiers, probe->root());
  XSync(probe->display(), False);
  return !refused;
}

// Every press the hook takes freezes the pointer for the whole desktop until it is decided, so it
// grabs the bound buttons with their modifiers only, and every button only while capture mode is on.
TEST_F(MouseHotkeysX11Test, OnlyTheBoundButtonsAreGrabbedAndEveryButtonOnlyInCaptureMode) {
  install();
  register_hotkeys_at_startup(app);
  struct Probe {
    unsigned button, modifiers;
  };
  const Probe probes[] = {{Button1, 0}, {Button2, 0}, {Button3, 0}, {8, 0}, {9, 0}, {8, ControlMask},
                          {8, ControlMask | LockMask}, {Button1, ShiftMask}};
  auto free_presses = [&] {
    std::vector<bool> free;
    for (const auto& p : probes) free.push_back(others_may_grab(p.button, p.modifiers));
    return free;
  };
  const std::vector<bool> none_grabbed(std::size(probes), true);
  const std::vector<bool> ctrl_x1_grabbed = {true, true, true, true, true, false, false, true};
  EXPECT_EQ(free_presses(), none_grabbed) << "the default hotkeys grab no button";
  set_hotkeys({"F8", "CTRL+F8", "F9", "CTRL+MOUSE_X1"});
  ASSERT_TRUE(apply_hotkeys(app, hotkey::default_hotkeys()));
  EXPECT_EQ(free_presses(), ctrl_x1_grabbed) << "CTRL+MOUSE_X1, also with Caps Lock on";
  set_capture_mode(true);
  EXPECT_EQ(free_presses(), std::vector<bool>(std::size(probes), false)) << "capture mode grabs every button";
  set_capture_mode(false);
  EXPECT_EQ(free_presses(), ctrl_x1_grabbed) << "and lets them go when it ends";
  set_hotkeys(hotkey::default_hotkeys());
  ASSERT_TRUE(apply_hotkeys(app, {"F8", "CTRL+F8", "F9", "CTRL+MOUSE_X1"}));
  EXPECT_EQ(free_presses(), none_grabbed) << "keys only again";
}

TEST(MouseMoveTickX11Test, SynthesisedMotionLeavesTheTickAndMotionByHandSetsIt) {
  auto input = platform::default_input();
  MouseMoveMonitor synthesised(platform::default_hooks());
  ASSERT_TRUE(get_mouse_move_tick(synthesised));
  MouseMoveMonitor by_hand(std::make_shared<HandHooks>());
  ASSERT_TRUE(get_mouse_move_tick(by_hand));
  const std::uint64_t before = system_tick_ms();
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(input->set_cursor_pos({200 + 10 * i, 200}));
  ASSERT_TRUE(eventually([&] { return get_mouse_move_tick(by_hand)->tick >= before; }));
  EXPECT_EQ(get_mouse_move_tick(synthesised)->tick, 0u);
}

}  // namespace
}  // namespace velto::hotkey_actions
