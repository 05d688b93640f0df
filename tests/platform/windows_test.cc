// The windows family against real windows: identity, rectangles, foreground and activation (with
// openbox and on a bare server), the window under a point, and windows that have gone away.
#include "platform/windows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <filesystem>

#include "support/eventually.h"
#include "support/bare_x_server.h"
#include "support/x_test_window.h"

// Xlib last: its macros break gtest.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace velto::platform {
namespace {

using testing::eventually;
using testing::XTestWindow;
using testing::XTestWindowOptions;

bool contains(const std::vector<Hwnd>& windows, Hwnd w) { return std::ranges::find(windows, w) != windows.end(); }

TEST(WindowsTest, FindsTheTestWindowByClassTitlePidAndExecutable) {
  XTestWindow helper({.klass = "VeltoIdentity", .title = "Tëst wïndow ✓ ж"});
  ASSERT_TRUE(helper.ready());
  auto windows = default_windows();
  EXPECT_TRUE(contains(windows->enum_windows(), helper.window()));
  EXPECT_TRUE(windows->is_window(helper.window()));
  EXPECT_EQ(windows->class_name(helper.window()), "VeltoIdentity");
  EXPECT_EQ(windows->window_text(helper.window()), "Tëst wïndow ✓ ж");
  ASSERT_EQ(windows->window_process_id(helper.window()), static_cast<std::uint32_t>(helper.pid()));
  auto exe = process_image_path(windows->window_process_id(helper.window()));
  ASSERT_TRUE(exe.has_value()) << exe.error();
  EXPECT_EQ(std::filesystem::path(*exe), std::filesystem::canonical(XTestWindow::executable()));
  EXPECT_TRUE(windows->is_visible(helper.window()));
  EXPECT_FALSE(windows->is_iconic(helper.window()));
}

TEST(WindowsTest, TellsTheProcessOfAWindowWithoutNetWmPid) {
  XTestWindow helper({.set_pid = false});
  ASSERT_TRUE(helper.ready());
  EXPECT_EQ(default_windows()->window_process_id(helper.window()), static_cast<std::uint32_t>(helper.pid()));
}

TEST(WindowsTest, ProcessImagePathOfAMissingProcessIsAnError) {
  EXPECT_EQ(process_image_path(0).error(), "no process image for process 0");
  auto missing = process_image_path(4000000000u);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "cannot read the executable of process 4000000000: No such file or directory");
}

TEST(WindowsTest, RectanglesMatchTheGeometryAndIncludeTheFrame) {
  XTestWindow helper({.x = 700, .y = 400, .width = 320, .height = 240});
  ASSERT_TRUE(helper.ready());
  auto windows = default_windows();
  auto client = windows->client_rect_on_screen(helper.window());
  auto outer = windows->window_rect(helper.window());
  ASSERT_TRUE(client && outer);
  EXPECT_EQ(client->width(), 320);
  EXPECT_EQ(client->height(), 240);
  // With USPosition openbox puts the frame, not the client, at the requested place.
  EXPECT_EQ(outer->left, 700);
  EXPECT_EQ(outer->top, 400);
  EXPECT_LT(outer->left, client->left);
  EXPECT_LT(outer->top, client->top);
  EXPECT_GE(outer->right, client->right);
  EXPECT_GE(outer->bottom, client->bottom);
  EXPECT_EQ(windows->client_to_screen(helper.window(), {10, 5}), (Point{client->left + 10, client->top + 5}));
  EXPECT_EQ(windows->window_rect(windows->desktop_window()), (Rect{0, 0, 1920, 1080}));
}

