// The picker wired to the real desktop: a real left press over a helper window (XTest input seen by
// the platform's mouse hook) answers that window's selector, the point relative to its client area
// or on the screen with the monitor facts; the pick cursor is on the screen while the pick waits and
// gone afterwards, also after a cancel; the press is passed on to the window; and a hook that cannot
// start fails the pick with the hook's own error.
#include "picker/system_picker.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "platform/input.h"
#include "platform/windows.h"
#include "screen/monitor_records.h"
#include "support/x_test_window.h"
#include "support/eventually.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/Xfixes.h>

namespace velto::picker {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

using velto::testing::eventually;

// The test's own view of the display: the platform's mark of a cursor replacement in force, and the
// cursor shown over a small window of its own whose cursor carries a theme name, as toolkits name
// theirs. (On the test server under openbox, the cursor shown over the root window and the helper
// follows no change at all, not even a new root cursor, so it cannot show the replacement.)
class Screen {
 public:
  static constexpr int kSize = 100;  // the window covers (0, 0) to (100, 100)

  Screen() : display_(XOpenDisplay(nullptr)) {
    if (!display_) return;
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, kSize, kSize, 0, CopyFromParent,
                            InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
    Cursor arrow = XCreateFontCursor(display_, XC_left_ptr);
    XFixesSetCursorName(display_, arrow, "left_ptr");
    XDefineCursor(display_, window_, arrow);
    XFreeCursor(display_, arrow);
    XMapRaised(display_, window_);
    XSync(display_, False);
  }
  ~Screen() {
    if (display_) XCloseDisplay(display_);
  }
  bool open() const { return display_ != nullptr; }

  // Moves the pointer over the window and reads what the server shows there. The pointer first
  // leaves and re-enters the window: a pointer already resting there may keep showing the cursor it
  // had before the replacement.
  bool pick_cursor_shown() {
    // Windows of earlier tests that the window manager stacks on top may cover ours.
    XRaiseWindow(display_, window_);
    XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, kSize + 10, kSize + 10);
    XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, kSize / 2, kSize / 2);
    XSync(display_, False);
    XFixesCursorImage* image = XFixesGetCursorImage(display_);
    if (image == nullptr) return false;
    const CursorPicture expected = pick_cursor_picture();
    bool same = image->width == expected.width && image->height == expected.height &&
                image->xhot == expected.hot_x && image->yhot == expected.hot_y;
    for (int i = 0; same && i < expected.width * expected.height; ++i)
      same = static_cast<std::uint32_t>(image->pixels[i]) == expected.argb[i];
    XFree(image);
    return same;
  }

  bool replacement_marked() {
    const Atom marker = XInternAtom(display_, "_VELTO_PICK_CURSORS", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(display_, DefaultRootWindow(display_), marker, 0, 1, False, AnyPropertyType, &type, &format,
                       &count, &after, &data);
    if (data) XFree(data);
    return type != None;
  }

  // What is shown, for failure messages.
  std::string describe() {
    pick_cursor_shown();
    XFixesCursorImage* image = XFixesGetCursorImage(display_);
    std::string text = "marked " + std::to_string(replacement_marked());
    Window root = 0, child = 0;
    int root_x = 0, root_y = 0, x = 0, y = 0;
    unsigned mask = 0;
    XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &root_x, &root_y, &x, &y, &mask);
    text += ", pointer over " + std::string(child == window_ ? "the test's window" : "another window");
    if (child != window_ && child != None) text += " (" + window_facts(child) + ")";
    if (image) {
      text += ", cursor " + std::to_string(image->width) + "x" + std::to_string(image->height) + " hot " +
              std::to_string(image->xhot) + "," + std::to_string(image->yhot) + " named " +
              (image->name ? image->name : "-");
      XFree(image);
    }
    return text;
  }

  // Where a window is and whose it is, to name what covers the test's window.
  std::string window_facts(Window w) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(display_, w, &a)) return "gone";
    std::string text = std::to_string(a.width) + "x" + std::to_string(a.height) + "+" + std::to_string(a.x) + "+" +
                       std::to_string(a.y) + (a.override_redirect ? " override-redirect" : " managed");
    XClassHint hint{};
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    Window named = w;
    if (!XGetClassHint(display_, w, &hint) && XQueryTree(display_, w, &root, &parent, &children, &count) && count > 0)
      named = children[0];
    if (children) XFree(children);
    if (hint.res_class || XGetClassHint(display_, named, &hint)) {
      text += std::string(" class ") + (hint.res_class ? hint.res_class : "-");
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
    }
    return text;
  }

  bool pick_waiting() { return replacement_marked() && pick_cursor_shown(); }
  bool nothing_replaced() { return !replacement_marked() && !pick_cursor_shown(); }

 private:
  Display* display_;
  Window window_ = 0;
};

