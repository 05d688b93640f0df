// The hooks family against real input: observing hooks see synthesised input flagged as injected,
// with Windows messages, keys and positions; they start and stop cleanly many times; the mouse
// filter swallows exactly the presses it is asked to, and everything else reaches the window.
#include "platform/hooks.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "support/eventually.h"
#include "support/front_window.h"
#include "platform/hotkeys.h"
#include "platform/input.h"
#include "platform/virtual_keys.h"
#include "platform/windows.h"
#include "support/bare_x_server.h"
#include "support/x_test_window.h"

// Last: its macros (None, Bool) clash with names above.
#include <X11/Xlib.h>

namespace velto::platform {
namespace {

using nlohmann::json;
using testing::bring_to_front;
using testing::eventually;
using testing::XTestWindow;
using testing::XTestWindowOptions;

const FilteredPresses kEveryPress{.every = true};

// Everything a hook reported, shared between the hook thread and the test.
struct Recorded {
  std::mutex lock;
  std::vector<MouseHookEvent> mouse;
  std::vector<KeyboardHookEvent> keys;
  std::vector<RawMouseEvent> raw;

  HookCallbacks callbacks() {
    return {[this](const MouseHookEvent& e) { std::lock_guard l(lock); mouse.push_back(e); },
            [this](const KeyboardHookEvent& e) { std::lock_guard l(lock); keys.push_back(e); },
            [this](const RawMouseEvent& e) { std::lock_guard l(lock); raw.push_back(e); }};
  }
  std::optional<MouseHookEvent> find_mouse(std::uint32_t message) {
    std::lock_guard l(lock);
    for (const auto& e : mouse)
      if (e.message == message) return e;
    return std::nullopt;
  }
  std::vector<KeyboardHookEvent> key_events() {
    std::lock_guard l(lock);
    return keys;
  }
  std::size_t count() {
    std::lock_guard l(lock);
    return mouse.size() + keys.size() + raw.size();
  }
};

MouseInput mouse(std::uint32_t flags, std::uint32_t data = 0) { return MouseInput{0, 0, data, flags, 0, 0}; }
KeyboardInput key(std::uint16_t vk, bool up) { return KeyboardInput{vk, 0, up ? kKeyEventKeyUp : 0u, 0, 0}; }

std::size_t entries(const char* folder) {
  std::size_t count = 0;
  if (DIR* dir = opendir(folder)) {
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
  }
  return count;
}

// The presses the window got up to the fifteenth release and in the round trip after it: a lost
// press shows as fewer, a doubled one as more, and a frozen pointer as a wait that gives up.
int presses_until_fifteenth_release(XTestWindow& window) {
  int presses = 0, releases = 0;
  auto count = [&](const json& e) {
    if (e["event"] == "button_press") ++presses;
    if (e["event"] == "button_release") ++releases;
  };
  window.read_until([&](const json& e) {
    count(e);
    return releases == 15;
  });
  for (const auto& e : window.drain()) count(e);
  return presses;
}

class HooksTest : public testing::FrontWindowTest {
 protected:
  HooksTest() : FrontWindowTest({.x = 300, .y = 300, .width = 300, .height = 200}) {}
  void SetUp() override {
    FrontWindowTest::SetUp();
    inside_ = {client_.left + 40, client_.top + 30};
  }

  void send(std::initializer_list<InputRecord> records) {
    std::vector<InputRecord> list(records);
    ASSERT_EQ(input_->send_input(list), list.size());
  }

