// Global hotkeys against the real server: one event per press whatever the lock keys, nothing for
// other combinations, the focused window never sees a grabbed key, and a combination that another
// client holds is refused with a clear error.
#include "platform/hotkeys.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "support/eventually.h"
#include "support/front_window.h"
#include "platform/input.h"
#include "platform/virtual_keys.h"
#include "platform/windows.h"
#include "support/x_test_window.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace velto::platform {
namespace {

using testing::bring_to_front;
using testing::eventually;
using testing::XTestWindow;

// Each test presses synthetic keys through the input layer, and the hotkey callback files the
// resulting events in a mutex-guarded list. Because events arrive on another thread, a test first
// registers its combinations and sends its keys, then calls fired_after_sending, which sends a
// marker hotkey last and waits for it before handing back what came earlier. A helper window holds
// the focus throughout and shows which keys were not grabbed.
constexpr std::uint16_t kF8 = 0x77, kF9 = 0x78;

struct Fired {
  std::mutex lock;
  std::vector<HotkeyEvent> events;
  HotkeyCallback callback() {
    // The callback keeps a pointer to this object, so the object must outlive whatever holds the
    // callback.
    return [this](const HotkeyEvent& e) {
      std::lock_guard l(lock);
      events.push_back(e);
    };
  }
  std::vector<HotkeyEvent> take() {
    std::lock_guard l(lock);
    // Swapping in an empty list means each event is handed out once, so a caller that polls has to
    // collect the batches itself.
    return std::exchange(events, {});
  }
};

KeyboardInput key(std::uint16_t vk, bool up) { return KeyboardInput{vk, 0, up ? kKeyEventKeyUp : 0u, 0, 0}; }

class HotkeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(helper_.ready());
    // The window needs the focus before any key is sent, since the tests read from it what the
    // grabs let through.
    ASSERT_TRUE(bring_to_front(*windows_, helper_.window()));
    auto started = start_global_hotkeys(fired_.callback());
    ASSERT_TRUE(started) << started.error();
    hotkeys_ = std::move(*started);
  }

  void send(std::vector<InputRecord> records) { ASSERT_EQ(input_->send_input(records), records.size()); }

  // The hotkey thread has seen everything sent so far once a marker hotkey fired after it.
  std::vector<HotkeyEvent> fired_after_sending() {
    // No test uses this id or combination for itself, so the marker can't be mistaken for an event
    // under test.
    EXPECT_TRUE(hotkeys_->register_hotkey(999, kModControl | kModAlt | kModShift, kF9));
    // The modifiers go down before F9 and come up after it, so the full combination is held for
    // the whole F9 press.
    send({key(vk::kLControl, false), key(vk::kLMenu, false), key(vk::kLShift, false), key(kF9, false),
          key(kF9, true), key(vk::kLShift, true), key(vk::kLMenu, true), key(vk::kLControl, true)});
    std::vector<HotkeyEvent> all;
    EXPECT_TRUE(eventually([&] {
      for (auto& e : fired_.take()) all.push_back(e);
      // Waiting for the release rather than the press means both marker events are in before the
      // hotkey is unregistered, and none leaks into a later call.
      return !all.empty() && all.back().id == 999 && all.back().state == HotkeyState::Released;
    }));
    hotkeys_->unregister_hotkey(999);
    std::erase_if(all, [](const HotkeyEvent& e) { return e.id == 999; });
    return all;
  }

  XTestWindow helper_{{.x = 200, .y = 200}};
  std::shared_ptr<Windows> windows_ = default_windows();
  std::shared_ptr<Input> input_ = default_input();
  Fired fired_;
  // Declared last and so destroyed first: its callback points into fired_, which must still exist
  // until then.
  std::unique_ptr<GlobalHotkeys> hotkeys_;
};

TEST_F(HotkeysTest, FiresOncePerPressWhileTheKeyIsHeld) {
  ASSERT_TRUE(hotkeys_->register_hotkey(1, 0, kF8));
  // A held key repeats its press; the hotkey fires once, and again after a release.
  send({key(kF8, false), key(kF8, false), key(kF8, false), key(kF8, true), key(kF8, false), key(kF8, true)});
  auto events = fired_after_sending();
  // Three presses and a release give Pressed, Released; the second press and release give the same
  // pair again, so six records make four events.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].id, 1);
  EXPECT_EQ(events[0].state, HotkeyState::Pressed);
  EXPECT_EQ(events[1].state, HotkeyState::Released);
  EXPECT_EQ(events[2].state, HotkeyState::Pressed);
  EXPECT_EQ(events[3].state, HotkeyState::Released);
  // The focused window saw none of the grabbed presses.
  for (const auto& e : helper_.drain()) {
    // Events without a keysym count as 0, and the marker's own modifier keys may show up here, so
    // only F8 is checked.
    EXPECT_NE(e.value("keysym", 0), XK_F8) << e.dump();
  }
}

