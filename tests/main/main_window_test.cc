// Where the main window opens on its monitor, and the text scale of the desktop with the zoom that
// cancels it.
#include "main/main_window.h"

#include <gtest/gtest.h>

namespace velto::main {
namespace {

// Checks two calculations against worked values: the corner at which a new window opens, from its
// monitor and its size, and the desktop's text scale with the zoom that undoes it.
TEST(MainWindowPlacementTest, CentredAcrossAndThreeTenthsDown) {
  struct Case {
    framework::Monitor monitor;
    framework::Size size;
    framework::Position expected;
    const char* covers;
  };
  // The free width is halved and three tenths of the free height are taken, then the monitor's
  // origin is added: for the monitor off the origin, y is -200 + (1024 - 107) * 3 / 10 = -200 +
  // 275 = 75.
  const Case cases[] = {
      {{"m", 0, 0, 1920, 1080, 1}, {720, 106}, {600, 292}, "the usual strip"},
      {{"m", 0, 0, 1920, 1080, 1}, {680, 106}, {620, 292}, "the manifest's size"},
      {{"m", 0, 0, 1280, 800, 1}, {2000, 106}, {-360, 208}, "wider than its monitor: overhangs both sides"},
      {{"m", 1920, -200, 1280, 1024, 1}, {720, 107}, {2200, 75}, "a monitor off the origin"},
      {{"m", 0, 0, 1920, 100, 1}, {720, 107}, {600, -2}, "a negative offset divides toward zero"},
  };
  for (const Case& c : cases) {
    auto p = new_window_position(c.monitor, c.size);
    EXPECT_EQ(p.x, c.expected.x) << c.covers;
    EXPECT_EQ(p.y, c.expected.y) << c.covers;
  }
}

TEST(TextScaleTest, PercentFromTheDesktopDpiAndTheZoomThatCancelsIt) {
  EXPECT_EQ(text_scale_percent(std::nullopt), 100u);
  EXPECT_EQ(text_scale_percent(96), 100u);
  EXPECT_EQ(text_scale_percent(144), 150u);
  EXPECT_EQ(text_scale_percent(216), 225u);
  EXPECT_EQ(text_scale_percent(72), 100u) << "below 100 % counts as 100 %";
  EXPECT_EQ(text_scale_percent(96 * 5.5), 100u) << "above 500 % counts as 100 %";
  EXPECT_DOUBLE_EQ(text_scale_zoom(100), 1.0);
  EXPECT_DOUBLE_EQ(text_scale_zoom(150), 100.0 / 150.0);
  EXPECT_DOUBLE_EQ(text_scale_zoom(200), 0.5);
  // 100 / 225 would be about 0.44, which is raised to 0.5.
  EXPECT_DOUBLE_EQ(text_scale_zoom(225), 0.5) << "the floor";
}

}  // namespace
}  // namespace velto::main
