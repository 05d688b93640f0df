// The guard against real windows of the test helper under openbox: finding by executable, class and
// title, the cache pair, activation of a lower window, rectangles against the X geometry, and the
// selector of the window under a point.
#include "window_guard/window_guard.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/eventually.h"
#include "support/logged_events.h"
#include "support/x_test_window.h"
#include "window_guard/window_at_point.h"

// Xlib last: its macros break gtest.
#include <X11/Xlib.h>

namespace velto::window_guard {
namespace {

using testing::eventually;
using testing::XTestWindow;
using platform::Hwnd;

constexpr const char* kHelperExe = "velto_x_test_window";

WindowGuardSpec by(std::string exe, std::optional<std::string> class_name = std::nullopt,
                   std::optional<std::string> title = std::nullopt) {
  WindowGuardSpec s;
  s.exe = std::move(exe);
  s.class_name = std::move(class_name);
  s.title = std::move(title);
  return s;
}

// Raises `window` and waits until the window manager has stacked it on top.
void bring_to_top(const XTestWindow& window) {
  auto& windows = system_windows();
  windows.set_foreground_window(window.window());
  ASSERT_TRUE(eventually([&] {
    auto order = windows.enum_windows();
    return windows.foreground_window() == window.window() && !order.empty() && order.front() == window.window();
  }));
}

class WindowGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(alpha.ready() && beta.ready() && gamma.ready());
  }
  XTestWindow alpha{{.klass = "GuardAlpha", .title = "Alpha one", .x = 100, .y = 100}};
  XTestWindow beta{{.klass = "GuardBeta", .title = "Beta two", .x = 500, .y = 100}};
  XTestWindow gamma{{.klass = "GuardBeta", .title = "Beta three", .x = 900, .y = 100}};
};

TEST_F(WindowGuardTest, FindsTheWindowByExecutableClassAndTitle) {
  struct Case {
    WindowGuardSpec selector;
    Hwnd expected;
    const char* why;
  } cases[] = {
      {by(kHelperExe, "GuardBeta", "three"), gamma.window(), "class and title"},
      {by(kHelperExe, "guardalpha"), alpha.window(), "class, case ignored"},
      {by(std::string("C:/Apps/") + "VELTO_X_TEST_WINDOW", "GuardAlpha"), alpha.window(),
       "only the file name of a foreign path counts"},
      {by(std::string("D:\\tools\\") + kHelperExe, "GuardBeta", "TWO"), beta.window(), "backslash path, title case"},
  };
  for (const auto& c : cases) EXPECT_EQ(find_target_window(c.selector), c.expected) << c.why;
}

TEST_F(WindowGuardTest, FindsNothingForAnotherExecutableOrEmptyFilters) {
  EXPECT_EQ(find_target_window(by("xclock", "GuardAlpha")), std::nullopt);
  EXPECT_EQ(find_target_window(by("")), std::nullopt);
  EXPECT_EQ(find_target_window(by("/opt/velto/")), std::nullopt);
  EXPECT_EQ(find_target_window(by(kHelperExe, "")), std::nullopt);
  EXPECT_EQ(find_target_window(by(kHelperExe, "NoSuchClass")), std::nullopt);
}

TEST_F(WindowGuardTest, ATitleThatMatchesNothingFallsBackToTheTopmostWindowOfTheClass) {
  bring_to_top(beta);
  EXPECT_EQ(find_target_window(by(kHelperExe, "GuardBeta", "no such title")), beta.window());
  EXPECT_EQ(find_target_window(by(kHelperExe, "GuardBeta", "")), beta.window());  // an empty title never matches
  bring_to_top(gamma);
  EXPECT_EQ(find_target_window(by(kHelperExe, "GuardBeta", "no such title")), gamma.window());
}

TEST_F(WindowGuardTest, ALowerWindowWhoseTitleMatchesWinsAndBothArePrinted) {
  bring_to_top(beta);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(find_target_window(by(kHelperExe, "GuardBeta", "three")), gamma.window());
  std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed, "[WindowGuard] 精确查找窗口: exe='velto_x_test_window'\n"
                     "[WindowGuard] 使用精确匹配: velto_x_test_window\n"
                     "[WindowGuard] 找到匹配窗口: hwnd=" + std::to_string(beta.window()) + ", PID=" +
                         std::to_string(beta.pid()) + "\n"
                     "[WindowGuard] 找到匹配窗口: hwnd=" + std::to_string(gamma.window()) + ", PID=" +
                         std::to_string(gamma.pid()) + "\n"
                     "[WindowGuard] 查找成功\n");
}

TEST_F(WindowGuardTest, ALiveCachePairIsTakenWithoutSearching) {
  WindowGuardSpec selector = by("other.exe", "NoSuchClass");
  selector.cache_hwnd = alpha.window();
  selector.cache_pid = static_cast<std::uint32_t>(alpha.pid());
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(find_target_window(selector), alpha.window());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "[WindowGuard] 缓存命中，直接使用窗口hwnd=" + std::to_string(alpha.window()) + "\n");
}

