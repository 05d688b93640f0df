// Activation and its log events, and the guard's failure paths, against scripted windows: a window
// that never comes to the front, or only after some requests, cannot be made on a real X server.
#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "support/logged_events.h"
#include "window_guard/window_guard.h"

namespace velto::window_guard {
namespace {

using platform::Hwnd;

constexpr Hwnd kTarget = 42;
constexpr Hwnd kOther = 43;
constexpr std::uint32_t kPid = 777;

// One window of a process that cannot be looked up in /proc, so selectors reach it through their
// cache pair. It comes to the front after `front_after` activation requests (never when negative).
class ScriptedWindows : public platform::Windows {
 public:
  int front_after = 1;
  bool iconic = false;
  bool rect_readable = true;
  Hwnd foreground = kOther;
  int activation_requests = 0;
  int restores = 0;

  std::vector<Hwnd> enum_windows() override { return {kOther, kTarget}; }
  bool is_window(Hwnd hwnd) override { return hwnd == kTarget || hwnd == kOther; }
  std::uint32_t window_process_id(Hwnd hwnd) override { return hwnd == kTarget ? kPid : 0; }
  std::optional<std::string> class_name(Hwnd) override { return "Scripted"; }
  std::optional<std::string> window_text(Hwnd) override { return "scripted"; }
  bool is_visible(Hwnd) override { return true; }
  bool is_iconic(Hwnd) override { return iconic; }
  Hwnd foreground_window() override { return foreground; }
  bool set_foreground_window(Hwnd hwnd) override {
    ++activation_requests;
    if (front_after >= 0 && activation_requests >= front_after) foreground = hwnd;
    return true;
  }
  bool restore_window(Hwnd) override {
    ++restores;
    iconic = false;
    return true;
  }
  std::optional<platform::Rect> window_rect(Hwnd) override {
    return rect_readable ? std::optional<platform::Rect>(platform::Rect{1, 2, 3, 4}) : std::nullopt;
  }
  std::optional<platform::Rect> client_rect_on_screen(Hwnd) override { return std::nullopt; }
  std::optional<platform::Point> client_to_screen(Hwnd, platform::Point) override { return std::nullopt; }
  Hwnd window_from_point(platform::Point) override { return 0; }
  Hwnd root_owner(Hwnd hwnd) override { return hwnd; }
  Hwnd desktop_window() override { return 1; }
};

WindowGuardSpec cached_target() {
  return {.hwnd = std::nullopt, .pid = std::nullopt, .exe = "tool.exe", .class_name = "Tool", .title = std::nullopt,
          .cache_hwnd = kTarget, .cache_pid = kPid};
}

TEST(ActivationTest, LogsTheNumberOfRequestsItTook) {
  for (int needed : {1, 2, 3}) {
    ScriptedWindows windows;
    windows.front_after = needed;
    std::expected<GuardedWindow, WindowGuardError> result;
    auto events = testing::logged_events([&] { result = ensure_foreground(windows, cached_target()); });
    ASSERT_TRUE(result) << needed;
    EXPECT_EQ(*result, (GuardedWindow{kTarget, kPid}));
    EXPECT_EQ(windows.activation_requests, needed);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["level"], "INFO");
    EXPECT_EQ(nlohmann::json::parse(events[0]["fields"].dump()), nlohmann::json::parse(
                                       R"({"message":"window guard: activated window after retry",
                                           "event":"window_guard","attempts":)" +
                                       std::to_string(needed) + R"(,"hwnd":42,"exe":"tool.exe","class":"Tool"})"));
  }
}

