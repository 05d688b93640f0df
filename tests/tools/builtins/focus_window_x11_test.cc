// focus_window through the builtin registry against real windows under openbox: a lower window comes
// to the front, a window already in front is left alone, and a window that is gone is reported.
#include <gtest/gtest.h>

#include "support/eventually.h"
#include "platform/windows.h"
#include "support/logged_events.h"
#include "support/x_test_window.h"
#include "tools/builtins/build_registry.h"

namespace velto::tools {
namespace {

using nlohmann::json;
using testing::XTestWindow;

json window_of(const XTestWindow& w, const char* exe = "") {
  return {{"window", {{"hwnd", w.window()}, {"pid", w.pid()}, {"exe", exe}}}};
}

TEST(FocusWindowX11Test, BringsALowerWindowToTheFront) {
  XTestWindow lower({.klass = "FocusLower", .x = 100, .y = 100});
  XTestWindow upper({.klass = "FocusUpper", .x = 150, .y = 150});
  ASSERT_TRUE(lower.ready() && upper.ready());
  auto windows = platform::default_windows();
  windows->set_foreground_window(upper.window());
  ASSERT_TRUE(testing::eventually([&] { return windows->foreground_window() == upper.window(); }));

  ToolRegistry registry = build_registry("session", 1);
  ToolResult result;
  auto events = testing::logged_events([&] { result = invoke(registry, "focus_window", "s1", window_of(lower)); });
  ASSERT_TRUE(result.success) << result.error_code.value_or("");
  EXPECT_EQ(result.data, (json{{"hwnd", lower.window()}, {"pid", lower.pid()}, {"status", "focused"}}));
  EXPECT_EQ(windows->foreground_window(), lower.window());
  EXPECT_TRUE(testing::eventually([&] { return windows->enum_windows().front() == lower.window(); }));
  bool activated = false;
  for (const auto& e : events) activated |= e["fields"].value("message", "") == "window guard: activated window after retry";
  EXPECT_TRUE(activated);

  // Already in front: success with no activation event.
  events = testing::logged_events([&] { result = invoke(registry, "focus_window", "s2", window_of(lower)); });
  ASSERT_TRUE(result.success);
  for (const auto& e : events) EXPECT_NE(e["fields"].value("event", ""), "window_guard");
}

TEST(FocusWindowX11Test, AClosedWindowIsSearchedForAndReportedWhenGone) {
  XTestWindow survivor({.klass = "FocusSurvivor", .x = 400, .y = 300});
  ASSERT_TRUE(survivor.ready());
  json stale;
  {
    XTestWindow gone({.klass = "FocusGone"});
    ASSERT_TRUE(gone.ready());
    stale = window_of(gone, "velto_x_test_window");
  }
  ToolRegistry registry = build_registry("session", 2);
  // A stale handle with the right executable: the search finds a live window of it.
  stale["window"]["class"] = "FocusSurvivor";
  ToolResult found = invoke(registry, "focus_window", std::nullopt, stale);
  ASSERT_TRUE(found.success) << found.error_code.value_or("");
  EXPECT_EQ(found.data["hwnd"], survivor.window());

  // A stale handle and no executable: nothing to search by.
  stale["window"]["exe"] = "";
  ToolResult missing = invoke(registry, "focus_window", std::nullopt, stale);
  EXPECT_FALSE(missing.success);
  EXPECT_EQ(missing.error_code, "WINDOW_NOT_FOUND");
  EXPECT_EQ(missing.data, json::object());
}

}  // namespace
}  // namespace velto::tools
