// The selector under a point when the window's process or texts cannot be used, with scripted
// windows: a process whose executable cannot be read is logged and gives none; texts that are not
// valid UTF-8 are left out.
#include "window_guard/window_at_point.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "support/logged_events.h"

namespace velto::window_guard {
namespace {

using platform::Hwnd;

class PointWindows : public platform::Windows {
 public:
  Hwnd under_point = 42;
  std::uint32_t pid = 0;
  std::string klass, title;

  std::vector<Hwnd> enum_windows() override { return {under_point}; }
  bool is_window(Hwnd) override { return true; }
  std::uint32_t window_process_id(Hwnd) override { return pid; }
  std::optional<std::string> class_name(Hwnd) override { return klass; }
  std::optional<std::string> window_text(Hwnd) override { return title; }
  bool is_visible(Hwnd) override { return true; }
  bool is_iconic(Hwnd) override { return false; }
  Hwnd foreground_window() override { return 0; }
  bool set_foreground_window(Hwnd) override { return false; }
  bool restore_window(Hwnd) override { return false; }
  std::optional<platform::Rect> window_rect(Hwnd) override { return std::nullopt; }
  std::optional<platform::Rect> client_rect_on_screen(Hwnd) override { return std::nullopt; }
  std::optional<platform::Point> client_to_screen(Hwnd, platform::Point) override { return std::nullopt; }
  Hwnd window_from_point(platform::Point) override { return under_point; }
  Hwnd root_owner(Hwnd hwnd) override { return hwnd; }
  Hwnd desktop_window() override { return 1; }
};

TEST(WindowAtPointFailureTest, AnUnreadableExecutableIsLoggedAndGivesNone) {
  PointWindows windows;
  windows.pid = 4000000000u;  // no such process
  std::optional<window_guard::WindowGuardSpec> selector;
  auto events = testing::logged_events([&] { selector = window_at_point(windows, 10, 10); });
  EXPECT_FALSE(selector);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["level"], "WARN");
  EXPECT_EQ(nlohmann::json::parse(events[0]["fields"].dump()),
            nlohmann::json::parse(R"({"message":"failed to resolve window exe path","event":"window_guard",
                                      "hwnd":42,"pid":4000000000})"));
}

TEST(WindowAtPointFailureTest, NoProcessOrNoWindowGivesNoneSilently) {
  PointWindows windows;
  std::optional<window_guard::WindowGuardSpec> selector = window_guard::WindowGuardSpec{};
  auto events = testing::logged_events([&] { selector = window_at_point(windows, 10, 10); });
  EXPECT_FALSE(selector);
  EXPECT_TRUE(events.empty());
  windows.under_point = 0;
  windows.pid = static_cast<std::uint32_t>(getpid());
  EXPECT_FALSE(window_at_point(windows, 10, 10));
}

TEST(WindowAtPointFailureTest, TextsThatAreNotUtf8AreLeftOut) {
  PointWindows windows;
  windows.pid = static_cast<std::uint32_t>(getpid());
  windows.klass = "Bad\xff";
  windows.title = "Fine title";
  auto selector = window_at_point(windows, 10, 10);
  ASSERT_TRUE(selector);
  EXPECT_EQ(selector->exe, std::filesystem::read_symlink("/proc/self/exe").string());
  EXPECT_EQ(selector->class_name, std::nullopt);
  EXPECT_EQ(selector->title, "Fine title");
  windows.title = "\xc3";
  EXPECT_EQ(window_at_point(windows, 10, 10)->title, std::nullopt);
}

}  // namespace
}  // namespace velto::window_guard
