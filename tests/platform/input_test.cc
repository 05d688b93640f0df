// The input family against a real window: clicks of every button land at the right window
// coordinates, moves and wheel turns arrive as X expresses them, keys and Unicode text arrive as the
// right characters, the keyboard mapping is restored, and key state follows what is held.
#include "platform/input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/eventually.h"
#include "support/front_window.h"
#include "platform/virtual_keys.h"
#include "platform/windows.h"
#include "support/x_test_window.h"

#include <X11/Xlib.h>

namespace velto::platform {
namespace {

using nlohmann::json;
using testing::bring_to_front;
using testing::eventually;
using testing::XTestWindow;

MouseInput mouse(std::uint32_t flags, std::uint32_t data = 0, std::int32_t dx = 0, std::int32_t dy = 0) {
  return MouseInput{dx, dy, data, flags, 0, 0};
}
KeyboardInput key(std::uint16_t vk, bool up, std::uint32_t flags = 0, std::uint16_t scan = 0) {
  return KeyboardInput{vk, scan, flags | (up ? kKeyEventKeyUp : 0), 0, 0};
}

std::vector<InputRecord> unicode_records(const std::u16string& text) {
  std::vector<InputRecord> records;
  for (char16_t unit : text) {
    records.push_back(KeyboardInput{0, unit, kKeyEventUnicode, 0, 0});
    records.push_back(KeyboardInput{0, unit, kKeyEventUnicode | kKeyEventKeyUp, 0, 0});
  }
  return records;
}

std::vector<KeySym> keyboard_mapping() {
  Display* display = XOpenDisplay(nullptr);
  int min_code = 0, max_code = 0, per_code = 0;
  XDisplayKeycodes(display, &min_code, &max_code);
  KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(min_code), max_code - min_code + 1, &per_code);
  std::vector<KeySym> copy(map, map + (max_code - min_code + 1) * per_code);
  XFree(map);
  XCloseDisplay(display);
  return copy;
}

class InputTest : public testing::FrontWindowTest {
 protected:
  InputTest() : FrontWindowTest({.x = 400, .y = 300, .width = 400, .height = 300}) {}
  // Typing remaps keys, and the window manager reloads the keymap each time: later tests' windows
  // must not meet it still busy.
  void TearDown() override { EXPECT_TRUE(XTestWindow::wait_for_window_manager()); }

  // The text of the key presses the window reports until `count` characters have arrived.
  std::string typed_text(std::size_t count) {
    std::string text;
    std::size_t characters = 0;
    while (characters < count) {
      auto event = helper_.wait_for([](const json& e) { return e["event"] == "key_press" && e["text"] != ""; });
      if (!event) break;
      text += (*event)["text"].get<std::string>();
      ++characters;
    }
    return text;
  }