TEST_F(HotkeysTest, MatchesModifiersExactlyWhateverTheLocks) {
  ASSERT_TRUE(hotkeys_->register_hotkey(2, kModControl, kF8));
  send({key(kF8, false), key(kF8, true)});                                      // F8 alone: not ours
  send({key(vk::kLShift, false), key(vk::kLControl, false), key(kF8, false),  // Ctrl+Shift+F8: not ours
        key(kF8, true), key(vk::kLControl, true), key(vk::kLShift, true)});
  // Tapping both locks flips them for the next press; the same taps afterwards put them back, so
  // no lock state carries over to other tests.
  send({key(vk::kNumLock, false), key(vk::kNumLock, true), key(vk::kCapital, false), key(vk::kCapital, true)});
  // The right Ctrl key is used here, so kModControl has to match either side.
  send({key(vk::kRControl, false), key(kF8, false), key(kF8, true), key(vk::kRControl, true)});  // ours
  send({key(vk::kNumLock, false), key(vk::kNumLock, true), key(vk::kCapital, false), key(vk::kCapital, true)});
  auto events = fired_after_sending();
  // F8 went down three times, but only the press with Ctrl alone counts: one Pressed and one
  // Released.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].id, 2);
  EXPECT_EQ(events[0].state, HotkeyState::Pressed);
  EXPECT_EQ(events[1].state, HotkeyState::Released);
}

TEST_F(HotkeysTest, AnUnregisteredHotkeyReachesTheFocusedWindowAgain) {
  ASSERT_TRUE(hotkeys_->register_hotkey(3, 0, kF8));
  EXPECT_TRUE(hotkeys_->unregister_hotkey(3));
  // The id is gone after the first call, so a second one reports false.
  EXPECT_FALSE(hotkeys_->unregister_hotkey(3));
  send({key(kF8, false), key(kF8, true)});
  auto press = helper_.wait_for_event("key_press");
  ASSERT_TRUE(press);
  EXPECT_EQ((*press)["keysym"], XK_F8);
  EXPECT_TRUE(fired_after_sending().empty());
}

TEST_F(HotkeysTest, RefusesWhatIsTakenOrAlreadyRegistered) {
  // A second connection counts as another client to the server, even within the same process.
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  KeyCode f9 = XKeysymToKeycode(other, XK_F9);
  XGrabKey(other, f9, ShiftMask, DefaultRootWindow(other), True, GrabModeAsync, GrabModeAsync);
  // Xlib buffers requests; without this the grab might reach the server after the registration
  // below, which would then succeed.
  XSync(other, False);
  auto taken = hotkeys_->register_hotkey(4, kModShift, kF9);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), kHotkeyTaken);
  XCloseDisplay(other);  // its grab goes with it
  // The same id works now, so a refused registration doesn't use it up. This success also sets up
  // the clashes in the table below.
  EXPECT_TRUE(hotkeys_->register_hotkey(4, kModShift, kF9));

  // Each row breaks one rule only: id 4 comes with the free F8, and Shift+F9 comes with the unused
  // id 5.
  struct Case {
    const char* what;
    int id;
    std::uint32_t modifiers;
    std::uint16_t vk;
    std::string_view error;
  } cases[] = {
      {"the same id again", 4, 0, kF8, kHotkeyIdInUse},
      {"the same combination under another id", 5, kModShift, kF9, kHotkeyDuplicate},
      {"a key no keyboard key types", 6, 0, 0x07, kHotkeyNoKey},
  };
  for (const auto& c : cases) {
    auto result = hotkeys_->register_hotkey(c.id, c.modifiers, c.vk);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), c.error) << c.what;
  }
}

TEST(HotkeysWithoutServerTest, StartFailsWithAReason) {
  auto hotkeys = start_global_hotkeys_on_display(":987", [](const HotkeyEvent&) {});
  ASSERT_FALSE(hotkeys);
  EXPECT_EQ(hotkeys.error(), "XOpenDisplay failed: cannot reach the X display");
}

}  // namespace
}  // namespace velto::platform
