/*
 * Runs tables of hotkey text through parse_hotkey and check_conflicts and compares either the
 * canonical text or the exact error message. Accepted text is parsed a second time, so the
 * canonical form must be a fixed point of the parser. The tests of whole sets build on this:
 * spellings are normalised before they are compared, so two different spellings of one hotkey
 * collide.
 */
#include "hotkey/hotkey_string.h"

#include <gtest/gtest.h>

namespace velto::hotkey {
namespace {

// Case, spacing, empty parts and repeated modifiers do not matter, and modifiers come out in the
// order CTRL, ALT, SHIFT, SUPER: "shift+control+a" gives CTRL+SHIFT+A.
TEST(HotkeyStringTest, GivesTheCanonicalForm) {
  struct Case {
    const char* text;
    const char* canonical;
  } cases[] = {
      {" ctrl + f8 ", "CTRL+F8"},
      {"f8+ctrl", "CTRL+F8"},
      {"Control+F8", "CTRL+F8"},
      {"shift+control+a", "CTRL+SHIFT+A"},
      {"win+cmd+meta+x", "SUPER+X"},
      {"super+shift+alt+ctrl+a", "CTRL+ALT+SHIFT+SUPER+A"},
      {"ctrl+ctrl+a", "CTRL+A"},
      {"ctrl++a", "CTRL+A"},
      {"+a+", "A"},
      {"\xe3\x80\x80" "a\xc2\xa0", "A"},  // Unicode white space around a part
      {"F05", "F5"},
      {"f24", "F24"},
      {"f", "F"},
      {"7", "7"},
      {"escape", "ESC"},
      {"return", "ENTER"},
      {"spacebar", "SPACE"},
      {"ArrowLeft", "LEFT"},
      {"arrowup", "UP"},
      {"tab", "TAB"},
      {"x1", "MOUSE_X1"},
      {"shift+x2", "SHIFT+MOUSE_X2"},
      {"ctrl+mouse_middle", "CTRL+MOUSE_MIDDLE"},
      {"CTRL+ALT+SHIFT+SUPER+MOUSE_LEFT", "CTRL+ALT+SHIFT+SUPER+MOUSE_LEFT"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_hotkey(c.text);
    // The message is evaluated only on failure, so error() is not called on a successful result.
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
    EXPECT_EQ(*parsed, c.canonical) << c.text;
    EXPECT_EQ(parse_hotkey(*parsed).value(), *parsed) << "canonical forms parse to themselves";
  }
}

// The format error quotes the text as typed, spaces included, while the unsupported-key error
// quotes the single word in upper case: "ctrl+foo" reports FOO.
TEST(HotkeyStringTest, RejectsMalformedTextWithItsMessage) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "hotkey cannot be empty"},
      {" + +  +", "hotkey cannot be empty"},
      {"ctrl+shift", "hotkey key is missing"},
      {"a+b", "invalid hotkey format: a+b"},
      {" a + F1 ", "invalid hotkey format:  a + F1 "},
      {"A+FOO", "invalid hotkey format: A+FOO"},  // a second key fails before the word is examined
      {"ctrl+foo", "unsupported hotkey key: FOO"},
      {"foo+a", "unsupported hotkey key: FOO"},
      {"F0", "unsupported hotkey key: F0"},
      {"f25", "unsupported hotkey key: F25"},
      {"F300", "unsupported hotkey key: F300"},
      {"F-1", "unsupported hotkey key: F-1"},
      {"\xc3\xa9", "unsupported hotkey key: \xc3\xa9"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_hotkey(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error(), c.error) << c.text;
  }
}

TEST(HotkeyStringTest, ChecksTheFourHotkeysAsASet) {
  auto defaults = check_conflicts(default_hotkeys());
  ASSERT_TRUE(defaults);
  EXPECT_EQ(*defaults, default_hotkeys());

  auto normalised = check_conflicts(HotkeyConfig{"f8", "ctrl+F8", "f9 ", "f2"});
  ASSERT_TRUE(normalised);
  EXPECT_EQ(*normalised, default_hotkeys());

  // In the first row "f8" becomes F8 and so equals the first hotkey; CTRL+F8 does not, because its
  // modifiers differ.
  struct Case {
    HotkeyConfig hotkeys;
    const char* error;
  } cases[] = {
      {{"F8", "ctrl+f8", "F9", "f8"}, "hotkey conflicts detected"},
      {{"F8", "CTRL+F8", "F8", "F2"}, "hotkey conflicts detected"},
      {{"F8", "", "F9", "F2"}, "hotkey cannot be empty"},
      {{"F8", "CTRL+F8", "ctrl", "bogus"}, "hotkey key is missing"},  // the first failure wins
  };
  for (const auto& c : cases) {
    auto checked = check_conflicts(c.hotkeys);
    ASSERT_FALSE(checked) << c.error;
    EXPECT_EQ(checked.error(), c.error);
  }
}

}  // namespace
}  // namespace velto::hotkey