  std::shared_ptr<Input> input_ = default_input();
};

TEST_F(InputTest, EachButtonClicksAtTheCursorInWindowCoordinates) {
  struct Case {
    const char* button;
    std::uint32_t down, up, data;
    int x_button;
  } cases[] = {
      {"left", kMouseEventLeftDown, kMouseEventLeftUp, 0, 1},
      {"right", kMouseEventRightDown, kMouseEventRightUp, 0, 3},
      {"middle", kMouseEventMiddleDown, kMouseEventMiddleUp, 0, 2},
      {"X1", kMouseEventXDown, kMouseEventXUp, kXButton1, 8},
      {"X2", kMouseEventXDown, kMouseEventXUp, kXButton2, 9},
  };
  int offset = 10;
  for (const auto& c : cases) {
    offset += 17;
    ASSERT_TRUE(input_->set_cursor_pos({client_.left + offset, client_.top + 2 * offset}));
    InputRecord records[] = {mouse(c.down, c.data), mouse(c.up, c.data)};
    ASSERT_EQ(input_->send_input(records), 2u) << c.button;
    auto press = helper_.wait_for_event("button_press");
    ASSERT_TRUE(press) << c.button;
    EXPECT_EQ((*press)["button"], c.x_button) << c.button;
    EXPECT_EQ((*press)["x"], offset) << c.button;
    EXPECT_EQ((*press)["y"], 2 * offset) << c.button;
    auto release = helper_.wait_for_event("button_release");
    ASSERT_TRUE(release) << c.button;
    EXPECT_EQ((*release)["button"], c.x_button) << c.button;
  }
}

TEST_F(InputTest, MovesAbsoluteRelativeAndByMouseEvent) {
  InputRecord absolute = mouse(kMouseEventMove | kMouseEventAbsolute, 0, 32768, 16384);
  ASSERT_EQ(input_->send_input(std::span(&absolute, 1)), 1u);
  EXPECT_EQ(input_->cursor_pos(), (Point{960, 270}));
  ASSERT_TRUE(input_->set_cursor_pos({500, 500}));
  InputRecord relative = mouse(kMouseEventMove, 0, -5, 7);
  ASSERT_EQ(input_->send_input(std::span(&relative, 1)), 1u);
  EXPECT_EQ(input_->cursor_pos(), (Point{495, 507}));
  input_->mouse_event(kMouseEventMove, 10, -10, 0, 0);
  EXPECT_EQ(input_->cursor_pos(), (Point{505, 497}));
  ASSERT_TRUE(input_->set_cursor_pos({5000, -30}));  // the server keeps the pointer on the screen
  EXPECT_EQ(input_->cursor_pos(), (Point{1919, 0}));
}

TEST_F(InputTest, WheelAmountsBecomeNotches) {
  ASSERT_TRUE(input_->set_cursor_pos({client_.left + 50, client_.top + 50}));
  struct Case {
    std::uint32_t flags;
    std::int32_t amount;
    std::vector<int> buttons;
  } cases[] = {
      {kMouseEventWheel, 240, {4, 4}},
      {kMouseEventWheel, -120, {5}},
      {kMouseEventWheel, 30, {4}},  // a partial notch still turns once
      {kMouseEventHWheel, 120, {7}},
      {kMouseEventHWheel, -120, {6}},
  };
  for (const auto& c : cases) {
    InputRecord record = mouse(c.flags, static_cast<std::uint32_t>(c.amount));
    ASSERT_EQ(input_->send_input(std::span(&record, 1)), 1u);
    // Each notch is a press and a release; the window manager may pass them on a moment later.
    std::vector<int> seen;
    std::size_t releases = 0;
    auto note = [&](const json& event) {
      if (event["event"] == "button_press") seen.push_back(event["button"]);
      if (event["event"] == "button_release") ++releases;
    };
    helper_.read_until([&](const json& event) {
      note(event);
      return releases == c.buttons.size();
    });
    for (const auto& event : helper_.drain()) note(event);
    EXPECT_EQ(seen, c.buttons) << c.amount;
  }
}

TEST_F(InputTest, VirtualKeysAndScanCodesTypeTheirKeys) {
  std::vector<InputRecord> records = {
      key(0x41, false), key(0x41, true),                                          // a
      key(vk::kLShift, false), key(0x42, false), key(0x42, true), key(vk::kLShift, true),  // B
      key(0, false, kKeyEventScanCode, 0x2E), key(0, true, kKeyEventScanCode, 0x2E),    // c by scan code
      key(0x37, false), key(0x37, true),                                          // 7
      key(vk::kOemMinus, false), key(vk::kOemMinus, true),                        // -
  };
  ASSERT_EQ(input_->send_input(records), records.size());
  EXPECT_EQ(typed_text(5), "aBc7-");
}

TEST_F(InputTest, KeysWithoutKeycodeUseASpareKeyAndTheMappingIsRestored) {
  auto before = keyboard_mapping();
  std::vector<InputRecord> records = {key(vk::kF24, false), key(vk::kF24, true),
                                      key(0, false, kKeyEventScanCode | kKeyEventExtendedKey, 0x4B),
                                      key(0, true, kKeyEventScanCode | kKeyEventExtendedKey, 0x4B)};
  ASSERT_EQ(input_->send_input(records), records.size());
  auto f24 = helper_.wait_for_event("key_press");
  ASSERT_TRUE(f24);
  EXPECT_EQ((*f24)["keysym"], 0xFFD5);  // XK_F24
  auto left = helper_.wait_for_event("key_press");
  ASSERT_TRUE(left);
  EXPECT_EQ((*left)["keysym"], 0xFF51);  // XK_Left
  EXPECT_EQ(keyboard_mapping(), before);
}

TEST_F(InputTest, UnicodeTextArrivesAsTheSameCharacters) {
  auto before = keyboard_mapping();
  // Latin in both cases, digits, punctuation, Latin-1, a non-Latin letter, a character beyond the
  // basic plane (a surrogate pair), and repeats of remapped characters.
  const std::u16string text = u"Hello, World 42!?é€жЖж✓😀é";
  const std::string expected = "Hello, World 42!?é€жЖж✓😀é";
  auto records = unicode_records(text);
  ASSERT_EQ(input_->send_input(records), records.size());
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) characters += !(text[i] >= 0xDC00 && text[i] <= 0xDFFF);
  EXPECT_EQ(typed_text(characters), expected);
  EXPECT_EQ(keyboard_mapping(), before);
}