TEST_F(WindowGuardTest, AStaleCachePairFallsBackToTheSearch) {
  std::uint64_t closed_hwnd = 0;
  std::uint32_t closed_pid = 0;
  {
    XTestWindow gone({.klass = "GuardAlpha", .title = "soon gone"});
    ASSERT_TRUE(gone.ready());
    closed_hwnd = gone.window();
    closed_pid = static_cast<std::uint32_t>(gone.pid());
  }
  WindowGuardSpec selector = by(kHelperExe, "GuardAlpha");
  selector.cache_hwnd = closed_hwnd;
  selector.cache_pid = closed_pid;
  ASSERT_TRUE(eventually([&] { return !system_windows().is_window(closed_hwnd); }));
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(find_target_window(selector), alpha.window());
  std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(printed.starts_with("[WindowGuard] 缓存失效，重新查找窗口\n")) << printed;

  // A live handle whose process is another one is stale too.
  selector.cache_hwnd = beta.window();
  selector.cache_pid = static_cast<std::uint32_t>(alpha.pid());
  EXPECT_EQ(find_target_window(selector), alpha.window());

  // Half a cache pair is no cache: no cache line at all.
  selector.cache_pid = std::nullopt;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(find_target_window(selector), alpha.window());
  EXPECT_TRUE(::testing::internal::GetCapturedStdout().starts_with("[WindowGuard] 精确查找窗口"));
}

TEST_F(WindowGuardTest, EnsureForegroundBringsALowerWindowToTheFront) {
  bring_to_top(gamma);
  std::expected<GuardedWindow, WindowGuardError> result;
  auto events = testing::logged_events([&] { result = ensure_foreground(by(kHelperExe, "GuardAlpha")); });
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, (GuardedWindow{alpha.window(), static_cast<std::uint32_t>(alpha.pid())}));
  EXPECT_EQ(system_windows().foreground_window(), alpha.window());
  EXPECT_TRUE(is_foreground(by(kHelperExe, "GuardAlpha")));
  EXPECT_EQ(is_foreground(by(kHelperExe, "GuardBeta", "three")).error(), WindowGuardError::NotForeground);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["fields"]["message"], "window guard: activated window after retry");
  // The window manager acts within one wait unless the machine is very busy.
  EXPECT_GE(events[0]["fields"]["attempts"], 1);
  EXPECT_LE(events[0]["fields"]["attempts"], 3);
  EXPECT_EQ(events[0]["fields"]["hwnd"], alpha.window());
}

TEST_F(WindowGuardTest, RectanglesAgreeWithTheServersGeometry) {
  XTestWindow placed({.klass = "GuardPlaced", .x = 700, .y = 400, .width = 320, .height = 240});
  ASSERT_TRUE(placed.ready());
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  int client_x = 0, client_y = 0;
  Window child = 0;
  XTranslateCoordinates(display, placed.window(), DefaultRootWindow(display), 0, 0, &client_x, &client_y, &child);
  // The window manager's frame is the client's parent; its outer edge is the window rectangle.
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  XQueryTree(display, placed.window(), &root, &parent, &children, &count);
  if (children != nullptr) XFree(children);
  int fx = 0, fy = 0;
  unsigned fw = 0, fh = 0, border = 0, depth = 0;
  XGetGeometry(display, parent, &root, &fx, &fy, &fw, &fh, &border, &depth);
  XCloseDisplay(display);

  auto selector = by(kHelperExe, "GuardPlaced");
  auto rect = window_rect(selector);
  ASSERT_TRUE(rect);
  EXPECT_EQ(*rect, (platform::Rect{fx, fy, fx + static_cast<int>(fw + 2 * border), fy + static_cast<int>(fh + 2 * border)}));
  EXPECT_EQ(rect->left, 700);
  EXPECT_EQ(rect->top, 400);
  EXPECT_EQ(client_to_screen(selector, 0, 0), (platform::Point{client_x, client_y}));
  EXPECT_EQ(client_to_screen(selector, 10, -3), (platform::Point{client_x + 10, client_y - 3}));
}

TEST_F(WindowGuardTest, WindowAtPointGivesTheSelectorOfTheWindowThere) {
  bring_to_top(beta);
  auto client = system_windows().client_rect_on_screen(beta.window());
  ASSERT_TRUE(client);
  std::string answer = get_window_guard_for_point(client->left + 20, client->top + 20);
  std::string exe = std::filesystem::canonical(XTestWindow::executable()).string();
  EXPECT_EQ(answer, "{\"hwnd\":" + std::to_string(beta.window()) + ",\"pid\":" + std::to_string(beta.pid()) +
                        ",\"exe\":" + nlohmann::json(exe).dump() + ",\"class\":\"GuardBeta\",\"title\":\"Beta two\"}");
  EXPECT_EQ(get_window_guard_for_point(-5, -5), "null");
}

TEST(WindowAtPointTest, AWindowWithoutTitleHasNoTitleKey) {
  XTestWindow untitled({.klass = "GuardUntitled", .title = "", .x = 1300, .y = 600});
  ASSERT_TRUE(untitled.ready());
  auto client = system_windows().client_rect_on_screen(untitled.window());
  ASSERT_TRUE(client);
  auto selector = window_at_point(client->left + 5, client->top + 5);
  ASSERT_TRUE(selector);
  EXPECT_EQ(selector->hwnd, untitled.window());
  EXPECT_EQ(selector->class_name, "GuardUntitled");
  EXPECT_EQ(selector->title, std::nullopt);
  EXPECT_EQ(selector->cache_hwnd, std::nullopt);
}

}  // namespace
}  // namespace velto::window_guard