TEST(ActivationTest, GivesUpAfterThreeRequestsAndWarns) {
  ScriptedWindows windows;
  windows.front_after = -1;
  std::expected<GuardedWindow, WindowGuardError> result;
  auto start = std::chrono::steady_clock::now();
  auto events = testing::logged_events([&] { result = ensure_foreground(windows, cached_target()); });
  auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), WindowGuardError::ActivateFailed);
  EXPECT_EQ(error_code(result.error()), "ACTIVATE_FAILED");
  EXPECT_EQ(windows.activation_requests, 3);
  EXPECT_GE(waited, std::chrono::milliseconds(150));  // each request waits its 50 ms in full
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["level"], "WARN");
  EXPECT_EQ(events[0]["fields"]["message"], "window guard: failed to activate window");
  EXPECT_EQ(events[0]["fields"]["attempts"], 3);
}

TEST(ActivationTest, AWindowAlreadyInFrontNeedsNoRequestAndNoEvent) {
  ScriptedWindows windows;
  windows.foreground = kTarget;
  std::expected<GuardedWindow, WindowGuardError> result;
  auto events = testing::logged_events([&] { result = ensure_foreground(windows, cached_target()); });
  ASSERT_TRUE(result);
  EXPECT_EQ(windows.activation_requests, 0);
  EXPECT_TRUE(events.empty());
}

TEST(ActivationTest, AMinimisedWindowIsRestoredFirst) {
  ScriptedWindows windows;
  windows.iconic = true;
  windows.foreground = kTarget;  // restoring alone brings it to the front
  ASSERT_TRUE(ensure_foreground(windows, cached_target()));
  EXPECT_EQ(windows.restores, 1);
  EXPECT_EQ(windows.activation_requests, 0);
}

TEST(ActivationTest, IsForegroundTellsWithoutChangingAnything) {
  ScriptedWindows windows;
  EXPECT_EQ(is_foreground(windows, cached_target()).error(), WindowGuardError::NotForeground);
  windows.foreground = kTarget;
  EXPECT_TRUE(is_foreground(windows, cached_target()));
  EXPECT_EQ(windows.activation_requests, 0);
}

TEST(ActivationTest, EveryOperationReportsAWindowThatIsNotFound) {
  ScriptedWindows windows;
  WindowGuardSpec stale = cached_target();
  stale.cache_pid = kPid + 1;  // the handle now belongs to another process
  stale.exe = "";
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(ensure_foreground(windows, stale).error(), WindowGuardError::WindowNotFound);
  std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed,
            "[WindowGuard] 缓存失效，重新查找窗口\n"
            "[WindowGuard] 精确查找窗口: exe=''\n"
            "[WindowGuard] 使用精确匹配: \n"
            "[WindowGuard] 查找失败\n");
  EXPECT_EQ(is_foreground(windows, stale).error(), WindowGuardError::WindowNotFound);
  EXPECT_EQ(window_rect(windows, stale).error(), WindowGuardError::WindowNotFound);
  EXPECT_EQ(client_to_screen(windows, stale, 0, 0).error(), WindowGuardError::WindowNotFound);
  EXPECT_EQ(windows.activation_requests, 0);
}

TEST(ActivationTest, MeasuringFailuresFoldIntoWindowNotFound) {
  ScriptedWindows windows;
  windows.rect_readable = false;
  EXPECT_EQ(window_rect(windows, cached_target()).error(), WindowGuardError::WindowNotFound);
  // client_to_screen of the scripted windows always fails, as for a window that vanished.
  EXPECT_EQ(client_to_screen(windows, cached_target(), 5, 5).error(), WindowGuardError::WindowNotFound);
}

TEST(ActivationTest, ErrorCodesAreTheToolTexts) {
  EXPECT_EQ(error_code(WindowGuardError::WindowNotFound), "WINDOW_NOT_FOUND");
  EXPECT_EQ(error_code(WindowGuardError::NotForeground), "NOT_FOREGROUND");
  EXPECT_EQ(error_code(WindowGuardError::ActivateFailed), "ACTIVATE_FAILED");
  EXPECT_EQ(error_code(WindowGuardError::Unsupported), "UNSUPPORTED");
}

}  // namespace
}  // namespace velto::window_guard
