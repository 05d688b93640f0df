// Monitor records: the device hash and name, logical rounding, the DPI fallbacks, indices with an
// unreadable monitor, lookups by device and point, and the JSON form of `list_screens`. The monitors
// are scripted where the fallbacks need a failing system call.
#include "screen/monitor_records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

namespace velto::screen {
namespace {

// Checks how monitor records are built from what the platform reports. The hash, name and rounding
// tests call plain functions with fixed values. The others hand a scripted platform to the record
// functions, change one of its answers and read the resulting record, so failing DPI queries and
// unreadable monitors need no real display. A record's index comes from the monitor's place in the
// enumeration, counted from one.
TEST(MonitorRecordsTest, DeviceHashIsFnv1a32OfTheWholeName) {
  EXPECT_EQ(fnv1a32("\\\\.\\DISPLAY1"), 3229624234u);
  EXPECT_EQ(fnv1a32("abc"), 440920331u);
  // With no bytes to mix in, the result is the FNV-1a 32-bit starting value.
  EXPECT_EQ(fnv1a32(""), 2166136261u);
}

TEST(MonitorRecordsTest, NameDropsEveryLeadingDevicePrefix) {
  EXPECT_EQ(monitor_name("\\\\.\\DISPLAY1"), "DISPLAY1");
  EXPECT_EQ(monitor_name("\\\\.\\\\\\.\\DISPLAY2"), "DISPLAY2");
  EXPECT_EQ(monitor_name("DP-1"), "DP-1");
  EXPECT_EQ(monitor_name("a\\\\.\\b"), "a\\\\.\\b");
}

TEST(MonitorRecordsTest, LogicalBoundsDivideAndRoundHalvesAwayFromZero) {
  struct Case {
    MonitorBounds physical;
    float scale;
    MonitorBounds logical;
    const char* why;
  } cases[] = {
      {{0, 0, 2560, 1440}, 1.5f, {0, 0, 1707, 960}, "144 DPI"},
      {{0, 0, 1366, 768}, 1.5f, {0, 0, 911, 512}, "a width that rounds up"},
      {{-5, 5, 3, 1}, 2.0f, {-3, 3, 2, 1}, "halves go away from zero on both sides"},
      {{100, 200, 300, 400}, 1.0f, {100, 200, 300, 400}, "scale one keeps the values"},
      {{1, 2, 3, 4}, 0.0f, {100, 200, 300, 400}, "a zero scale divides by 0.01"},
      {{1, 2, 3, 4}, std::nanf(""), {100, 200, 300, 400}, "NaN divides by 0.01"},
      {{std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::min(), 0, 0},
       0.5f,
       {std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::min(), 0, 0},
       "results beyond 32 bits saturate"},
  };
  // Bounds are x, y, width, height, each divided and rounded by itself: at scale 2, -5 becomes
  // -2.5 and then -3, while 5 becomes 2.5 and then 3.
  for (const auto& c : cases) EXPECT_EQ(logical_bounds(c.physical, c.scale), c.logical) << c.why;
}

// Monitors whose information and DPI answers are scripted per handle.
class ScriptedMonitors : public platform::Monitors {
 public:
  std::vector<platform::MonitorInfo> listed;
  // Looking up a handle that is not in the map inserts false, so monitors are readable unless a
  // test marks them.
  std::map<platform::Hmonitor, bool> unreadable;
  // An empty value stands for a failed query. The same answer serves every handle, and 96 gives
  // scale 1.
  std::optional<std::uint32_t> monitor_dpi = 96;
  std::uint32_t system_dpi = 96;
  // Returned whatever point is asked for. The default 0 matches no handle in three_monitors().
  platform::Hmonitor at_point = 0;

