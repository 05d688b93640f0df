// Where a stored target is clicked: the conversion of a logically picked point to physical pixels,
// the kinds and selectors of targets, and their diagnostic texts.
#include "click_controller/click_target.h"
#include "window_guard/selector_debug_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velto::click_controller {
namespace {

// The origin and the scale are what the tests vary; the size stays 1920 by 1080 and does not limit
// a result. With the origin at -1920 and scale 1, the logical x of -200 becomes -2120, beyond the
// monitor's own left edge.
screen::MonitorInfo monitor(std::string device, std::int32_t x, std::int32_t y, float scale) {
  screen::MonitorInfo info;
  info.device = std::move(device);
  info.scale_factor = scale;
  info.bounds_physical = {x, y, 1920, 1080};
  return info;
}

// The stored scale of 2.0 differs from the monitor's 1.5 on purpose: a conversion that used it
// would give (2120, 100) for the point (100, 50) on "DP-2" instead of (2070, 75).
config::TargetMeta meta(std::optional<std::string> device, std::optional<config::CoordSpace> space) {
  config::TargetMeta m;
  m.device = std::move(device);
  m.coord_space = space;
  m.scale_factor = 2.0f;  // the stored scale never takes part
  return m;
}

TEST(ClickTargetTest, ConvertsALogicalPointWithTheMonitorsCurrentScale) {
  const auto right = monitor("DP-2", 1920, 0, 1.5f);
  // Stands in for the screen query and knows one monitor. For another device name it returns
  // nothing, which is how the "HDMI-9" case reaches the path that leaves the point alone.
  const MonitorLookup lookup = [&](std::string_view device) -> std::optional<screen::MonitorInfo> {
    if (device == "DP-2") return right;
    return std::nullopt;
  };
  // One point without a window selector serves all cases, so a difference in the result can come
  // only from the monitor facts.
  const config::ScreenPoint point{100, 50, std::nullopt};
  using config::CoordSpace;
  struct Case {
    std::optional<config::TargetMeta> meta;
    platform::Point expected;
    const char* covers;
  } cases[] = {
      {meta("DP-2", CoordSpace::logical), {2070, 75}, "logical on a 1.5 monitor right of the primary"},
      {meta("DP-2", CoordSpace::physical), {100, 50}, "physical: unchanged"},
      {meta("HDMI-9", CoordSpace::logical), {100, 50}, "a device no monitor has: unchanged"},
      {meta(std::nullopt, CoordSpace::logical), {100, 50}, "no device: unchanged"},
      {meta("DP-2", std::nullopt), {100, 50}, "no coordinate space: unchanged"},
      {std::nullopt, {100, 50}, "no monitor facts: unchanged"},
  };
  // Only the first case has a known device together with logical coordinates: 1920 + 100 * 1.5 =
  // 2070 and 0 + 50 * 1.5 = 75. If either part is absent, the device is unknown or the space is
  // physical, the point has to come back as (100, 50).
  for (const auto& c : cases) EXPECT_EQ(screen_point_physical(point, c.meta, lookup), c.expected) << c.covers;
}

// The product is rounded first and the monitor's origin added afterwards. With scale 0 taken as
// 0.01, x is 100 * 0.01 = 1, plus 10 gives 11, and y is 50 * 0.01 = 0.5, rounded to 1, plus 20
// gives 21.
TEST(ClickTargetTest, ScaleFloorRoundingAndSaturation) {
  // The two limits check saturation at both places where 32 bits can be exceeded: in the
  // multiplication (times 4.0) and in the later addition of the origin (plus 1000).
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  struct Case {
    std::int32_t x, y;
    screen::MonitorInfo monitor;
    platform::Point expected;
    const char* covers;
  } cases[] = {
      {100, 50, monitor("m", 10, 20, 0.0f), {11, 21}, "a scale of 0 counts as 0.01"},
      {100, 50, monitor("m", 0, 0, std::nanf("")), {1, 1}, "a scale that is not a number counts as 0.01"},
      {3, -3, monitor("m", 0, 0, 1.5f), {5, -5}, "halves round away from zero (4.5, -4.5)"},
      {-200, 300, monitor("m", -1920, 0, 1.0f), {-2120, 300}, "a monitor left of the primary"},
      {kMax, kMin, monitor("m", 0, 0, 4.0f), {kMax, kMin}, "products beyond 32 bits saturate"},
      {kMax, 0, monitor("m", 1000, 0, 1.0f), {kMax, 0}, "the origin added to a saturated product saturates too"},
  };
  for (const auto& c : cases) EXPECT_EQ(logical_to_physical(c.x, c.y, c.monitor), c.expected) << c.covers;
}

// A screen point may go without a selector, while a window-relative target carries one. An empty
// target and a bare screen point therefore both answer that there is no window, and the other two
// return their selector unchanged.
TEST(ClickTargetTest, KindsAndTheWindowEachTargetGuards) {
  window_guard::WindowGuardSpec selector;
  selector.exe = "app.exe";
  const config::TargetSpec none;
  const config::TargetSpec bare{config::ScreenPoint{1, 2, std::nullopt}};
  const config::TargetSpec guarded{config::ScreenPoint{1, 2, selector}};
  const config::TargetSpec relative{config::WindowRelative{3, 4, selector}};
  EXPECT_EQ(target_kind_text(target_kind(none)), "none");
  EXPECT_EQ(target_kind_text(target_kind(bare)), "screen_point");
  EXPECT_EQ(target_kind_text(target_kind(relative)), "window_relative");
  EXPECT_EQ(target_window(none), std::nullopt);
  EXPECT_EQ(target_window(bare), std::nullopt);
  EXPECT_EQ(target_window(guarded), selector);
  EXPECT_EQ(target_window(relative), selector);
}

TEST(ClickTargetTest, DiagnosticTexts) {
  window_guard::WindowGuardSpec selector;
  selector.pid = 42;
  selector.exe = "C:\\Apps\\\"x\".exe";
  selector.title = "a\tb";
  selector.cache_hwnd = 7;
  // Strings are quoted and escaped in the text, so the tab in the title appears as a backslash and
  // a "t". Optional fields show as Some(...) or None, whereas exe is printed without such a
  // wrapper.
  const std::string selector_text =
      R"(WindowGuardSpec { hwnd: None, pid: Some(42), exe: "C:\\Apps\\\"x\".exe", class: None, title: Some("a\tb"), cache_hwnd: Some(7), cache_pid: None })";
  EXPECT_EQ(window_guard::debug_text(selector), selector_text);
  EXPECT_EQ(debug_text(config::TargetSpec{}), "None");
  EXPECT_EQ(debug_text(config::TargetSpec{config::ScreenPoint{640, -20, std::nullopt}}),
            "ScreenPoint { x: 640, y: -20, window: None }");
  // The same selector is wrapped in Some(...) here, because a screen point's window is optional,
  // but stands bare in the window-relative text below.
  EXPECT_EQ(debug_text(config::TargetSpec{config::ScreenPoint{1, 2, selector}}),
            "ScreenPoint { x: 1, y: 2, window: Some(" + selector_text + ") }");
  EXPECT_EQ(debug_text(config::TargetSpec{config::WindowRelative{12, 30, selector}}),
            "WindowRelative { rel_x: 12, rel_y: 30, window: " + selector_text + " }");
}

}  // namespace
}  // namespace velto::click_controller
