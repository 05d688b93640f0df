// The input tools against a real window, called by name through the builtin registry: what the
// window receives of a click, a drag, keys with modifiers, typed Unicode text and a relative move,
// and a click refused while its named window is not in front.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/front_window.h"
#include "platform/input.h"
#include "platform/windows.h"
#include "support/eventually.h"
#include "support/x_test_window.h"
#include "tools/builtins/build_registry.h"

namespace velto::tools {
namespace {

using nlohmann::json;
using testing::bring_to_front;
using testing::eventually;
using testing::XTestWindow;

// Bits of the state field in X events: Shift is bit 0, Control bit 2 and the first mouse button
// bit 8.
constexpr unsigned kShiftMask = 1, kControlMask = 4, kButton1Mask = 1 << 8;
// X keysyms of the left Shift and left Control keys.
constexpr unsigned long kShiftL = 0xFFE1, kControlL = 0xFFE3;

// Names a window by program file and class, with no handle or process id, so the guard has to
// search for it.
window_guard::WindowGuardSpec selector_of(const XTestWindow& window) {
  window_guard::WindowGuardSpec selector;
  selector.exe = std::filesystem::path(XTestWindow::executable()).filename().string();
  selector.class_name = window.options().klass;
  return selector;
}

// Calls the tools through the registry and then looks at the outcome from two other sides: the
// events the helper window reports, and the pointer and key state read through the platform's own
// input object.
class InputToolsTest : public testing::FrontWindowTest {
 protected:
  InputToolsTest()
      : FrontWindowTest({.klass = "VeltoInputTools", .x = 400, .y = 300, .width = 400, .height = 300, .report_motion = true}) {}
  // Typing remaps keys, and the window manager reloads the keymap each time: later tests' windows
  // must not meet it still busy.
  void TearDown() override { EXPECT_TRUE(XTestWindow::wait_for_window_manager()); }

  ToolResult call(std::string_view name, json args) { return invoke(registry_, name, std::nullopt, std::move(args)); }

  // (keysym, pressed, state) of the key events until `count` have arrived.
  std::vector<std::tuple<unsigned long, bool, unsigned>> key_events(std::size_t count) {
    // Stops early when no further key event arrives, so a missing event shows up as a shorter list
    // in the caller's comparison instead of an endless wait.
    std::vector<std::tuple<unsigned long, bool, unsigned>> events;
    while (events.size() < count) {
      auto event = helper_.wait_for([](const json& e) { return e["event"] == "key_press" || e["event"] == "key_release"; });
      if (!event) break;
      events.emplace_back((*event)["keysym"], (*event)["event"] == "key_press", (*event)["state"]);
    }
    return events;
  }