void press(platform::Input& input, platform::Point at, std::uint32_t down, std::uint32_t up) {
  ASSERT_TRUE(input.set_cursor_pos(at));
  const platform::InputRecord records[] = {platform::MouseInput{0, 0, 0, down, 0, 0},
                                           platform::MouseInput{0, 0, 0, up, 0, 0}};
  ASSERT_EQ(input.send_input(records), 2u);
}

class SystemPickerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(screen_.open());
    ASSERT_TRUE(helper_.ready());
    auto client = platform::default_windows()->client_rect_on_screen(helper_.window());
    ASSERT_TRUE(client);
    client_ = *client;
    ASSERT_GE(client_.left, Screen::kSize) << "the helper must not cover the test's cursor window";
    ASSERT_TRUE(eventually([&] { return screen_.nothing_replaced(); })) << "a replacement is left from before";
  }

  Screen screen_;
  velto::testing::XTestWindow helper_{{.klass = "PickWire", .x = 300, .y = 250, .width = 240, .height = 160}};
  std::shared_ptr<platform::Input> input_ = platform::default_input();
  platform::Rect client_;
};

TEST_F(SystemPickerTest, ARealLeftPressAnswersTheWindowUnderItAndIsPassedOn) {
  auto picker = make_system_picker();
  const platform::Point at{client_.left + 70, client_.top + 50};
  const auto monitor = screen::monitor_at_point(at);
  ASSERT_TRUE(monitor);

  for (bool anchored : {true, false}) {
    SCOPED_TRACE(anchored ? "window-anchored" : "screen");
    helper_.drain();
    auto pick = std::async(std::launch::async, [&] { return picker->pick(anchored, false); });
    ASSERT_TRUE(eventually([&] { return screen_.pick_waiting(); })) << screen_.describe();

    press(*input_, {client_.left + 20, client_.top + 20}, platform::kMouseEventRightDown,
          platform::kMouseEventRightUp);
    ASSERT_TRUE(helper_.wait_for([](const json& e) { return e["event"] == "button_release" && e["button"] == 3; }));
    EXPECT_EQ(pick.wait_for(100ms), std::future_status::timeout) << "a right press does not end the pick";

    press(*input_, at, platform::kMouseEventLeftDown, platform::kMouseEventLeftUp);
    ASSERT_EQ(pick.wait_for(5s), std::future_status::ready);
    auto result = pick.get();
    ASSERT_TRUE(result) << result.error();

    auto passed_on = helper_.wait_for([](const json& e) { return e["event"] == "button_press" && e["button"] == 1; });
    ASSERT_TRUE(passed_on) << "the window under the press receives it";
    EXPECT_EQ((*passed_on)["x"], 70);
    EXPECT_EQ((*passed_on)["y"], 50);

    ASSERT_TRUE(result->window_guard);
    EXPECT_EQ(result->window_guard->hwnd, helper_.window());
    EXPECT_EQ(result->window_guard->pid, static_cast<std::uint32_t>(helper_.pid()));
    EXPECT_EQ(result->window_guard->class_name, "PickWire");
    EXPECT_EQ(result->screen_x, at.x);
    EXPECT_EQ(result->screen_y, at.y);
    if (anchored) {
      EXPECT_EQ(result->x, 70);
      EXPECT_EQ(result->y, 50);
      EXPECT_EQ(result->target_meta, config::TargetMeta{});
    } else {
      EXPECT_EQ(result->x, at.x);
      EXPECT_EQ(result->y, at.y);
      EXPECT_EQ(result->target_meta.device, monitor->device);
      EXPECT_EQ(result->target_meta.scale_factor, monitor->scale_factor);
      EXPECT_FALSE(result->target_meta.screen_id);
      EXPECT_EQ(result->target_meta.coord_space, config::CoordSpace::physical);
    }
    EXPECT_FALSE(result->image_ref);
    EXPECT_FALSE(result->image_origin);
    EXPECT_TRUE(eventually([&] { return screen_.nothing_replaced(); })) << "the user's cursors are back";
  }
}