TEST_F(InputTest, MoreCharactersWithoutKeysThanSpareKeysArriveInOrder) {
  // 33 letters with no key on a US keyboard: more than there are spare keycodes, with repeats.
  const std::u16string text = u"абвгдеёжзийклмнопрстуфхцчшщъыьэюяжа";
  const std::string expected = "абвгдеёжзийклмнопрстуфхцчшщъыьэюяжа";
  // A window reads a key with the mapping current when it reads it, so a spare key may be remapped
  // only once the window has read what it typed: also when the window reads nothing until it is
  // pinged, as a client too busy for any fixed pause would.
  for (bool slow_reader : {false, true}) {
    SCOPED_TRACE(slow_reader ? "window reading only once pinged" : "window reading as keys come");
    auto before = keyboard_mapping();
    if (slow_reader) {
      ASSERT_TRUE(helper_.hold_events());
    }
    auto records = unicode_records(text);
    ASSERT_EQ(input_->send_input(records), records.size());
    helper_.release_events();
    EXPECT_EQ(typed_text(text.size()), expected);
    EXPECT_EQ(keyboard_mapping(), before);
  }
}

TEST_F(InputTest, KeyStateFollowsHeldKeysButtonsAndLocks) {
  InputRecord shift_down = key(vk::kLShift, false);
  ASSERT_EQ(input_->send_input(std::span(&shift_down, 1)), 1u);
  EXPECT_EQ(input_->key_state(vk::kShift) & kKeyStateDown, kKeyStateDown);
  EXPECT_EQ(input_->key_state(vk::kLShift) & kKeyStateDown, kKeyStateDown);
  EXPECT_EQ(input_->key_state(vk::kRShift), 0);
  EXPECT_EQ(input_->key_state(vk::kControl), 0);
  InputRecord shift_up = key(vk::kLShift, true);
  ASSERT_EQ(input_->send_input(std::span(&shift_up, 1)), 1u);
  EXPECT_EQ(input_->key_state(vk::kShift), 0);

  for (std::uint16_t button : {vk::kLButton, vk::kXButton1}) {
    bool x = button == vk::kXButton1;
    InputRecord down = mouse(x ? kMouseEventXDown : kMouseEventLeftDown, x ? kXButton1 : 0);
    InputRecord up = mouse(x ? kMouseEventXUp : kMouseEventLeftUp, x ? kXButton1 : 0);
    // Over a window the window manager's click-to-focus grab may hold the pointer events for a
    // moment, so the button state follows once it lets them go.
    ASSERT_EQ(input_->send_input(std::span(&down, 1)), 1u);
    EXPECT_TRUE(eventually([&] { return input_->key_state(button) == kKeyStateDown; })) << button;
    ASSERT_EQ(input_->send_input(std::span(&up, 1)), 1u);
    EXPECT_TRUE(eventually([&] { return input_->key_state(button) == 0; })) << button;
  }

  InputRecord caps[] = {key(vk::kCapital, false), key(vk::kCapital, true)};
  ASSERT_EQ(input_->send_input(caps), 2u);
  EXPECT_EQ(input_->key_state(vk::kCapital), kKeyStateToggled);
  ASSERT_EQ(input_->send_input(caps), 2u);
  EXPECT_EQ(input_->key_state(vk::kCapital), 0);
}

TEST(InputWithoutServerTest, FailsWithAnErrorNumber) {
  auto input = input_on_display(":987");
  InputRecord record = MouseInput{0, 0, 0, kMouseEventLeftDown, 0, 0};
  EXPECT_EQ(input->send_input(std::span(&record, 1)), 0u);
  EXPECT_EQ(input->last_error(), kErrorNoDisplay);
  EXPECT_FALSE(input->set_cursor_pos({1, 1}));
  EXPECT_EQ(input->cursor_pos(), std::nullopt);
  EXPECT_EQ(input->key_state(vk::kShift), 0);
}

}  // namespace
}  // namespace velto::platform