  std::shared_ptr<Input> input_ = default_input();
  std::shared_ptr<Hooks> hooks_ = default_hooks();
  Point inside_;
};

TEST_F(HooksTest, SeesSynthesisedMouseInputAsInjectedWindowsMessages) {
  Recorded seen;
  auto hook = hooks_->start_hooks(seen.callbacks());
  ASSERT_TRUE(hook) << hook.error();
  ASSERT_TRUE(input_->set_cursor_pos(inside_));
  send({mouse(kMouseEventLeftDown), mouse(kMouseEventLeftUp), mouse(kMouseEventWheel, 120),
        mouse(kMouseEventXDown, kXButton2), mouse(kMouseEventXUp, kXButton2)});
  ASSERT_TRUE(eventually([&] { return seen.find_mouse(kWmXButtonUp).has_value(); }));
  auto move = seen.find_mouse(kWmMouseMove);
  ASSERT_TRUE(move);
  EXPECT_EQ(move->pt, inside_);
  EXPECT_EQ(move->flags, kLlmhfInjected);
  auto down = seen.find_mouse(kWmLButtonDown);
  ASSERT_TRUE(down);
  EXPECT_EQ(down->pt, inside_);
  EXPECT_EQ(down->flags, kLlmhfInjected);
  EXPECT_TRUE(seen.find_mouse(kWmLButtonUp));
  auto wheel = seen.find_mouse(kWmMouseWheel);
  ASSERT_TRUE(wheel);
  EXPECT_EQ(wheel->mouse_data, 120u << 16);
  auto x_down = seen.find_mouse(kWmXButtonDown);
  ASSERT_TRUE(x_down);
  EXPECT_EQ(x_down->mouse_data, 2u << 16);
  (*hook)->stop();
  std::lock_guard l(seen.lock);
  ASSERT_FALSE(seen.raw.empty()) << "injected motion reaches the raw handler too";
  EXPECT_EQ(seen.raw.back().flags, kLlmhfInjected);
  EXPECT_TRUE(seen.raw.back().absolute) << "the XTEST pointer reports positions, not motion";
  EXPECT_EQ(seen.raw.back().pt, inside_);
}

TEST_F(HooksTest, SeesSynthesisedKeysWithVirtualKeyScanCodeAndFlags) {
  Recorded seen;
  auto hook = hooks_->start_hooks(seen.callbacks());
  ASSERT_TRUE(hook) << hook.error();
  send({key(0x41, false), key(0x41, true), key(vk::kLMenu, false), key(0x51, false)});
  send({key(0x51, true), key(vk::kLMenu, true), key(vk::kRight, false), key(vk::kRight, true)});
  ASSERT_TRUE(eventually([&] { return seen.key_events().size() >= 8; }));
  // modifiers: what is held once the event has taken effect, as the event itself carries it.
  struct Expected {
    const char* what;
    std::uint32_t message, vk, scan, flags, modifiers;
  } expected[] = {
      {"A down", kWmKeyDown, 0x41, 0x1E, kLlkhfInjected, 0},
      {"A up", kWmKeyUp, 0x41, 0x1E, kLlkhfInjected | kLlkhfUp, 0},
      {"left Alt down", kWmSysKeyDown, vk::kLMenu, 0x38, kLlkhfInjected | kLlkhfAltDown, kModAlt},
      {"Q with Alt", kWmSysKeyDown, 0x51, 0x10, kLlkhfInjected | kLlkhfAltDown, kModAlt},
      {"Q up with Alt", kWmSysKeyUp, 0x51, 0x10, kLlkhfInjected | kLlkhfAltDown | kLlkhfUp, kModAlt},
      {"left Alt up", kWmSysKeyUp, vk::kLMenu, 0x38, kLlkhfInjected | kLlkhfAltDown | kLlkhfUp, 0},
      {"Right arrow (extended)", kWmKeyDown, vk::kRight, 0x4D, kLlkhfInjected | kLlkhfExtended, 0},
      {"Right arrow up", kWmKeyUp, vk::kRight, 0x4D, kLlkhfInjected | kLlkhfExtended | kLlkhfUp, 0},
  };
  auto keys = seen.key_events();
  ASSERT_EQ(keys.size(), 8u);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(keys[i].message, expected[i].message) << expected[i].what;
    EXPECT_EQ(keys[i].vk, expected[i].vk) << expected[i].what;
    EXPECT_EQ(keys[i].scan, expected[i].scan) << expected[i].what;
    EXPECT_EQ(keys[i].flags, expected[i].flags) << expected[i].what;
    EXPECT_EQ(keys[i].modifiers, expected[i].modifiers) << expected[i].what;
  }
}

// A stop that drains: the hook thread is held on the first key while forty more reach it; stopped
// then, it still hands on every key the server had delivered, in order, and leaves none unhandled.
TEST_F(HooksTest, AStopAfterDrainHandsOnEveryEventDeliveredBeforeIt) {
  std::mutex lock;
  std::condition_variable changed;
  bool held = false, released = false;
  std::vector<std::uint32_t> messages;
  HookCallbacks callbacks;
  callbacks.keyboard = [&](const KeyboardHookEvent& e) {
    std::unique_lock l(lock);
    messages.push_back(e.message);
    if (!held) {
      held = true;
      changed.notify_all();
      changed.wait(l, [&] { return released; });
    }
  };
  auto hook = hooks_->start_hooks(callbacks);
  ASSERT_TRUE(hook) << hook.error();
  std::vector<InputRecord> keys;
  for (int i = 0; i < 21; ++i) {
    keys.push_back(key(0x4B, false));
    keys.push_back(key(0x4B, true));
  }
  ASSERT_EQ(input_->send_input(keys), keys.size());
  {
    std::unique_lock l(lock);
    changed.wait(l, [&] { return held; });
  }
  // The sender's input is in the server's hands once its own round trip is back.
  ASSERT_TRUE(input_->cursor_pos());
  std::uint64_t left = 99;
  std::thread stopper([&] { left = (*hook)->stop_after_drain(std::chrono::seconds(20)); });
  {
    std::lock_guard l(lock);
    released = true;
  }
  changed.notify_all();
  stopper.join();
  EXPECT_EQ(left, 0u);
  std::lock_guard l(lock);
  ASSERT_EQ(messages.size(), keys.size());
  for (std::size_t i = 0; i < messages.size(); ++i) {
    EXPECT_EQ(messages[i], i % 2 == 0 ? kWmKeyDown : kWmKeyUp) << i;
  }
}

// The foreground window is followed, not asked for each event: reported at the start and again when
// another window becomes active.
TEST_F(HooksTest, FollowsTheForegroundWindowAsTheWindowManagerPublishesIt) {
  std::mutex lock;
  std::vector<std::optional<Hwnd>> reported;
  HookCallbacks callbacks;
  callbacks.keyboard = [](const KeyboardHookEvent&) {};
  callbacks.foreground = [&](std::optional<Hwnd> window) {
    std::lock_guard l(lock);
    reported.push_back(window);
  };
  auto hook = hooks_->start_hooks(callbacks);
  ASSERT_TRUE(hook) << hook.error();
  {
    std::lock_guard l(lock);
    ASSERT_FALSE(reported.empty());
    EXPECT_EQ(reported.back(), std::optional<Hwnd>(helper_.window()));
  }
  XTestWindow other{{.x = 900, .y = 300, .width = 200, .height = 100}};
  ASSERT_TRUE(other.ready());
  ASSERT_TRUE(bring_to_front(*windows_, other.window()));
  EXPECT_TRUE(eventually([&] {
    std::lock_guard l(lock);
    return reported.back() == std::optional<Hwnd>(other.window());
  }));
}

// The destruction of the followed window comes as the server's notice, once, with no input after
// it: a window gone before it is followed is reported at once, and a window no longer followed is
// not reported at all.
TEST_F(HooksTest, ReportsTheFollowedWindowsDestructionOnce) {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<Hwnd> gone;
  std::atomic<Hwnd> followed{0};
  int keys_seen = 0;
  HookCallbacks callbacks;
  callbacks.keyboard = [&](const KeyboardHookEvent&) {
    std::lock_guard l(lock);
    ++keys_seen;
    changed.notify_all();
  };
  callbacks.followed_window = [&] { return followed.load(); };
  callbacks.window_gone = [&](Hwnd window) {
    std::lock_guard l(lock);
    gone.push_back(window);
    changed.notify_all();
  };
  auto hook = hooks_->start_hooks(callbacks);
  ASSERT_TRUE(hook) << hook.error();
  // The hook takes up a new followed window at the next input event.
  auto follow = [&](Hwnd window) {
    followed = window;
    std::unique_lock l(lock);
    const int before = keys_seen;
    l.unlock();
    send({key(0x4B, false), key(0x4B, true)});
    l.lock();
    return changed.wait_for(l, std::chrono::seconds(10), [&] { return keys_seen >= before + 2; });
  };
  auto reported = [&](std::size_t count) {
    std::unique_lock l(lock);
    changed.wait_for(l, std::chrono::seconds(10), [&] { return gone.size() >= count; });
    return gone;
  };
  auto destroy = [&](std::optional<XTestWindow>& window) {
    const Hwnd id = window->window();
    window.reset();
    // Gone for this connection too, so what the server does next comes after it.
    return eventually([&] { return !windows_->is_window(id); });
  };

  std::optional<XTestWindow> first(std::in_place, XTestWindowOptions{.x = 900, .y = 300, .width = 120, .height = 80});
  std::optional<XTestWindow> second(std::in_place, XTestWindowOptions{.x = 900, .y = 500, .width = 120, .height = 80});
  std::optional<XTestWindow> third(std::in_place, XTestWindowOptions{.x = 900, .y = 700, .width = 120, .height = 80});
  ASSERT_TRUE(first->ready() && second->ready() && third->ready());
  const Hwnd second_id = second->window(), third_id = third->window();

  // Followed, then left for another window: its destruction is not reported.
  ASSERT_TRUE(follow(first->window()));
  ASSERT_TRUE(follow(second_id));
  ASSERT_TRUE(destroy(first));
  // Followed and destroyed with no input after it.
  ASSERT_TRUE(destroy(second));
  EXPECT_EQ(reported(1), std::vector<Hwnd>{second_id});
  // Gone before it is followed: reported at the input that takes it up.
  ASSERT_TRUE(destroy(third));
  ASSERT_TRUE(follow(third_id));
  EXPECT_EQ(reported(2), (std::vector<Hwnd>{second_id, third_id}));
  // Neither is reported again, however much input follows.
  ASSERT_TRUE(follow(third_id));
  ASSERT_TRUE(follow(0));
  (*hook)->stop();
  std::lock_guard l(lock);
  EXPECT_EQ(gone, (std::vector<Hwnd>{second_id, third_id}));
}

// The window a press names is what window_from_point says at that point: which window carries
// WM_STATE is kept by the hook between presses, so a change of it must reach the next press. Two
// windows outside the window manager's reach, a child inside a top-level, trade WM_STATE.
TEST_F(HooksTest, ThePressesWindowFollowsWhichWindowCarriesWmState) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  const Window top = XCreateWindow(display, DefaultRootWindow(display), 1000, 600, 200, 150, 0, CopyFromParent,
                                   InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
  const Window child = XCreateSimpleWindow(display, top, 20, 20, 100, 80, 0, 0, 0);
  const Atom wm_state = XInternAtom(display, "WM_STATE", False);
  auto mark = [&](Window window, bool managed) {
    if (managed) {
      const long state[2] = {1, 0};  // NormalState, no icon
      XChangeProperty(display, window, wm_state, wm_state, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(state), 2);
    } else {
      XDeleteProperty(display, window, wm_state);
    }
  };
  mark(child, true);
  XMapWindow(display, child);
  XMapRaised(display, top);
  XSync(display, False);

  std::mutex lock;
  std::condition_variable changed;
  std::vector<MouseHookEvent> releases;
  HookCallbacks callbacks;
  callbacks.mouse = [&](const MouseHookEvent& e) {
    if (e.message != kWmLButtonUp) return;
    std::lock_guard l(lock);
    releases.push_back(e);
    changed.notify_all();
  };
  auto hook = hooks_->start_hooks(callbacks);
  ASSERT_TRUE(hook) << hook.error();
  const Point over_child{1000 + 50, 600 + 50};
  const Point over_top_only{1000 + 160, 600 + 120};
  // The window the hook named for a click at `at`, made after every change before it.
  auto clicked = [&](Point at) -> std::optional<Hwnd> {
    XSync(display, False);
    if (!input_->set_cursor_pos(at)) return std::nullopt;
    std::unique_lock l(lock);
    const std::size_t before = releases.size();
    l.unlock();
    std::vector<InputRecord> click{mouse(kMouseEventLeftDown), mouse(kMouseEventLeftUp)};
    if (input_->send_input(click) != click.size()) return std::nullopt;
    l.lock();
    if (!changed.wait_for(l, std::chrono::seconds(10), [&] { return releases.size() > before; })) return std::nullopt;
    return releases.back().window_at_point;
  };
  struct Step {
    const char* what;
    std::function<void()> change;
    Point at;
    Window expected;
  };
  const std::vector<Step> steps{
      {"the child carries it", [] {}, over_child, child},
      {"beside the child only the top-level is there", [] {}, over_top_only, top},
      {"the top-level takes it from the child", [&] { mark(child, false); mark(top, true); }, over_child, top},
      {"the child takes it back", [&] { mark(top, false); mark(child, true); }, over_child, child},
      {"neither carries it: the top-level under the point", [&] { mark(child, false); }, over_child, top},
      {"the child is destroyed after carrying it again",
       [&] {
         mark(child, true);
         XSync(display, False);
         (void)clicked(over_child);
         XDestroyWindow(display, child);
       },
       over_child, top},
  };
  for (const Step& step : steps) {
    step.change();
    const auto named = clicked(step.at);
    ASSERT_TRUE(named.has_value()) << step.what << ": no release, or one that named no window";
    EXPECT_EQ(*named, step.expected) << step.what;
    EXPECT_EQ(*named, windows_->window_from_point(step.at)) << step.what << ": the hook and window_from_point differ";
  }
  (*hook)->stop();
  XDestroyWindow(display, top);
  XCloseDisplay(display);
}

TEST_F(HooksTest, ReportsCharactersWithoutAKeyAsPackets) {
  Recorded seen;
  auto hook = hooks_->start_hooks(seen.callbacks());
  ASSERT_TRUE(hook) << hook.error();
  std::vector<InputRecord> text = {KeyboardInput{0, u'ж', kKeyEventUnicode, 0, 0},
                                   KeyboardInput{0, u'ж', kKeyEventUnicode | kKeyEventKeyUp, 0, 0}};
  ASSERT_EQ(input_->send_input(text), 2u);
  ASSERT_TRUE(eventually([&] { return seen.key_events().size() >= 2; }));
  auto keys = seen.key_events();
  EXPECT_EQ(keys[0].message, kWmKeyDown);
  EXPECT_EQ(keys[0].vk, 0xE7u);
  EXPECT_EQ(keys[0].scan, static_cast<std::uint32_t>(u'ж'));
}

TEST_F(HooksTest, StartsAndStopsOneHundredTimesWithoutLeaks) {
  // Warm up once: the first start loads the XInput2 client state that stays for the process.
  ASSERT_TRUE(hooks_->start_hooks(Recorded().callbacks()));
  std::size_t threads = entries("/proc/self/task");
  std::size_t descriptors = entries("/proc/self/fd");
  for (int i = 0; i < 100; ++i) {
    Recorded seen;
    auto hook = hooks_->start_hooks(seen.callbacks());
    ASSERT_TRUE(hook) << i << ": " << hook.error();
    (*hook)->stop();
  }
  EXPECT_EQ(entries("/proc/self/task"), threads);
  EXPECT_EQ(entries("/proc/self/fd"), descriptors);
}

TEST_F(HooksTest, AStoppedHookSeesNothingMore) {
  Recorded seen;
  auto hook = hooks_->start_hooks(seen.callbacks());
  ASSERT_TRUE(hook);
  (*hook)->stop();
  ASSERT_TRUE(input_->set_cursor_pos(inside_));
  send({mouse(kMouseEventLeftDown), mouse(kMouseEventLeftUp), key(0x41, false), key(0x41, true)});
  ASSERT_TRUE(helper_.wait_for_event("button_release"));  // the input did happen
  EXPECT_EQ(seen.count(), 0u);
}

TEST_F(HooksTest, TheFilterSwallowsOnlyThePressesItChooses) {
  std::mutex lock;
  std::vector<MouseHookEvent> presses, others;
  MouseFilterCallbacks callbacks{
      [&](const MouseHookEvent& e) {
        std::lock_guard l(lock);
        presses.push_back(e);
        return e.message == kWmRButtonDown || e.message == kWmXButtonDown;
      },
      [&](const MouseHookEvent& e) {
        std::lock_guard l(lock);
        others.push_back(e);
      },
      true, kEveryPress};
  auto filter = hooks_->start_mouse_filter(callbacks);
  ASSERT_TRUE(filter) << filter.error();
  ASSERT_TRUE(input_->set_cursor_pos(inside_));
  helper_.drain();
  auto releases_seen = [&] {
    std::lock_guard l(lock);
    return std::ranges::count_if(others, [](const MouseHookEvent& e) { return e.message != kWmMouseMove; });
  };
  send({mouse(kMouseEventRightDown), mouse(kMouseEventRightUp)});
  ASSERT_TRUE(eventually([&] { return releases_seen() == 1; }));
  send({mouse(kMouseEventXDown, kXButton1), mouse(kMouseEventXUp, kXButton1)});
  ASSERT_TRUE(eventually([&] { return releases_seen() == 2; }));
  send({mouse(kMouseEventLeftDown), mouse(kMouseEventLeftUp)});
  // The filter lets the left press go on its own thread: wait for its release to arrive.
  std::vector<int> reached;
  for (const auto& e : helper_.read_until([](const json& e) { return e["event"] == "button_release" && e["button"] == 1; })) {
    if (e["event"] == "button_press" || e["event"] == "button_release") reached.push_back(e["button"]);
  }
  EXPECT_EQ(reached, (std::vector<int>{1, 1})) << "only the left click reaches the window";
  ASSERT_TRUE(eventually([&] { return releases_seen() == 3; })) << "the filter sees the left release too";
  std::lock_guard l(lock);
  ASSERT_EQ(presses.size(), 3u);
  EXPECT_EQ(presses[0].message, kWmRButtonDown);
  EXPECT_EQ(presses[0].pt, inside_);
  EXPECT_EQ(presses[0].flags, kLlmhfInjected);
  EXPECT_EQ(presses[1].message, kWmXButtonDown);
  EXPECT_EQ(presses[1].mouse_data, 1u << 16);
  EXPECT_EQ(presses[2].message, kWmLButtonDown);
  std::vector<std::uint32_t> releases;
  for (const auto& e : others)
    if (e.message != kWmMouseMove) releases.push_back(e.message);
  EXPECT_EQ(releases, (std::vector<std::uint32_t>{kWmRButtonUp, kWmXButtonUp, kWmLButtonUp}));
}

TEST_F(HooksTest, AFilterListenerCanDeclineInjectedEventsButNotPresses) {
  struct Case {
    bool hears_injected;
    std::vector<std::uint32_t> others;
    const char* covers;
  } cases[] = {
      {true, {kWmRButtonUp, kWmLButtonUp}, "by default: the swallowed release and the passed one"},
      {false, {}, "declined: no release (every input under Xvfb is injected)"},
  };
  for (const auto& c : cases) {
    std::mutex lock;
    std::vector<std::uint32_t> presses, others;
    MouseFilterCallbacks callbacks{[&](const MouseHookEvent& e) {
                                     std::lock_guard l(lock);
                                     presses.push_back(e.message);
                                     return e.message == kWmRButtonDown;
                                   },
                                   [&](const MouseHookEvent& e) {
                                     std::lock_guard l(lock);
                                     if (e.message != kWmMouseMove) others.push_back(e.message);
                                   },
                                   c.hears_injected, kEveryPress};
    auto filter = hooks_->start_mouse_filter(callbacks);
    ASSERT_TRUE(filter) << filter.error();
    ASSERT_TRUE(input_->set_cursor_pos(inside_));
    send({mouse(kMouseEventRightDown), mouse(kMouseEventRightUp), mouse(kMouseEventLeftDown),
          mouse(kMouseEventLeftUp)});
    // The server sends the filter its events in order, and the thread handles them in order: once
    // the middle press is in, everything about the two clicks before it has been handled.
    send({mouse(kMouseEventMiddleDown)});
    ASSERT_TRUE(eventually([&] {
      std::lock_guard l(lock);
      return presses.size() == 3;
    })) << c.covers;
    std::vector<std::uint32_t> others_before_middle_release;
    {
      std::lock_guard l(lock);
      EXPECT_EQ(presses, (std::vector<std::uint32_t>{kWmRButtonDown, kWmLButtonDown, kWmMButtonDown})) << c.covers;
      others_before_middle_release = others;
    }
    send({mouse(kMouseEventMiddleUp)});
    (*filter)->stop();
    EXPECT_EQ(others_before_middle_release, c.others) << c.covers;
    helper_.drain();
  }
}

// A listener that follows motion only while a press is taken hears none while the filter takes no
// press, and all of it again from the moment it takes one. Motion and wheel turns come in order on
// one thread: a wheel turn after a move shows that every move before it was handled.
TEST_F(HooksTest, AFilterTakingNoPressHearsNoMotionWhenItsListenerSaysSo) {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<Point> moves;
  int wheels = 0;
  MouseFilterCallbacks callbacks;
  callbacks.press = [](const MouseHookEvent&) { return false; };
  callbacks.other = [&](const MouseHookEvent& e) {
    std::lock_guard l(lock);
    if (e.message == kWmMouseMove) moves.push_back(e.pt);
    if (e.message == kWmMouseWheel) ++wheels;
    changed.notify_all();
  };
  callbacks.motion_without_presses = false;
  auto filter = hooks_->start_mouse_filter(callbacks);
  ASSERT_TRUE(filter) << filter.error();
  const FilteredPresses none{};
  const FilteredPresses right{.buttons = {{vk::kRButton, 0}}};
  const Point a{inside_.x + 1, inside_.y}, b{inside_.x + 2, inside_.y}, c{inside_.x + 3, inside_.y},
      d{inside_.x + 4, inside_.y};
  // A move, then a wheel turn heard after it: once the turn is in, so is every move before it.
  auto move_and_turn = [&](Point to) {
    std::unique_lock l(lock);
    const int before = wheels;
    l.unlock();
    if (!input_->set_cursor_pos(to)) return false;
    std::vector<InputRecord> turn{mouse(kMouseEventWheel, 120)};
    if (input_->send_input(turn) != turn.size()) return false;
    l.lock();
    return changed.wait_for(l, std::chrono::seconds(10), [&] { return wheels > before; });
  };
  ASSERT_TRUE(input_->set_cursor_pos(a));
  ASSERT_TRUE((*filter)->filter_presses(right));
  ASSERT_TRUE(move_and_turn(b));
  ASSERT_TRUE((*filter)->filter_presses(none));
  ASSERT_TRUE(input_->set_cursor_pos(c));
  ASSERT_TRUE((*filter)->filter_presses(right));
  ASSERT_TRUE(move_and_turn(d));
  (*filter)->stop();
  std::lock_guard l(lock);
  EXPECT_EQ(moves, (std::vector<Point>{b, d})) << "the moves to a and c came while no press was taken";
  EXPECT_EQ(wheels, 2);
}

TEST_F(HooksTest, AFilteredPressCarriesTheModifiersHeldAtThePress) {
  std::mutex lock;
  std::vector<std::uint32_t> modifiers;
  auto filter = hooks_->start_mouse_filter({[&](const MouseHookEvent& e) {
                                              std::lock_guard l(lock);
                                              modifiers.push_back(e.modifiers);
                                              return false;
                                            },
                                            {}, true, kEveryPress});
  ASSERT_TRUE(filter) << filter.error();
  ASSERT_TRUE(input_->set_cursor_pos(inside_));
  send({key(vk::kControl, false), key(vk::kShift, false), mouse(kMouseEventRightDown), mouse(kMouseEventRightUp),
        key(vk::kShift, true), key(vk::kControl, true)});
  ASSERT_TRUE(helper_.wait_for_event("button_release"));
  send({mouse(kMouseEventRightDown), mouse(kMouseEventRightUp)});
  ASSERT_TRUE(helper_.wait_for_event("button_release"));
  std::lock_guard l(lock);
  EXPECT_EQ(modifiers, (std::vector<std::uint32_t>{kModControl | kModShift, 0}));
}

// The filter takes only the presses it is told to, with their modifiers; the rest reach the window
// untouched and never come to the filter. A new set replaces the old one.
TEST_F(HooksTest, TheFilterTakesOnlyThePressesItIsToldToAndANewSetReplacesTheOld) {
  std::mutex lock;
  std::vector<std::uint32_t> asked;
  MouseFilterCallbacks callbacks{[&](const MouseHookEvent& e) {
                                   std::lock_guard l(lock);
                                   asked.push_back(e.message);
                                   return true;  // swallows whatever it takes
                                 },
                                 {},
                                 true,
                                 {.buttons = {{vk::kRButton, kModControl}}}};
  auto filter = hooks_->start_mouse_filter(callbacks);
  ASSERT_TRUE(filter) << filter.error();
  ASSERT_TRUE(input_->set_cursor_pos(inside_));
  helper_.drain();
  struct Click {
    std::uint32_t down;  // the press's flag; the release's is the next bit
    bool with_control;
  };
  struct Case {
    std::vector<Click> clicks;
    std::vector<int> reached;  // the X buttons whose presses reached the window
    std::vector<std::uint32_t> asked;
    FilteredPresses next;  // taken after this row
    const char* covers;
  } cases[] = {
      {{{kMouseEventRightDown, true}, {kMouseEventRightDown, false}, {kMouseEventMiddleDown, true}},
       {3, 2},
       {kWmRButtonDown},
       {.buttons = {{vk::kMButton, 0}}},
       "Ctrl+right taken; right alone and Ctrl+middle untouched"},
      {{{kMouseEventRightDown, true}, {kMouseEventMiddleDown, false}, {kMouseEventMiddleDown, true}},
       {3, 2},
       {kWmMButtonDown},
       {.every = true},
       "the new set: middle alone taken, Ctrl+right let go"},
      {{{kMouseEventRightDown, false}, {kMouseEventLeftDown, true}}, {}, {kWmRButtonDown, kWmLButtonDown}, {},
       "every press, with any modifiers"},
      {{{kMouseEventRightDown, true}, {kMouseEventLeftDown, false}}, {3, 1}, {}, {}, "nothing taken"},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard l(lock);
      asked.clear();
    }
    std::vector<int> reached;
    for (const Click& click : c.clicks) {
      if (click.with_control) send({key(vk::kControl, false)});
      send({mouse(click.down), mouse(click.down << 1)});
      // A wheel notch, which the filter never takes, reaches the window once the click is through:
      // the keyboard goes on while a taken press holds the pointer, so Ctrl is let go only then.
      send({mouse(kMouseEventWheel, 120)});
      for (const auto& e :
           helper_.read_until([](const json& e) { return e["event"] == "button_press" && e["button"] == 4; })) {
        if (e["event"] == "button_press" && e["button"] != 4) reached.push_back(e["button"]);
      }
      if (click.with_control) send({key(vk::kControl, true)});
    }
    EXPECT_EQ(reached, c.reached) << c.covers;
    {
      std::lock_guard l(lock);
      EXPECT_EQ(asked, c.asked) << c.covers;
    }
    ASSERT_TRUE((*filter)->filter_presses(c.next)) << c.covers;
  }
}