TEST_F(SystemPickerTest, ACancelEndsTheWaitingPickRestoresTheCursorsAndFreesThePicker) {
  auto picker = make_system_picker();
  auto pick = std::async(std::launch::async, [&] { return picker->pick(true, false); });
  ASSERT_TRUE(eventually([&] { return screen_.pick_waiting(); })) << screen_.describe();

  picker->cancel();
  ASSERT_EQ(pick.wait_for(5s), std::future_status::ready);
  auto cancelled = pick.get();
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error() == kPickCancelled || cancelled.error() == kNoPickResult) << cancelled.error();
  EXPECT_TRUE(eventually([&] { return screen_.nothing_replaced(); })) << "the user's cursors are back";

  // A press after the cancel belongs to nobody; the next pick takes the one after it.
  press(*input_, {client_.left + 10, client_.top + 10}, platform::kMouseEventLeftDown, platform::kMouseEventLeftUp);
  auto next = std::async(std::launch::async, [&] { return picker->pick(true, false); });
  ASSERT_TRUE(eventually([&] { return screen_.pick_waiting(); })) << screen_.describe();
  press(*input_, {client_.left + 33, client_.top + 44}, platform::kMouseEventLeftDown, platform::kMouseEventLeftUp);
  ASSERT_EQ(next.wait_for(5s), std::future_status::ready);
  auto answered = next.get();
  ASSERT_TRUE(answered) << answered.error();
  EXPECT_EQ(answered->x, 33);
  EXPECT_EQ(answered->y, 44);
  EXPECT_TRUE(eventually([&] { return screen_.nothing_replaced(); }));
}

TEST_F(SystemPickerTest, CursorsThatADeadPickLeftAreRestoredAtStart) {
  const CursorPicture picture = pick_cursor_picture();
  ASSERT_TRUE(platform::default_system_cursors()->replace(
      platform::CursorImage{picture.width, picture.height, picture.hot_x, picture.hot_y, picture.argb},
      kPickCursorIds));
  ASSERT_TRUE(eventually([&] { return screen_.pick_waiting(); })) << screen_.describe();

  EXPECT_TRUE(restore_left_over_pick_cursors());
  EXPECT_TRUE(eventually([&] { return screen_.nothing_replaced(); }));
  EXPECT_FALSE(restore_left_over_pick_cursors()) << "nothing is left the second time";
}

TEST(SystemPickHooksTest, AHookThatCannotStartFailsThePickWithItsOwnError) {
  const std::string no_display = ":59999";  // no server listens there
  platform::HookCallbacks callbacks;
  callbacks.mouse = [](const platform::MouseHookEvent&) {};
  auto direct = platform::hooks_on_display(no_display)->start_hooks(std::move(callbacks));
  ASSERT_FALSE(direct);
  ASSERT_FALSE(direct.error().empty());

  struct Restores : CursorSystem {
    std::expected<void, std::string> replace(const CursorPicture&, std::span<const std::uint32_t>) override {
      ++replaced;
      return {};
    }
    void restore() override { ++restored; }
    int replaced = 0, restored = 0;
  };
  auto cursors = std::make_shared<Restores>();
  Picker picker(platform_pick_hooks(platform::hooks_on_display(no_display)), cursors, default_pick_screen());
  auto result = picker.pick(false, false);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), direct.error());
  EXPECT_EQ(cursors->replaced, 0);
  EXPECT_EQ(cursors->restored, 1) << "the teardown restores on every way out";
}

}  // namespace
}  // namespace velto::picker
