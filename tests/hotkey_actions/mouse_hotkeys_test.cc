// Mouse-button hotkeys: their text, the binding table, the shortcut grammar of the key grabs, and
// the mouse hook fed by hand as a real (not synthesised) mouse: what is swallowed, what acts, the
// hold of the left button, capture mode, and the start of the hook.
#include "hotkey_actions/mouse_hotkeys.h"

#include <gtest/gtest.h>

#include "hotkey/capture_mode.h"
#include "hotkey_actions/mouse_listener.h"
#include "hotkey_fixtures.h"
#include "platform/virtual_keys.h"

namespace velto::hotkey_actions {
namespace {

using namespace std::chrono_literals;
using platform::kModControl;
using platform::kModShift;
using testing::button_event;
using testing::ScriptedHooks;
using testing::SentEvents;

TEST(ParseMouseHotkeyTest, ReadsModifiersAndTheButtonAndKeepsTheText) {
  struct Case {
    std::string text;
    std::optional<MouseHotkeyBinding> expected;
  };
  const std::vector<Case> cases = {
      {" ctrl + mouse_x2 ", MouseHotkeyBinding{" ctrl + mouse_x2 ", {.ctrl = true}, HotkeyAction::RecordNew, MouseButton::X2}},
      {"MOUSE_LEFT+MOUSE_RIGHT", MouseHotkeyBinding{"MOUSE_LEFT+MOUSE_RIGHT", {}, HotkeyAction::RecordNew, MouseButton::Right}},
      {"win+alt+shift+control+MOUSE_MIDDLE",
       MouseHotkeyBinding{"win+alt+shift+control+MOUSE_MIDDLE", {true, true, true, true}, HotkeyAction::RecordNew,
                          MouseButton::Middle}},
      {"CTRL", std::nullopt},         // no button
      {"CTRL+F8", std::nullopt},      // a keyboard hotkey
      {"X1", std::nullopt},           // only the long button words name a button here
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_mouse_hotkey(HotkeyAction::RecordNew, c.text), c.expected) << c.text;
}

TEST(MatchMouseBindingTest, NeedsTheSameButtonAndExactlyTheSameModifiersAndTheEarlierSlotWins) {
  MouseBindingSlots slots;
  slots[1] = MouseHotkeyBinding{"CTRL+MOUSE_X1", {.ctrl = true}, HotkeyAction::PanicStop, MouseButton::X1};
  slots[3] = MouseHotkeyBinding{"ctrl+mouse_x1", {.ctrl = true}, HotkeyAction::ToggleWindow, MouseButton::X1};
  EXPECT_EQ(match_mouse_binding(slots, MouseButton::X1, {.ctrl = true})->action, HotkeyAction::PanicStop);
  EXPECT_FALSE(match_mouse_binding(slots, MouseButton::X1, {}));
  EXPECT_FALSE(match_mouse_binding(slots, MouseButton::X1, {.ctrl = true, .shift = true}));
  EXPECT_FALSE(match_mouse_binding(slots, MouseButton::X2, {.ctrl = true}));
  EXPECT_EQ(mouse_hotkey_text(MouseButton::Middle, {.ctrl = true, .shift = true}), "CTRL+SHIFT+MOUSE_MIDDLE");
  EXPECT_EQ(mouse_hotkey_text(MouseButton::X1, {.alt = true, .super = true}), "ALT+SUPER+MOUSE_X1");
}

TEST(ParseShortcutTest, TurnsHotkeyTextIntoTheGrabbedKeys) {
  namespace vk = platform::vk;
  struct Case {
    std::string text;
    std::optional<ShortcutKeys> expected;
  };
  const std::vector<Case> cases = {
      {"F8", ShortcutKeys{0, vk::kF1 + 7}},
      {"CTRL+F8", ShortcutKeys{kModControl, vk::kF1 + 7}},
      {"CTRL+ALT+SHIFT+SUPER+A", ShortcutKeys{kModControl | platform::kModAlt | kModShift | platform::kModWin, vk::kA}},
      {"F24", ShortcutKeys{0, vk::kF24}},
      {"SHIFT+7", ShortcutKeys{kModShift, vk::k0 + 7}},
      {"ESC", ShortcutKeys{0, vk::kEscape}},
      {"ENTER", ShortcutKeys{0, vk::kReturn}},
      {"SPACE", ShortcutKeys{0, vk::kSpace}},
      {"LEFT", ShortcutKeys{0, vk::kLeft}},
      {"F25", std::nullopt},
      {"CTRL", std::nullopt},
      {"A+B", std::nullopt},
      {"MOUSE_X1", std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = parse_shortcut(c.text);
    if (c.expected) {
      EXPECT_EQ(parsed, *c.expected) << c.text;
    } else {
      ASSERT_FALSE(parsed) << c.text;
      EXPECT_EQ(parsed.error(), "unsupported shortcut: " + c.text);
    }
  }
}

class MouseListenerTest : public ::testing::Test {
 protected:
  static constexpr auto kHold = 200ms;

  MouseListenerTest() {
    hotkey::HOTKEY_CAPTURE_MODE = false;
    MouseBindingSlots slots;
    slots[0] = MouseHotkeyBinding{"CTRL+MOUSE_X1", {.ctrl = true}, HotkeyAction::StartStop, MouseButton::X1};
    slots[2] = MouseHotkeyBinding{"MOUSE_LEFT", {}, HotkeyAction::RecordNew, MouseButton::Left};
    bindings->replace(slots);
  }
  ~MouseListenerTest() override {
    listener->stop();
    hotkey::HOTKEY_CAPTURE_MODE = false;
  }
  std::size_t actions() { return events.count("hotkey-apply-and-toggle") + events.count("hotkey-record-new"); }

  framework::App app{framework::AppOptions{"com.velto.test", {}}};
  std::shared_ptr<MouseBindings> bindings = std::make_shared<MouseBindings>();
  std::shared_ptr<ScriptedHooks> hooks = std::make_shared<ScriptedHooks>();
  std::shared_ptr<MouseListener> listener = MouseListener::create(app, bindings, hooks, kHold);
  SentEvents events{app, {"hotkey-apply-and-toggle", "hotkey-record-new", "hotkey-capture-input"}};
};

TEST_F(MouseListenerTest, ABoundButtonWithItsModifiersActsAndIsSwallowed) {
  ASSERT_TRUE(listener->start());
  EXPECT_EQ(hooks->press(button_event(platform::kWmXButtonDown, kModControl, 1)), true);
  hooks->other(button_event(platform::kWmXButtonUp, 0, 1));
  ASSERT_TRUE(events.wait_for("hotkey-apply-and-toggle", 1));
  EXPECT_EQ(hooks->press(button_event(platform::kWmXButtonDown, 0, 1)), false) << "X1 alone passes";
  EXPECT_EQ(hooks->press(button_event(platform::kWmXButtonDown, kModControl | kModShift, 1)), false);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(actions(), 1u);
}

TEST_F(MouseListenerTest, SynthesisedInputAndUnknownXButtonsAreNeitherSwallowedNorActedOn) {
  ASSERT_TRUE(listener->start());
  EXPECT_EQ(hooks->press(button_event(platform::kWmXButtonDown, kModControl, 1, /*injected=*/true)), false);
  EXPECT_EQ(hooks->press(button_event(platform::kWmLButtonDown, 0, 0, /*injected=*/true)), false);
  EXPECT_EQ(hooks->press(button_event(platform::kWmXButtonDown, kModControl, 3)), false);
  std::this_thread::sleep_for(kHold + 150ms);
  EXPECT_EQ(actions(), 0u);
}

TEST_F(MouseListenerTest, TheLeftButtonActsOnlyWhenHeldAndIsNeverSwallowed) {
  ASSERT_TRUE(listener->start());
  EXPECT_EQ(hooks->press(button_event(platform::kWmLButtonDown)), false);
  hooks->other(button_event(platform::kWmLButtonUp));  // a normal click
  // A second press soon after: the first press's hold finds a newer one and does nothing.
  EXPECT_EQ(hooks->press(button_event(platform::kWmLButtonDown)), false);
  ASSERT_TRUE(events.wait_for("hotkey-record-new", 1));
  std::this_thread::sleep_for(kHold + 100ms);
  EXPECT_EQ(events.count("hotkey-record-new"), 1u) << "one hold acts once";
  hooks->other(button_event(platform::kWmLButtonUp));
  EXPECT_EQ(hooks->press(button_event(platform::kWmLButtonDown)), false);
  std::this_thread::sleep_for(kHold / 4);
  hooks->other(button_event(platform::kWmLButtonUp));
  std::this_thread::sleep_for(kHold + 100ms);
  EXPECT_EQ(events.count("hotkey-record-new"), 1u) << "a click released before the hold does nothing";
}

TEST_F(MouseListenerTest, InCaptureModeEveryPressIsSwallowedAndReportedAndNothingActs) {
  ASSERT_TRUE(listener->start());
  hotkey::HOTKEY_CAPTURE_MODE = true;
  EXPECT_EQ(hooks->press(button_event(platform::kWmXButtonDown, kModControl, 1)), true);
  hooks->other(button_event(platform::kWmXButtonUp, 0, 1));
  ASSERT_TRUE(events.wait_for("hotkey-capture-input", 1));
  EXPECT_EQ(events.named("hotkey-capture-input")[0].payload, nlohmann::json::parse(R"({"hotkey":"CTRL+MOUSE_X1"})"));
  EXPECT_EQ(hooks->press(button_event(platform::kWmLButtonDown, kModShift)), true);
  std::this_thread::sleep_for(kHold / 2);
  EXPECT_EQ(events.count("hotkey-capture-input"), 1u) << "the left button reports only once held";
  ASSERT_TRUE(events.wait_for("hotkey-capture-input", 2));
  EXPECT_EQ(events.named("hotkey-capture-input")[1].payload, nlohmann::json::parse(R"({"hotkey":"SHIFT+MOUSE_LEFT"})"));
  hooks->other(button_event(platform::kWmLButtonUp));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(actions(), 0u);
}

TEST_F(MouseListenerTest, ThePanicButtonStillStopsEverythingInCaptureMode) {
  MouseBindingSlots slots = bindings->slots();
  slots[1] = MouseHotkeyBinding{"MOUSE_MIDDLE", {}, HotkeyAction::PanicStop, MouseButton::Middle};
  bindings->replace(slots);
  auto brakes = std::make_shared<PanicBrakes>();
  std::atomic<int> pulled{0};
  brakes->add([&] { ++pulled; });
  app.manage(brakes);
  ASSERT_TRUE(listener->start());
  hotkey::HOTKEY_CAPTURE_MODE = true;
  EXPECT_EQ(hooks->press(button_event(platform::kWmMButtonDown)), true);
  ASSERT_TRUE(testing::eventually([&] { return pulled == 1; }));
  EXPECT_EQ(events.named("hotkey-capture-input").at(0).payload, nlohmann::json::parse(R"({"hotkey":"MOUSE_MIDDLE"})"));
  EXPECT_EQ(hooks->press(button_event(platform::kWmRButtonDown)), true);
  ASSERT_TRUE(events.wait_for("hotkey-capture-input", 2));
  EXPECT_EQ(pulled, 1) << "only the panic binding stops";
}

TEST_F(MouseListenerTest, StartingAgainUsesTheRunningHook) {
  ASSERT_TRUE(listener->start());
  ASSERT_TRUE(listener->start());
  EXPECT_EQ(hooks->start_count(), 1);
}

TEST_F(MouseListenerTest, AHookThatComesUpAfterTheWaitIsKeptAndNeverStartedTwice) {
  hooks->start_delay = kMouseListenerStartWait + 300ms;
  auto first = listener->start();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), "Timed out while starting mouse hotkey listener");
  EXPECT_TRUE(listener->start()) << "the second call waits for the same start";
  EXPECT_EQ(hooks->start_count(), 1);
  EXPECT_EQ(hooks->press(button_event(platform::kWmXButtonDown, kModControl, 1)), true);
  ASSERT_TRUE(events.wait_for("hotkey-apply-and-toggle", 1));
  std::this_thread::sleep_for(100ms);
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
