// Where a recorded point lies on the screen now, over a scripted desktop whose windows have moved
// and changed size since the recording.
#include "recording/replay_points.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include <nlohmann/json.hpp>

#include "recording/replay_target.h"
#include "recording/recording_fixtures.h"

namespace velto::recording::replay {
namespace {

using nlohmann::json;

// Halves round away from zero on both sides. A value beyond the int range stops at the nearest
// limit instead of overflowing, and NaN, which has no nearest integer, becomes 0.
TEST(ReplayMappingTest, Rounds) {
  EXPECT_EQ(round_point(10.5), 11);
  EXPECT_EQ(round_point(-10.5), -11);
  EXPECT_EQ(round_point(1e12), 2147483647);
  EXPECT_EQ(round_point(-1e12), -2147483648);
  EXPECT_EQ(round_point(std::nan("")), 0);
}

// A point recorded in a window at its recorded place and size, replayed onto the window as it is now.
TEST(ReplayMappingTest, PointsFollowTheWindowsLivePlaceAndSize) {
  testing::FakeDesktop desktop;
  // Window 5 has moved and doubled: its frame at (300, 400), its client area 1600 x 1200 at (310, 430).
  desktop.add(5, {.pid = 6, .rect = {300, 400, 1920, 1640}, .client = {310, 430, 1910, 1630}});
  // Here the last two numbers are width and height, while the desktop's rectangles end in right
  // and bottom. So (10, 20) recorded at 400 x 300 doubles to (20, 40) and lands on (120, 240).
  const RecordingWindowRect start{100, 200, 800, 600};
  // Each event carries a point in its window and the separate screen point (5, 6), so a result of
  // (5, 6) shows that the mapping gave up on the window.
  const auto at = [](double x, double y, json data) {
    RecordedEvent event;
    event.event_type = "mouse.click";
    event.coords = RecordedCoords{x, y, 5, 6};
    event.data = std::move(data);
    return event;
  };
  const json client = {{"coord_space", "client"}, {"client_width", 800}, {"client_height", 600}};
  const json frame = {{"window_width", 810}, {"window_height", 620}};
  RecordingReplayRequest request;
  request.target_hwnd = 5;
  request.target_pid = 6;
  // Built while the request still names window 5; the later change to 77 must not come before this
  // line, or both selectors would name the missing window.
  const auto live = target_selector(std::nullopt, request);
  request.target_hwnd = 77;  // no such window
  const auto gone = target_selector(std::nullopt, request);
  struct Case {
    const char* what;
    RecordedEvent event;
    std::optional<RecordingWindowRect> start;
    std::optional<WindowGuardSpec> selector;
    std::optional<ScreenPoint> point;
  } cases[] = {
      {"client point scaled 800x600 -> 1600x1200 and put on the live client area", at(100, 50, client), start, live,
       ScreenPoint{310 + 200, 430 + 100}},
      {"client point of a window that is gone: start rectangle, unscaled", at(100, 50, client), start, gone,
       ScreenPoint{200, 250}},
      {"client point without a selector: start rectangle", at(100, 50, client), start, std::nullopt,
       ScreenPoint{200, 250}},
      {"\"Client\" is window-rectangle space: 810x620 -> 1620x1240 on the live frame",
       at(100, 50, {{"coord_space", "Client"}, {"window_width", 810}, {"window_height", 620}}), start, live,
       ScreenPoint{300 + 200, 400 + 100}},
      {"window-rectangle point, live frame, no recorded size: start size", at(100, 50, json::object()), start, live,
       ScreenPoint{300 + 203, 400 + 103}},
      {"window-rectangle point without a selector", at(10, 20, {{"window_width", 400}, {"window_height", 300}}), start,
       std::nullopt, ScreenPoint{120, 240}},
      {"window-rectangle point without any rectangle: the screen point", at(10, 20, frame), std::nullopt, gone,
       ScreenPoint{5, 6}},
      {"window coordinates rounded half away from zero", at(10.25, 0.25, {{"window_width", 400}, {"window_height", 300}}),
       start, std::nullopt, ScreenPoint{121, 201}},
  };
  // The start-size case shows the rounding: 100 * 1620 / 800 is 202.5 and becomes 203, while 50 *
  // 1240 / 600 is 103.3 and becomes 103.
  for (const auto& c : cases) EXPECT_EQ(map_event_point(desktop, c.event, c.start, c.selector), c.point) << c.what;

  // Neither window coordinate, or only one: the screen point, or none.
  auto partial = at(10, 20, frame);
  // A window point needs both halves. With y gone the x is not used alone, although the window is
  // live and a start rectangle is given.
  partial.coords->window_y.reset();
  EXPECT_EQ(map_event_point(desktop, partial, start, live), (ScreenPoint{5, 6}));
  partial.coords->screen_y.reset();
  EXPECT_EQ(map_event_point(desktop, partial, start, live), std::nullopt);
  partial.coords.reset();
  EXPECT_EQ(map_event_point(desktop, partial, start, live), std::nullopt);

  // A point on the desktop itself stays on the screen whatever window is targeted.
  EventWindowInfo desktop_window;
  // The odd spelling checks that the desktop's class name is matched without regard to case.
  desktop_window.class_name = "wORKERw";
  EXPECT_EQ(map_drag_point(desktop, at(100, 50, client), start, live, desktop_window), (ScreenPoint{5, 6}));
  EXPECT_EQ(map_drag_point(desktop, at(100, 50, client), start, live, std::nullopt), (ScreenPoint{510, 530}));
}

TEST(ReplayMappingTest, RecordedAndCurrentSizes) {
  const RecordingWindowRect start{100, 200, 800, 600};
  // A zero, negative, fractional or textual width is no size. The valid height is not kept by
  // itself: without a start rectangle the result is empty.
  for (const json& width : {json(0), json(-4), json(800.5), json("800")}) {
    RecordedEvent event;
    event.data = {{"client_width", width}, {"client_height", 600}};
    EXPECT_EQ(recorded_size(event, start, true), (WindowSize{800, 600})) << width;
    EXPECT_EQ(recorded_size(event, std::nullopt, true), std::nullopt) << width;
  }
  RecordedEvent event;
  event.data = {{"client_width", 640}, {"client_height", 480}, {"window_width", 650}, {"window_height", 500}};
  // The last argument picks the pair of fields: true reads the client size, false the window size.
  EXPECT_EQ(recorded_size(event, std::nullopt, true), (WindowSize{640, 480}));
  EXPECT_EQ(recorded_size(event, std::nullopt, false), (WindowSize{650, 500}));

  testing::FakeDesktop desktop;
  // The live client area spans 995 - 5 = 990 by 695 - 25 = 670, which wins over the start
  // rectangle as long as the window exists.
  desktop.add(5, {.pid = 6, .rect = {0, 0, 1000, 700}, .client = {5, 25, 995, 695}});
  RecordingReplayRequest request;
  request.target_hwnd = 5;
  request.target_pid = 6;
  EXPECT_EQ(client_size(desktop, target_selector(std::nullopt, request), start), (WindowSize{990, 670}));
  desktop.remove(5);
  EXPECT_EQ(client_size(desktop, target_selector(std::nullopt, request), start), (WindowSize{800, 600}));
  // With neither a window nor a start rectangle there is no size to give, and none is made up.
  EXPECT_EQ(client_size(desktop, std::nullopt, std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace velto::recording::replay