  std::shared_ptr<platform::Input> input_ = platform::default_input();
  ToolRegistry registry_ = build_registry("x11-session", 1);
};

TEST_F(InputToolsTest, ClickPressesAndReleasesTheButtonAtThePoint) {
  registry_.set_window(selector_of(helper_));  // the window is in front, so the check passes
  // The empty window object makes the tool use the window set on the registry. The arguments are
  // screen coordinates, while the window reports positions relative to its content, so
  // client_.left + 40 arrives as 40.
  const auto result = call("click", json{{"window", json::object()}, {"x", client_.left + 40}, {"y", client_.top + 30},
                                         {"button", "right"}});
  ASSERT_TRUE(result.success) << result.error_code.value_or("");
  EXPECT_EQ(result.data["button"], "Right");
  auto press = helper_.wait_for_event("button_press");
  ASSERT_TRUE(press);
  // X numbers the right mouse button 3.
  EXPECT_EQ((*press)["button"], 3);
  EXPECT_EQ((*press)["x"], 40);
  EXPECT_EQ((*press)["y"], 30);
  auto release = helper_.wait_for_event("button_release");
  ASSERT_TRUE(release);
  EXPECT_EQ((*release)["button"], 3);
  // Event times are in milliseconds: the button must stay down for at least 15 ms, so that the
  // target sees a real click.
  EXPECT_GE((*release)["time"].get<unsigned long>() - (*press)["time"].get<unsigned long>(), 15u);
}

TEST_F(InputToolsTest, ClickRefusesWhileItsNamedWindowIsNotInFront) {
  // The front window covers only part of the helper. The click below aims at an offset of (300,
  // 250), roughly (700, 550) on the screen, which is past the front window's area, so the refusal
  // comes from the foreground check and not from what lies under the point.
  XTestWindow front({.name = "velto-front", .klass = "VeltoFront", .x = 450, .y = 350, .width = 100, .height = 100});
  ASSERT_TRUE(front.ready());
  ASSERT_TRUE(bring_to_front(*windows_, front.window()));
  // Empties the event queue and parks the pointer at a known place, so that a stray press or
  // movement from the refused click would show up below.
  helper_.drain();
  ASSERT_TRUE(input_->set_cursor_pos({5, 5}));
  registry_.set_window(selector_of(helper_));

  const auto refused = call("click", json{{"window", json::object()}, {"x", client_.left + 300}, {"y", client_.top + 250}});
  EXPECT_EQ(refused.error_code, "NOT_FOREGROUND");
  EXPECT_EQ(input_->cursor_pos(), (platform::Point{5, 5})) << "no input at all";
  for (const auto& event : helper_.drain()) {
    EXPECT_NE(event["event"], "button_press") << event;
  }
  EXPECT_EQ(windows_->foreground_window(), front.window()) << "the tool brings nothing forward";

  // A selector that matches no window must give a different code from a window that exists but is
  // behind another.
  window_guard::WindowGuardSpec nowhere;
  nowhere.exe = "no-such-program";
  registry_.set_window(nowhere);
  EXPECT_EQ(call("click", json{{"window", json::object()}, {"x", 1}, {"y", 1}}).error_code, "WINDOW_NOT_FOUND");
}

TEST_F(InputToolsTest, DragPressesFollowsThePathAndReleasesAtTheEnd) {
  const int left = client_.left, top = client_.top;
  // Here the call names its window by handle and process id together, without anything set on the
  // registry.
  const auto result = call("mouse_drag", json{{"window", {{"hwnd", helper_.window()}, {"pid", helper_.pid()}}},
                                              {"from_x", left + 20},
                                              {"from_y", top + 20},
                                              {"points", json::array({json{{"x", left + 100}, {"y", top + 60}}})},
                                              {"to_x", left + 200},
                                              {"to_y", top + 120}});
  ASSERT_TRUE(result.success) << result.error_code.value_or("");
  // Counts the points between the two ends, not the start or the finish.
  EXPECT_EQ(result.data["point_count"], 1);
  std::vector<std::pair<int, int>> held_path;
  std::optional<json> press, release;
  for (const auto& event : helper_.read_until([](const json& e) { return e["event"] == "button_release"; })) {
    if (event["event"] == "button_press") press = event;
    if (event["event"] == "button_release") release = event;
    // The move to the starting point happens before the press and is left out, so the list holds
    // just the path travelled with the button down.
    if (event["event"] == "motion" && press && !release) {
      EXPECT_NE(event["state"].get<unsigned>() & kButton1Mask, 0u) << "the button is held while moving";
      held_path.emplace_back(event["x"], event["y"]);
    }
  }
  ASSERT_TRUE(press);
  ASSERT_TRUE(release);
  EXPECT_EQ((*press)["button"], 1);
  EXPECT_EQ((*press)["x"], 20);
  EXPECT_EQ((*press)["y"], 20);
  // Exactly one stop at the given point and one at the end: the tool adds no steps in between.
  EXPECT_EQ(held_path, (std::vector<std::pair<int, int>>{{100, 60}, {200, 120}}));
  EXPECT_EQ((*release)["x"], 200);
  EXPECT_EQ((*release)["y"], 120);
  // 0x01 is the virtual key code of the left mouse button.
  EXPECT_EQ(input_->key_state(0x01), 0) << "no button left down";
}

TEST_F(InputToolsTest, KeyTapPressesModifiersAroundTheKeyInOrder) {
  ASSERT_TRUE(call("key_tap", json{{"key", "a"}, {"modifiers", {{"ctrl", true}, {"shift", true}}}}).success);
  using E = std::tuple<unsigned long, bool, unsigned>;
  // X reports the modifier state as it was before the event. Control's own press therefore shows 0
  // and its release still shows the Control bit, while the letter shows both bits, 4 + 1 = 5. The
  // letter arrives as a capital because Shift is down.
  EXPECT_EQ(key_events(6), (std::vector<E>{{kControlL, true, 0},
                                           {kShiftL, true, kControlMask},
                                           {'A', true, kControlMask | kShiftMask},
                                           {'A', false, kControlMask | kShiftMask},
                                           {kShiftL, false, kControlMask | kShiftMask},
                                           {kControlL, false, kControlMask}}));
}

TEST_F(InputToolsTest, KeyDownHoldsUntilKeyUp) {
  // 0x10 is the virtual key code of Shift. The key_up call names the same key as "vk_10", so those
  // digits are read as hexadecimal.
  ASSERT_TRUE(call("key_down", json{{"vk_code", 0x10}}).success);
  EXPECT_NE(input_->key_state(0x10), 0);
  ASSERT_TRUE(call("key_tap", json{{"code", "KeyB"}}).success);
  ASSERT_TRUE(call("key_up", json{{"code", "vk_10"}}).success);
  EXPECT_EQ(input_->key_state(0x10), 0);
  ASSERT_TRUE(call("key_tap", json{{"key", "Enter"}}).success);
  using E = std::tuple<unsigned long, bool, unsigned>;
  // The capital B shows that Shift stayed down across separate calls, and the state of 0 on Enter
  // (keysym 0xFF0D) shows that it was really let go.
  EXPECT_EQ(key_events(6), (std::vector<E>{{kShiftL, true, 0},
                                           {'B', true, kShiftMask},
                                           {'B', false, kShiftMask},
                                           {kShiftL, false, kShiftMask},
                                           {0xFF0D, true, 0},
                                           {0xFF0D, false, 0}}));
}

TEST_F(InputToolsTest, TypeTextArrivesAsTheSameCharacters) {
  // The text mixes an accented letter, Cyrillic, a currency sign and an emoji. The emoji lies
  // beyond U+FFFF and takes two UTF-16 units, which must arrive as one character.
  const std::string text = "Hé жук, 42€ 😀!";
  ASSERT_TRUE(call("type_text", json{{"text", text}}).success);
  std::string typed;
  // Both sizes count UTF-8 bytes, so the euro sign adds 3 and the emoji 4. Key presses that
  // produce no text, such as modifiers, are skipped.
  while (typed.size() < text.size()) {
    auto event = helper_.wait_for([](const json& e) { return e["event"] == "key_press" && e["text"] != ""; });
    if (!event) break;
    typed += (*event)["text"].get<std::string>();
  }
  EXPECT_EQ(typed, text);
}

TEST_F(InputToolsTest, MouseMoveGoesToAPointOrByAStep) {
  ASSERT_TRUE(call("mouse_move", json{{"window", json::object()}, {"x", client_.left + 50}, {"y", client_.top + 60}}).success);
  EXPECT_EQ(input_->cursor_pos(), (platform::Point{client_.left + 50, client_.top + 60}));
  // A relative move starts from where the pointer is: 50 - 5 = 45 and 60 + 7 = 67.
  const auto moved = call("mouse_move", json{{"window", {{"exe", selector_of(helper_).exe}}},
                                             {"relative", true},
                                             {"dx", -5},
                                             {"dy", 7}});
  ASSERT_TRUE(moved.success) << moved.error_code.value_or("");
  EXPECT_EQ(input_->cursor_pos(), (platform::Point{client_.left + 45, client_.top + 67}));
  // Waiting for x to be 45 passes over the motion event of the first move, which was at 50.
  auto motion = helper_.wait_for([](const json& e) { return e["event"] == "motion" && e["x"] == 45; });
  ASSERT_TRUE(motion);
  EXPECT_EQ((*motion)["y"], 67);

  // A handle without its process is no cache, and no executable is named: nothing is found.
  EXPECT_EQ(call("mouse_move", json{{"window", {{"hwnd", helper_.window()}}}, {"x", 1}, {"y", 1}}).error_code,
            "WINDOW_NOT_FOUND");
  // The failed call asked for (1, 1), so an unchanged position shows that it moved nothing.
  EXPECT_EQ(input_->cursor_pos(), (platform::Point{client_.left + 45, client_.top + 67}));
}

}  // namespace
}  // namespace velto::tools
