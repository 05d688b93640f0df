// Mouse-button hotkeys: their text and the binding table.
#include "hotkey_actions/mouse_hotkeys.h"

#include <gtest/gtest.h>

namespace velto::hotkey_actions {
namespace {

// Turns hotkey text into a mouse binding, looks a press up in the slot table and writes a press
// back as text. Parsing ignores case and spaces around the words, yet the binding keeps the text
// exactly as it was given. With two button words the later one counts, so MOUSE_LEFT+MOUSE_RIGHT
// binds the right button. Text without a button word gives nullopt, which is what sets a keyboard
// hotkey apart from a mouse one.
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
  // Slots 1 and 3 hold the same press with different actions, so the answer PanicStop can come
  // only from the lower index.
  slots[3] = MouseHotkeyBinding{"ctrl+mouse_x1", {.ctrl = true}, HotkeyAction::ToggleWindow, MouseButton::X1};
  EXPECT_EQ(match_mouse_binding(slots, MouseButton::X1, {.ctrl = true})->action, HotkeyAction::PanicStop);
  EXPECT_FALSE(match_mouse_binding(slots, MouseButton::X1, {}));
  // A held modifier that the binding lacks spoils the match just as a missing one does.
  EXPECT_FALSE(match_mouse_binding(slots, MouseButton::X1, {.ctrl = true, .shift = true}));
  EXPECT_FALSE(match_mouse_binding(slots, MouseButton::X2, {.ctrl = true}));
  EXPECT_EQ(mouse_hotkey_text(MouseButton::Middle, {.ctrl = true, .shift = true}), "CTRL+SHIFT+MOUSE_MIDDLE");
  EXPECT_EQ(mouse_hotkey_text(MouseButton::X1, {.alt = true, .super = true}), "ALT+SUPER+MOUSE_X1");
}

}  // namespace
}  // namespace velto::hotkey_actions