TEST_F(HooksTest, ASecondFilterIsRefusedWhileOneRuns) {
  auto first = hooks_->start_mouse_filter({[](const MouseHookEvent&) { return false; }, {}, true, kEveryPress});
  ASSERT_TRUE(first) << first.error();
  auto second = hooks_->start_mouse_filter({[](const MouseHookEvent&) { return false; }, {}, true, kEveryPress});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "the mouse buttons are already grabbed by another program");
  (*first)->stop();
  auto third = hooks_->start_mouse_filter({[](const MouseHookEvent&) { return false; }, {}, true, kEveryPress});
  EXPECT_TRUE(third) << "the grab ends with its thread";
}

// Every press waits for the filter's answer: clicks at the click adapter's pace (20 ms between
// press and release, none between clicks) neither freeze the pointer nor get lost, with openbox
// and without a window manager. (Presses sent back to back with no pause at all can still be lost:
// see the filter's notes.)
TEST_F(HooksTest, ClicksAtTheAdaptersPacePassTheFilterUnchanged) {
  auto filter = hooks_->start_mouse_filter({[](const MouseHookEvent&) { return false; }, {}, true, kEveryPress});
  ASSERT_TRUE(filter) << filter.error();
  ASSERT_TRUE(input_->set_cursor_pos(inside_));
  helper_.drain();
  for (int i = 0; i < 15; ++i) {
    send({mouse(kMouseEventLeftDown)});
    // The pause is the pace under test (the adapter's hold). A loaded machine only makes it longer,
    // which the filter must handle as well, so it cannot make the test fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    send({mouse(kMouseEventLeftUp)});
  }
  EXPECT_EQ(presses_until_fifteenth_release(helper_), 15);
}