TEST(WindowsTest, ActivationBringsEachWindowToTheFront) {
  XTestWindow first({.x = 100, .y = 100});
  XTestWindow second({.x = 500, .y = 100});
  ASSERT_TRUE(first.ready() && second.ready());
  auto windows = default_windows();
  for (const XTestWindow* target : {&first, &second, &first}) {
    ASSERT_TRUE(windows->set_foreground_window(target->window()));
    EXPECT_TRUE(eventually([&] { return windows->foreground_window() == target->window(); }));
    // Topmost first: the active window leads the enumeration once the window manager restacked.
    EXPECT_TRUE(eventually([&] {
      auto order = windows->enum_windows();
      return !order.empty() && order.front() == target->window();
    }));
  }
}

TEST(WindowsTest, RestoresAMinimisedWindow) {
  XTestWindow helper;
  ASSERT_TRUE(helper.ready());
  auto windows = default_windows();
  {
    // Iconify as a taskbar would (ICCCM 4.1.4).
    Display* display = XOpenDisplay(nullptr);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = helper.window();
    event.xclient.message_type = XInternAtom(display, "WM_CHANGE_STATE", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 3;  // IconicState
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XCloseDisplay(display);
  }
  // Minimised once the window manager has also unmapped it: a map that comes before its unmap
  // changes nothing, and the unmap then leaves the window minimised.
  const auto unmapped = [&] {
    Display* display = XOpenDisplay(nullptr);
    XWindowAttributes attributes{};
    const bool read = XGetWindowAttributes(display, helper.window(), &attributes) != 0;
    XCloseDisplay(display);
    return read && attributes.map_state == IsUnmapped;
  };
  ASSERT_TRUE(eventually([&] { return windows->is_iconic(helper.window()) && unmapped(); }));
  EXPECT_TRUE(windows->is_visible(helper.window()));  // Windows counts minimised windows as visible
  EXPECT_TRUE(windows->restore_window(helper.window()));
  EXPECT_TRUE(eventually([&] { return !windows->is_iconic(helper.window()); }));
}

TEST(WindowsTest, WindowFromPointGivesTheTopLevelAndItsRootOwner) {
  XTestWindow owner({.x = 200, .y = 200, .width = 200, .height = 150});
  ASSERT_TRUE(owner.ready());
  XTestWindow dialog({.x = 900, .y = 600, .width = 100, .height = 80, .transient_for = owner.window()});
  ASSERT_TRUE(dialog.ready());
  auto windows = default_windows();
  auto client = windows->client_rect_on_screen(owner.window());
  ASSERT_TRUE(client);
  ASSERT_TRUE(windows->set_foreground_window(owner.window()));
  ASSERT_TRUE(eventually([&] { return windows->foreground_window() == owner.window(); }));
  EXPECT_EQ(windows->window_from_point({client->left + 50, client->top + 50}), owner.window());
  auto dialog_client = windows->client_rect_on_screen(dialog.window());
  ASSERT_TRUE(dialog_client);
  Hwnd hit = windows->window_from_point({dialog_client->left + 5, dialog_client->top + 5});
  EXPECT_EQ(hit, dialog.window());
  EXPECT_EQ(windows->root_owner(hit), owner.window());
  EXPECT_EQ(windows->root_owner(owner.window()), owner.window());
  EXPECT_EQ(windows->window_from_point({-5, 10}), 0u);
  EXPECT_EQ(windows->window_from_point({1920, 10}), 0u);
}

TEST(WindowsTest, AWindowThatIsGoneGivesNoAnswerAndNoCrash) {
  XTestWindow helper;
  ASSERT_TRUE(helper.ready());
  Hwnd gone = helper.window();
  helper.close();
  auto windows = default_windows();
  ASSERT_TRUE(eventually([&] { return !windows->is_window(gone); }));
  // The window manager drops it from its client list when it notices.
  EXPECT_TRUE(eventually([&] { return !contains(windows->enum_windows(), gone); }));
  EXPECT_EQ(windows->window_process_id(gone), 0u);
  EXPECT_EQ(windows->class_name(gone), std::nullopt);
  EXPECT_EQ(windows->window_text(gone), std::nullopt);
  EXPECT_FALSE(windows->is_visible(gone));
  EXPECT_FALSE(windows->is_iconic(gone));
  EXPECT_EQ(windows->window_rect(gone), std::nullopt);
  EXPECT_EQ(windows->client_rect_on_screen(gone), std::nullopt);
  EXPECT_EQ(windows->client_to_screen(gone, {0, 0}), std::nullopt);
  EXPECT_EQ(windows->root_owner(gone), 0u);
  EXPECT_FALSE(windows->set_foreground_window(gone));
  EXPECT_FALSE(windows->restore_window(gone));
  EXPECT_FALSE(windows->is_window(0));
}

// Windows that another client destroys while our calls run: every call answers, some with "gone".
TEST(WindowsTest, WindowsVanishingDuringCallsGiveNoAnswerNotACrash) {
  std::mutex lock;
  std::vector<Hwnd> alive;
  std::atomic<bool> done{false};
  std::atomic<int> rounds{0};  // the caller's rounds so far
  std::jthread churn([&] {
    Display* display = XOpenDisplay(nullptr);
    // Goes on until the caller has made its calls many times, however the two threads are
    // scheduled, so that the calls really meet windows that come and go.
    for (int i = 0; i < 300 || rounds < 50; ++i) {
      Window w = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
      XStoreName(display, w, "short-lived");
      Window owner = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
      XSetTransientForHint(display, w, owner);
      XSync(display, False);
      {
        std::lock_guard l(lock);
        alive.push_back(w);
      }
      XDestroyWindow(display, owner);
      XDestroyWindow(display, w);
      XFlush(display);
    }
    XCloseDisplay(display);
    done = true;
  });
  auto windows = default_windows();
  int gone = 0, calls = 0;
  while (!done) {
    std::vector<Hwnd> snapshot;
    {
      std::lock_guard l(lock);
      snapshot.assign(alive.end() - std::min<std::size_t>(alive.size(), 3), alive.end());
    }
    for (Hwnd w : snapshot) {
      gone += !windows->window_text(w).has_value();
      gone += !windows->class_name(w).has_value();
      gone += !windows->window_rect(w).has_value();
      gone += windows->window_process_id(w) == 0;
      windows->root_owner(w);
      windows->is_iconic(w);
      windows->client_to_screen(w, {1, 1});
      calls += 4;
    }
    ++rounds;
  }
  // The last windows are gone by now: the calls answer nothing for them.
  for (Hwnd w : std::vector<Hwnd>(alive.end() - std::min<std::size_t>(alive.size(), 3), alive.end())) {
    gone += !windows->window_text(w).has_value();
    calls += 1;
  }
  EXPECT_GT(calls, 0);
  EXPECT_GT(gone, 0) << "some windows went away under the calls";
}

TEST(WindowsTest, WithoutAWindowManagerActivationRaisesAndFocuses) {
  testing::BareXServer server;
  ASSERT_FALSE(server.display().empty());
  XTestWindow first({.display = server.display(), .x = 100, .y = 100});
  XTestWindow second({.display = server.display(), .x = 150, .y = 150});
  ASSERT_TRUE(first.ready() && second.ready());
  auto windows = windows_on_display(server.display());
  auto all = windows->enum_windows();
  EXPECT_TRUE(contains(all, first.window()));
  EXPECT_TRUE(contains(all, second.window()));
  for (const XTestWindow* target : {&first, &second, &first}) {
    ASSERT_TRUE(windows->set_foreground_window(target->window()));
    EXPECT_EQ(windows->foreground_window(), target->window());
    EXPECT_EQ(windows->enum_windows().front(), target->window());
    // The overlap of the two windows shows the one in front.
    EXPECT_EQ(windows->window_from_point({160, 160}), target->window());
  }
  // Undecorated: the window rectangle is the client rectangle.
  EXPECT_EQ(windows->window_rect(first.window()), (Rect{100, 100, 400, 300}));
  EXPECT_EQ(windows->class_name(first.window()), "VeltoTest");
}

}  // namespace
}  // namespace velto::platform
