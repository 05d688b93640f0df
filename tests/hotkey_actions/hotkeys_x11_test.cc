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
#include "hotkey_actions/mouse_move_monitor.h"
#include "hotkey_actions/registration.h"
#include "hotkey_fixtures.h"
#include "platform/hotkeys.h"
#include "platform/input.h"
#include "platform/virtual_keys.h"
#include "platform/windows.h"
#include "support/x_test_window.h"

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
  std::expected<std::unique_ptr<platform::HookThread>, std::string> start_mouse_filter(
      platform::MouseFilterCallbacks callbacks) override {
    return real_->start_mouse_filter(
        {[press = std::move(callbacks.press)](platform::MouseHookEvent e) { return press(by_hand(e)); },
         [other = std::move(callbacks.other)](platform::MouseHookEvent e) { other(by_hand(e)); }});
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
    app.manage(std::make_shared<HotkeyRegistry>(app, std::make_shared<KeyGrabShortcuts>(), std::move(hooks)));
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

  velto::testing::TempDir dir;
  framework::App app{framework::AppOptions{"com.velto.test", {}}};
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
  std::this_thread::sleep_for(800ms);  // past the auto-repeat delay: the key repeats meanwhile
  send({key(kF8, true)});
  ASSERT_TRUE(events.wait_for("hotkey-apply-and-toggle", 1));
  std::this_thread::sleep_for(200ms);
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
  std::this_thread::sleep_for(200ms);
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
    helper.drain(50ms);
  }
  // The buttons of the presses that reached the helper window.
  std::vector<int> presses_reaching_helper(std::chrono::milliseconds quiet = 300ms) {
    std::vector<int> buttons;
    for (const auto& e : helper.drain(quiet)) {
      if (e["event"] == "button_press" || e["event"] == "button_release") buttons.push_back(e["button"]);
    }
    return buttons;
  }

  velto::testing::XTestWindow helper{{.x = 300, .y = 300, .width = 300, .height = 200}};
  std::shared_ptr<platform::Windows> windows = platform::default_windows();
};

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
  EXPECT_EQ(presses_reaching_helper(), (std::vector<int>{8, 8})) << "X1 alone reaches the window";
  EXPECT_FALSE(host->main->visible_now()) << "and runs nothing";
}

TEST_F(MouseHotkeysX11Test, ALeftButtonHotkeyActsOnlyAfterAHoldAndTheClickStillReachesTheWindow) {
  set_hotkeys({"F8", "CTRL+F8", "MOUSE_LEFT", "F2"});
  install(std::make_shared<HandHooks>());
  register_hotkeys_at_startup(app);
  send({button(platform::kMouseEventLeftDown)});
  std::this_thread::sleep_for(50ms);
  send({button(platform::kMouseEventLeftUp)});
  EXPECT_EQ(presses_reaching_helper(600ms), (std::vector<int>{1, 1}));
  EXPECT_EQ(events.count("hotkey-record-new"), 0u) << "a normal click does nothing";
  send({button(platform::kMouseEventLeftDown)});
  std::this_thread::sleep_for(600ms);
  send({button(platform::kMouseEventLeftUp)});
  ASSERT_TRUE(events.wait_for("hotkey-record-new", 1));
  EXPECT_EQ(presses_reaching_helper(), (std::vector<int>{1, 1}));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(events.count("hotkey-record-new"), 1u);
}

TEST_F(MouseHotkeysX11Test, InCaptureModeEveryPressIsReportedAndNoneReachesTheWindow) {
  install(std::make_shared<HandHooks>());
  register_hotkeys_at_startup(app);
  hotkey::HOTKEY_CAPTURE_MODE = true;
  send({key(vk::kShift, false), button(platform::kMouseEventRightDown)});
  std::this_thread::sleep_for(20ms);
  send({button(platform::kMouseEventRightUp), key(vk::kShift, true)});
  send({button(platform::kMouseEventLeftDown)});
  std::this_thread::sleep_for(600ms);
  send({button(platform::kMouseEventLeftUp)});
  ASSERT_TRUE(events.wait_for("hotkey-capture-input", 2));
  const auto captured = events.named("hotkey-capture-input");
  EXPECT_EQ(captured[0].payload, nlohmann::json::parse(R"({"hotkey":"SHIFT+MOUSE_RIGHT"})"));
  EXPECT_EQ(captured.back().payload, nlohmann::json::parse(R"({"hotkey":"MOUSE_LEFT"})"));
  EXPECT_EQ(presses_reaching_helper(), std::vector<int>{});
  hotkey::HOTKEY_CAPTURE_MODE = false;
  send({button(platform::kMouseEventLeftDown), button(platform::kMouseEventLeftUp)});
  EXPECT_EQ(presses_reaching_helper(), (std::vector<int>{1, 1})) << "capture mode off: clicks pass again";
}

TEST_F(MouseHotkeysX11Test, SynthesisedClicksAreNeverSwallowedOrActedOn) {
  set_hotkeys({"F8", "CTRL+F8", "F9", "CTRL+MOUSE_X1"});
  install();  // the real hooks: XTEST input is synthesised input
  register_hotkeys_at_startup(app);
  send({key(vk::kControl, false), button(platform::kMouseEventXDown, platform::kXButton1)});
  std::this_thread::sleep_for(20ms);
  send({button(platform::kMouseEventXUp, platform::kXButton1), key(vk::kControl, true)});
  EXPECT_EQ(presses_reaching_helper(), (std::vector<int>{8, 8}));
  EXPECT_TRUE(host->main->visible_now());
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
