// A key event against a decoded hotkey: its key with exactly its modifiers.
#include "hotkey/hotkey_spec.h"

#include <gtest/gtest.h>

namespace velto::hotkey {
namespace {

// The argument order follows the spec's fields: key, Ctrl, Alt, Shift, Super.
hotkey::HotkeySpec Spec(std::uint32_t vk, bool ctrl = false, bool alt = false, bool shift = false, bool super = false) {
  return {vk, ctrl, alt, shift, super};
}
// Builds a real key event (the leading true) in which Alt and Super are up; Ctrl and Shift alone
// can be varied.
hotkey::KeyEventView key(std::uint32_t vk, bool ctrl = false, bool shift = false) {
  return {true, vk, {ctrl, false, shift, false}};
}

TEST(StopHotkeyTest, MatchesOnlyTheKeyWithExactlyItsModifiers) {
  // 119 is the virtual-key code of F8: F1 is 112, and 112 + 7 = 119.
  const hotkey::HotkeySpec f8 = Spec(119);
  const hotkey::HotkeySpec ctrl_f8 = Spec(119, true);
  struct Case {
    const char* what;
    hotkey::KeyEventView event;
    std::optional<hotkey::HotkeySpec> spec;
    bool match;
  } cases[] = {
      {"F8 alone", key(119), f8, true},
      {"F8 with Ctrl held against F8", key(119, true), f8, false},
      {"F8 with Shift held against F8", key(119, false, true), f8, false},
      {"F8 with Ctrl against CTRL+F8", key(119, true), ctrl_f8, true},
      {"F8 with Ctrl and Shift against CTRL+F8", key(119, true, true), ctrl_f8, false},
      {"another key", key(120), f8, false},
      {"not a key event", {false, 119, {false, false, false, false}}, f8, false},
      {"no spec", key(119), std::nullopt, false},
  };
  // Modifiers must be equal, not merely included: Ctrl+Shift+F8 holds the Ctrl that CTRL+F8 wants,
  // yet the extra Shift makes the answer false.
  for (const auto& c : cases) EXPECT_EQ(hotkey::modifiers_match(c.event, c.spec), c.match) << c.what;
}

}  // namespace
}  // namespace velto::hotkey