  // Unreadable monitors are still listed here; only monitor_info() fails for them.
  std::vector<platform::MonitorInfo> enum_display_monitors() override { return listed; }
  std::optional<platform::MonitorInfo> monitor_info(platform::Hmonitor monitor) override {
    if (unreadable[monitor]) return std::nullopt;
    for (const auto& info : listed) {
      if (info.handle == monitor) return info;
    }
    return std::nullopt;
  }
  std::optional<platform::Hmonitor> monitor_from_point(platform::Point) override { return at_point; }
  std::optional<std::uint32_t> dpi_for_monitor(platform::Hmonitor) override { return monitor_dpi; }
  std::uint32_t dpi_for_system() override { return system_dpi; }
};

ScriptedMonitors three_monitors() {
  ScriptedMonitors m;
  // These rectangles hold left, top, right and bottom edges, not sizes: DP-2 runs from 1920 to
  // 3840 and is 1920 wide.
  m.listed = {{11, "DP-1", {0, 0, 1920, 1080}, {}, true},
              {12, "DP-2", {1920, 0, 3840, 1080}, {}, false},
              {13, "HDMI-1", {-1280, 0, 0, 1024}, {}, false}};
  return m;
}

TEST(MonitorRecordsTest, ScaleFallsBackFromMonitorToSystemDpiToOne) {
  auto m = three_monitors();
  m.monitor_dpi = 144;
  EXPECT_EQ(monitor_info(m, 11, 1, true)->scale_factor, 1.5f);
  m.monitor_dpi = std::nullopt;
  m.system_dpi = 120;
  EXPECT_EQ(monitor_info(m, 11, 1, true)->scale_factor, 1.25f);
  // A monitor DPI of zero counts as no answer, so the system's 120 / 96 = 1.25 is still used.
  m.monitor_dpi = 0;
  EXPECT_EQ(monitor_info(m, 11, 1, true)->scale_factor, 1.25f);
  m.system_dpi = 0;
  auto info = monitor_info(m, 11, 1, true);
  EXPECT_EQ(info->scale_factor, 1.0f);
  EXPECT_EQ(info->bounds_logical, info->bounds_physical);
}

// Indices are counted over the whole enumeration before unreadable monitors drop out, so losing
// handle 12 leaves 1 and 3 rather than 1 and 2.
TEST(MonitorRecordsTest, AnUnreadableMonitorIsLeftOutButKeepsItsIndex) {
  auto m = three_monitors();
  m.unreadable[12] = true;
  auto list = list_monitors(m);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].device, "DP-1");
  EXPECT_EQ(list[0].index, 1u);
  EXPECT_EQ(list[1].device, "HDMI-1");
  EXPECT_EQ(list[1].index, 3u);
}

TEST(MonitorRecordsTest, MonitorAtPointTakesItsIndexFromTheEnumeration) {
  auto m = three_monitors();
  m.at_point = 13;
  auto info = monitor_at_point(m, {-5000, 10});
  ASSERT_TRUE(info);
  EXPECT_EQ(info->device, "HDMI-1");
  EXPECT_EQ(info->index, 3u);
  // The width comes from the edges: 0 - (-1280) = 1280.
  EXPECT_EQ(info->bounds_physical, (MonitorBounds{-1280, 0, 1280, 1024}));
}

TEST(MonitorRecordsTest, LookupByDeviceIsExact) {
  auto m = three_monitors();
  EXPECT_EQ(monitor_by_device(m, "DP-2")->index, 2u);
  EXPECT_FALSE(monitor_by_device(m, "dp-2"));
  // The lookup compares the device name as reported and does not strip a prefix from the argument.
  EXPECT_FALSE(monitor_by_device(m, "\\\\.\\DP-2"));
}

TEST(MonitorRecordsTest, JsonFormKeepsTheFieldOrderAndShortFloats) {
  auto m = three_monitors();
  m.monitor_dpi = 144;
  auto info = monitor_info(m, 11, 1, false);
  ASSERT_TRUE(info);
  EXPECT_EQ(json_record::to_text(*info),
            R"({"id":)" + std::to_string(fnv1a32("DP-1")) +
                R"(,"name":"DP-1","device":"DP-1","index":1,"scaleFactor":1.5,"isPrimary":true,"dpiAware":false,)"
                R"("boundsPhysical":{"x":0,"y":0,"width":1920,"height":1080},)"
                R"("boundsLogical":{"x":0,"y":0,"width":1280,"height":720}})");
  m.monitor_dpi = 96;
  // A whole scale must keep its decimal part, as 1.0 and not 1; the comma in the pattern rules out
  // longer fractions.
  EXPECT_NE(json_record::to_text(*monitor_info(m, 11, 1, false)).find(R"("scaleFactor":1.0,)"), std::string::npos);
}

}  // namespace
}  // namespace velto::screen