TEST(MouseFilterBareServerTest, ClicksAtTheAdaptersPacePassTheFilterUnchanged) {
  testing::BareXServer server;
  ASSERT_FALSE(server.display().empty());
  XTestWindow helper({.display = server.display(), .x = 100, .y = 100});
  ASSERT_TRUE(helper.ready());
  auto filter = hooks_on_display(server.display())->start_mouse_filter({[](const MouseHookEvent&) { return false; }, {}, true, kEveryPress});
  ASSERT_TRUE(filter) << filter.error();
  auto input = input_on_display(server.display());
  ASSERT_TRUE(input->set_cursor_pos({150, 150}));
  for (int i = 0; i < 15; ++i) {
    InputRecord press = mouse(kMouseEventLeftDown), release = mouse(kMouseEventLeftUp);
    ASSERT_EQ(input->send_input(std::span(&press, 1)), 1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the pace under test, as above
    ASSERT_EQ(input->send_input(std::span(&release, 1)), 1u);
  }
  EXPECT_EQ(presses_until_fifteenth_release(helper), 15);
}

TEST(HooksWithoutServerTest, StartFailsWithAReason) {
  auto hook = hooks_on_display(":987")->start_hooks({});
  ASSERT_FALSE(hook);
  EXPECT_EQ(hook.error(), "XOpenDisplay failed: cannot reach the X display");
}

}  // namespace
}  // namespace velto::platform
