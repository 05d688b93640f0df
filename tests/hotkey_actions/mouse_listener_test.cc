// The mouse hook behind the mouse-button hotkeys, fed by hand as a real (not synthesised) mouse: what
// is swallowed, what acts, the hold of the left button, capture mode, and the start of the hook.
#include "hotkey_actions/mouse_listener.h"

#include <gtest/gtest.h>

#include "hotkey/capture_mode.h"
#include "hotkey_fixtures.h"
#include "platform/virtual_keys.h"
#include "support/manual_timers.h"

namespace velto::hotkey_actions {
namespace {

using namespace std::chrono_literals;
using platform::kModControl;
using platform::kModShift;
using testing::button_event;
using testing::ScriptedHooks;
using testing::SentEvents;

class MouseListenerTest : public ::testing::Test {
 protected:
  static constexpr auto kHold = 200ms;

  MouseListenerTest() {
    hotkey::HOTKEY_CAPTURE_MODE = false;
    MouseBindingSlots slots;
    slots[0] = MouseHotkeyBinding{"CTRL+MOUSE_X1", {.ctrl = true}, HotkeyAction::StartStop, MouseButton::X1};
    slots[1] = MouseHotkeyBinding{"MOUSE_MIDDLE", {}, HotkeyAction::PanicStop, MouseButton::Middle};
    slots[2] = MouseHotkeyBinding{"MOUSE_LEFT", {}, HotkeyAction::RecordNew, MouseButton::Left};
    bindings->replace(slots);
    brakes->add([this] { ++pulled; });
    app.manage(brakes);
  }
  ~MouseListenerTest() override {
    listener->stop();
    hotkey::HOTKEY_CAPTURE_MODE = false;
  }
  std::size_t actions() { return events.count("hotkey-apply-and-toggle") + events.count("hotkey-record-new"); }

  // Starts the listener and returns once its hook runs. A start that outlasts the listener's own
  // wait (on a loaded machine) is answered "timed out" and goes on; a later call waits for it again.
  std::expected<void, std::string> started() {
    const auto deadline = std::chrono::steady_clock::now() + velto::testing::kEventuallyTimeout;
    auto result = listener->start();
    while (!result && result.error() == kMouseListenerTimedOut && std::chrono::steady_clock::now() < deadline) {
      result = listener->start();
    }
    return result;
  }

  // Returns once the listener has handled every press and release the hook gave it so far, and the
  // actions those started have run. The listener handles them in order on one thread, so a press
  // of the panic button (whose brake the test counts) is handled after all of them.
  void handled_so_far() {
    ::testing::internal::CaptureStdout();  // the panic line
    const int before = pulled;
    EXPECT_EQ(hooks->press(button_event(platform::kWmMButtonDown)), true);
    hooks->other(button_event(platform::kWmMButtonUp));
    EXPECT_TRUE(testing::eventually([&] { return pulled == before + 1; }));
    EXPECT_TRUE(testing::blocking_work_done(app));
    ::testing::internal::GetCapturedStdout();
  }

