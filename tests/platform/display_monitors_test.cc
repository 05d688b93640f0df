// The monitors family: XRandR monitors with their work area and primary flag, the monitor at a
// point (nearest when outside), and the desktop DPI from Xft.dpi. Layouts are configured on a
// private server so that the shared one keeps its single monitor.
#include "platform/display_monitors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/bare_x_server.h"
#include "support/monitor_layout.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace velto::platform {
namespace {

using velto::testing::MonitorLayout;

TEST(DisplayMonitorsTest, TheTestScreenIsOnePrimaryMonitor) {
  auto monitors = default_monitors()->enum_display_monitors();
  ASSERT_EQ(monitors.size(), 1u);
  EXPECT_EQ(monitors[0].monitor, (Rect{0, 0, 1920, 1080}));
  EXPECT_TRUE(monitors[0].primary);  // Xvfb flags none; the one at the origin is primary
  EXPECT_FALSE(monitors[0].device.empty());
  // Openbox publishes a work area; with no panel it is the whole screen.
  EXPECT_EQ(monitors[0].work, (Rect{0, 0, 1920, 1080}));
  EXPECT_TRUE(set_process_dpi_awareness_per_monitor());
}

TEST(DisplayMonitorsTest, ListsConfiguredMonitorsAndFindsTheOneAtAPoint) {
  testing::BareXServer server(1280, 800);
  ASSERT_FALSE(server.display().empty());
  MonitorLayout layout(server.display());
  ASSERT_TRUE(layout.ok());
  layout.add("LEFT", 0, 0, 640, 800, true);
  layout.add("RIGHT", 640, 0, 640, 800, false);
  auto api = monitors_on_display(server.display());
  auto monitors = api->enum_display_monitors();
  ASSERT_EQ(monitors.size(), 2u);
  const MonitorInfo* left = nullptr;
  const MonitorInfo* right = nullptr;
  for (const auto& m : monitors) {
    if (m.device == "LEFT") left = &m;
    if (m.device == "RIGHT") right = &m;
  }
  ASSERT_TRUE(left && right);
  EXPECT_EQ(left->monitor, (Rect{0, 0, 640, 800}));
  EXPECT_EQ(right->monitor, (Rect{640, 0, 1280, 800}));
  EXPECT_EQ(right->work, right->monitor);  // no window manager, no work area
  EXPECT_EQ(std::ranges::count_if(monitors, &MonitorInfo::primary), 1);
  struct Case {
    const char* what;
    Point point;
    const MonitorInfo* expected;
  } cases[] = {
      {"inside the left monitor", {10, 10}, left},
      {"first column of the right monitor", {640, 799}, right},
      {"left of every monitor: nearest is the left", {-500, 300}, left},
      {"below the right monitor: nearest is the right", {1000, 5000}, right},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(api->monitor_from_point(c.point), c.expected->handle) << c.what;
  }
  auto info = api->monitor_info(right->handle);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->device, "RIGHT");
  EXPECT_EQ(api->monitor_info(12345), std::nullopt);
}

TEST(DisplayMonitorsTest, DpiFollowsTheXftDpiResource) {
  testing::BareXServer server;
  ASSERT_FALSE(server.display().empty());
  auto api = monitors_on_display(server.display());
  EXPECT_EQ(api->dpi_for_system(), 96u);  // not set on a bare server
  Display* display = XOpenDisplay(server.display().c_str());
  ASSERT_NE(display, nullptr);
  auto set_resources = [&](const std::string& text) {
    XChangeProperty(display, DefaultRootWindow(display), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    XSync(display, False);
  };
  set_resources("Xcursor.size:\t24\nXft.dpi:\t144\n");
  EXPECT_EQ(api->dpi_for_system(), 144u);
  auto monitor = api->monitor_from_point({0, 0});
  ASSERT_TRUE(monitor);
  EXPECT_EQ(api->dpi_for_monitor(*monitor), 144u);
  set_resources("Xft.dpi: 120.4\n");
  EXPECT_EQ(api->dpi_for_system(), 120u);
  set_resources("Xft.dpi: lots\n");
  EXPECT_EQ(api->dpi_for_system(), 96u);
  XCloseDisplay(display);
}

}  // namespace
}  // namespace velto::platform
