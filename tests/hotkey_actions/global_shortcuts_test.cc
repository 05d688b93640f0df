// The shortcut grammar of the key grabs: hotkey text as the modifiers and key the X server grabs.
#include "hotkey_actions/global_shortcuts.h"

#include <gtest/gtest.h>

#include "platform/virtual_keys.h"

namespace velto::hotkey_actions {
namespace {

using platform::kModControl;
using platform::kModShift;

// A parsed shortcut is a set of modifier bits joined by OR plus one virtual key. Function keys
// count from F1, so F8 is kF1 + 7, while digits count from 0, so 7 is k0 + 7.
TEST(ParseShortcutTest, TurnsHotkeyTextIntoTheGrabbedKeys) {
  namespace vk = platform::vk;
  struct Case {
    std::string text;
    std::optional<ShortcutKeys> expected;
  };
  // MOUSE_X1 is a valid hotkey text but no key, so it must be refused here; mouse buttons go
  // through the mouse hook instead.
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
      // Comparing the result with a plain value is false when it holds an error, so a failed parse
      // fails this check without being dereferenced.
      EXPECT_EQ(parsed, *c.expected) << c.text;
    } else {
      ASSERT_FALSE(parsed) << c.text;
      EXPECT_EQ(parsed.error(), "unsupported shortcut: " + c.text);
    }
  }
}

}  // namespace
}  // namespace velto::hotkey_actions