  framework::App app{testing::one_blocking_thread()};
  velto::testing::ManualTimers timers;
  std::shared_ptr<MouseBindings> bindings = std::make_shared<MouseBindings>();
  std::shared_ptr<PanicBrakes> brakes = std::make_shared<PanicBrakes>();
  std::atomic<int> pulled{0};
  std::shared_ptr<ScriptedHooks> hooks = std::make_shared<ScriptedHooks>();
  std::shared_ptr<MouseListener> listener = MouseListener::create(app, bindings, hooks, kHold, &timers);
  SentEvents events{app, {"hotkey-apply-and-toggle", "hotkey-record-new", "hotkey-capture-input"}};
};

TEST_F(MouseListenerTest, ABoundButtonWithItsModifiersActsAndIsSwallowed) {
  ASSERT_TRUE(started());
  EXPECT_EQ(hooks->press(button_event(platform::kWmXButtonDown, kModControl, 1)), true);
  hooks->other(button_event(platform::kWmXButtonUp, 0, 1));
  ASSERT_TRUE(events.wait_for("hotkey-apply-and-toggle", 1));
  EXPECT_EQ(hooks->press(button_event(platform::kWmXButtonDown, 0, 1)), false) << "X1 alone passes";
  EXPECT_EQ(hooks->press(button_event(platform::kWmXButtonDown, kModControl | kModShift, 1)), false);
  handled_so_far();
  EXPECT_EQ(actions(), 1u);
}

TEST_F(MouseListenerTest, SynthesisedInputAndUnknownXButtonsAreNeitherSwallowedNorActedOn) {
  ASSERT_TRUE(started());
  EXPECT_EQ(hooks->press(button_event(platform::kWmXButtonDown, kModControl, 1, /*injected=*/true)), false);
  EXPECT_EQ(hooks->press(button_event(platform::kWmLButtonDown, 0, 0, /*injected=*/true)), false);
  EXPECT_EQ(hooks->press(button_event(platform::kWmXButtonDown, kModControl, 3)), false);
  handled_so_far();
  EXPECT_EQ(timers.scheduled(), 0u) << "the synthesised left press starts no hold";
  timers.advance(kHold * 2);
  EXPECT_TRUE(testing::blocking_work_done(app));
  EXPECT_EQ(actions(), 0u);
}

TEST_F(MouseListenerTest, TheLeftButtonActsOnlyWhenHeldAndIsNeverSwallowed) {
  ASSERT_TRUE(started());
  EXPECT_EQ(hooks->press(button_event(platform::kWmLButtonDown)), false);
  hooks->other(button_event(platform::kWmLButtonUp));  // a normal click
  // A second press soon after: the first press's hold finds a newer one and does nothing.
  EXPECT_EQ(hooks->press(button_event(platform::kWmLButtonDown)), false);
  ASSERT_TRUE(timers.wait_scheduled(2));
  timers.advance(kHold - 1ms);
  EXPECT_TRUE(testing::blocking_work_done(app));
  EXPECT_EQ(events.count("hotkey-record-new"), 0u) << "not before the hold time";
  timers.advance(1ms);
  ASSERT_TRUE(events.wait_for("hotkey-record-new", 1));
  timers.advance(kHold);
  EXPECT_TRUE(testing::blocking_work_done(app));
  EXPECT_EQ(events.count("hotkey-record-new"), 1u) << "one hold acts once";
  hooks->other(button_event(platform::kWmLButtonUp));
  EXPECT_EQ(hooks->press(button_event(platform::kWmLButtonDown)), false);
  ASSERT_TRUE(timers.wait_scheduled(3));
  timers.advance(kHold / 4);
  hooks->other(button_event(platform::kWmLButtonUp));
  handled_so_far();  // the release is handled before the hold time comes
  timers.advance(kHold);
  EXPECT_TRUE(testing::blocking_work_done(app));
  EXPECT_EQ(events.count("hotkey-record-new"), 1u) << "a click released before the hold does nothing";
}

TEST_F(MouseListenerTest, InCaptureModeEveryPressIsSwallowedAndReportedAndNothingActs) {
  ASSERT_TRUE(started());
  hotkey::HOTKEY_CAPTURE_MODE = true;
  EXPECT_EQ(hooks->press(button_event(platform::kWmXButtonDown, kModControl, 1)), true);
  hooks->other(button_event(platform::kWmXButtonUp, 0, 1));
  ASSERT_TRUE(events.wait_for("hotkey-capture-input", 1));
  EXPECT_EQ(events.named("hotkey-capture-input")[0].payload, nlohmann::json::parse(R"({"hotkey":"CTRL+MOUSE_X1"})"));
  EXPECT_EQ(hooks->press(button_event(platform::kWmLButtonDown, kModShift)), true);
  ASSERT_TRUE(timers.wait_scheduled(1));
  timers.advance(kHold / 2);
  EXPECT_TRUE(testing::blocking_work_done(app));
  EXPECT_EQ(events.count("hotkey-capture-input"), 1u) << "the left button reports only once held";
  timers.advance(kHold / 2);
  ASSERT_TRUE(events.wait_for("hotkey-capture-input", 2));
  EXPECT_EQ(events.named("hotkey-capture-input")[1].payload, nlohmann::json::parse(R"({"hotkey":"SHIFT+MOUSE_LEFT"})"));
  hooks->other(button_event(platform::kWmLButtonUp));
  handled_so_far();
  EXPECT_EQ(actions(), 0u);
}

TEST_F(MouseListenerTest, ThePanicButtonStillStopsEverythingInCaptureMode) {
  ASSERT_TRUE(started());
  hotkey::HOTKEY_CAPTURE_MODE = true;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(hooks->press(button_event(platform::kWmMButtonDown)), true);
  ASSERT_TRUE(testing::eventually([&] { return pulled == 1; }));
  EXPECT_EQ(events.named("hotkey-capture-input").at(0).payload, nlohmann::json::parse(R"({"hotkey":"MOUSE_MIDDLE"})"));
  EXPECT_EQ(hooks->press(button_event(platform::kWmRButtonDown)), true);
  ASSERT_TRUE(events.wait_for("hotkey-capture-input", 2));
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("Panic hotkey triggered (MOUSE_MIDDLE)"), std::string::npos);
  EXPECT_EQ(pulled, 1) << "only the panic binding stops";
}

// Each press the hook takes freezes the whole desktop until it is decided: it takes the bound
// buttons with their modifiers, every press only in capture mode, and nothing when nothing is bound.
TEST_F(MouseListenerTest, TheHookTakesTheBoundPressesAndEveryPressOnlyInCaptureMode) {
  using platform::FilteredPresses;
  namespace vk = platform::vk;
  FilteredPresses bound;
  bound.buttons = {{vk::kXButton1, kModControl}, {vk::kMButton, 0}, {vk::kLButton, 0}};
  ASSERT_TRUE(listener->refresh()) << "before the start there is no hook to tell";
  ASSERT_TRUE(started());
  EXPECT_EQ(hooks->taken(), std::vector<FilteredPresses>{bound}) << "the start takes the bound presses";
  MouseBindingSlots x2_only;
  x2_only[3] = MouseHotkeyBinding{"SHIFT+ALT+MOUSE_X2", {.alt = true, .shift = true}, HotkeyAction::ToggleWindow,
                                  MouseButton::X2};
  FilteredPresses x2_taken;
  x2_taken.buttons.push_back({vk::kXButton2, platform::kModAlt | kModShift});
  FilteredPresses every;
  every.every = true;
  struct Step {
    bool capture;
    const MouseBindingSlots* bindings;  // replaced before the refresh when set
    FilteredPresses taken;
    const char* covers;
  };
  const MouseBindingSlots nothing_bound;
  const std::vector<Step> steps = {
      {true, nullptr, every, "capture mode: every press"},
      {false, nullptr, bound, "capture mode over: the bound presses again"},
      {false, &x2_only, x2_taken, "new bindings"},
      {false, &nothing_bound, FilteredPresses{}, "nothing bound: nothing taken"},
  };
  for (const auto& step : steps) {
    hotkey::HOTKEY_CAPTURE_MODE = step.capture;
    if (step.bindings) bindings->replace(*step.bindings);
    ASSERT_TRUE(listener->refresh()) << step.covers;
    EXPECT_EQ(hooks->taken().back(), step.taken) << step.covers;
  }
  hooks->taking_refused = "the mouse buttons are already grabbed by another program";
  auto refused = listener->refresh();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the mouse buttons are already grabbed by another program");
}

TEST_F(MouseListenerTest, AHookThatComesUpAfterAChangeTakesThePressesAskedForThen) {
  hooks->hold_starts();
  ASSERT_FALSE(listener->start());  // still starting after its wait
  hotkey::HOTKEY_CAPTURE_MODE = true;
  ASSERT_TRUE(listener->refresh()) << "no hook yet to tell";
  hooks->let_starts_finish();
  ASSERT_TRUE(testing::eventually([&] { return listener->start().has_value(); }));
  const auto taken = hooks->taken();
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_FALSE(taken[0].every) << "the start asked for the bound presses";
  EXPECT_TRUE(taken[1].every) << "and then for what capture mode asks";
}

TEST_F(MouseListenerTest, StartingAgainUsesTheRunningHook) {
  ASSERT_TRUE(started());
  ASSERT_TRUE(listener->start());
  EXPECT_EQ(hooks->start_count(), 1);
}

TEST_F(MouseListenerTest, AHookThatComesUpAfterTheWaitIsKeptAndNeverStartedTwice) {
  hooks->hold_starts();
  auto first = listener->start();  // waits its 500 ms for a hook that cannot come up meanwhile
  hooks->let_starts_finish();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), "Timed out while starting mouse hotkey listener");
  EXPECT_TRUE(testing::eventually([&] { return listener->start().has_value(); }))
      << "a later call waits for the same start";
  EXPECT_EQ(hooks->attempt_count(), 1);
  EXPECT_EQ(hooks->press(button_event(platform::kWmXButtonDown, kModControl, 1)), true);
  ASSERT_TRUE(events.wait_for("hotkey-apply-and-toggle", 1));
  handled_so_far();
  EXPECT_EQ(events.count("hotkey-apply-and-toggle"), 1u) << "each event is queued once";
}

TEST_F(MouseListenerTest, AHookThatCannotBeInstalledFailsForGood) {
  hooks->failure = "no display";
  for (int i = 0; i < 2; ++i) {
    auto started = listener->start();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "Failed to install mouse hotkey listener");
  }
  EXPECT_EQ(hooks->start_count(), 0);
}

}  // namespace
}  // namespace velto::hotkey_actions
