// Monitor records from a real XRandR layout on a private server: device names are the monitors'
// names, the scale comes from Xft.dpi, points off every monitor give the nearest with its index,
// and `list_screens` answers the records of the shared test screen.
#include "screen/monitor_records.h"

#include <gtest/gtest.h>

#include "screen/dpi_awareness.h"
#include "support/bare_x_server.h"
#include "support/monitor_layout.h"

namespace velto::screen {
namespace {

using velto::testing::MonitorLayout;

// Checks the monitor functions against live X displays. The first test starts a private server,
// lays out two monitors side by side and sets the DPI before it opens the monitor interface. It
// then reaches the same records by full list, by point and by device name, and compares them. The
// second test parses the JSON text of the shared screen and checks both its values and its key
// order.
TEST(MonitorLayoutTest, RecordsOfTwoMonitorsAtOneAndAHalfScale) {
  testing::BareXServer server(1280, 800);
  ASSERT_FALSE(server.display().empty());
  MonitorLayout layout(server.display());
  ASSERT_TRUE(layout.ok());
  layout.add("LEFT", 0, 0, 640, 800, true);
  layout.add("RIGHT", 640, 0, 640, 800, false);
  layout.set_dpi("144");
  declare_process_dpi_awareness();
  auto api = platform::monitors_on_display(server.display());

  auto list = list_monitors(*api);
  ASSERT_EQ(list.size(), 2u);
  // The enumeration order is not assumed, so the record is picked by device name. If neither entry
  // were RIGHT, this would take the second and the name check below would fail.
  const MonitorInfo* right = list[0].device == "RIGHT" ? &list[0] : &list[1];
  EXPECT_EQ(right->name, "RIGHT");
  EXPECT_EQ(right->id, fnv1a32("RIGHT"));
  EXPECT_EQ(right->scale_factor, 1.5f);
  EXPECT_TRUE(right->dpi_aware);
  EXPECT_EQ(right->bounds_physical, (MonitorBounds{640, 0, 640, 800}));
  // 144 DPI over 96 gives 1.5, so 640 / 1.5 = 426.67 rounds to 427 and 800 / 1.5 = 533.33 rounds
  // to 533.
  EXPECT_EQ(right->bounds_logical, (MonitorBounds{427, 0, 427, 533}));
  EXPECT_EQ(list[0].index, 1u);
  EXPECT_EQ(list[1].index, 2u);

  // The layout ends at x = 1280, so this point lies on no monitor and RIGHT has the closest edge.
  auto far_right = monitor_at_point(*api, {5000, 10});
  ASSERT_TRUE(far_right);
  EXPECT_EQ(far_right->device, "RIGHT");
  EXPECT_EQ(far_right->index, right->index);
  auto inside_left = monitor_at_point(*api, {10, 10});
  ASSERT_TRUE(inside_left);
  EXPECT_EQ(inside_left->device, "LEFT");
  EXPECT_NE(inside_left->index, 0u);

  EXPECT_EQ(monitor_by_device(*api, "LEFT")->bounds_physical, (MonitorBounds{0, 0, 640, 800}));
  EXPECT_FALSE(monitor_by_device(*api, "left"));
}

TEST(MonitorLayoutTest, ListScreensAnswersTheTestScreen) {
  auto answer = nlohmann::ordered_json::parse(list_screens());
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_EQ(answer[0]["index"], 1);
  EXPECT_EQ(answer[0]["isPrimary"], true);
  EXPECT_EQ(answer[0]["boundsPhysical"], nlohmann::ordered_json::parse(R"({"x":0,"y":0,"width":1920,"height":1080})"));
  // ordered_json keeps keys in the order of the text, so this loop sees the order that was
  // written.
  std::vector<std::string> keys;
  for (const auto& [key, value] : answer[0].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "device", "index", "scaleFactor", "isPrimary", "dpiAware",
                                            "boundsPhysical", "boundsLogical"}));
}

}  // namespace
}  // namespace velto::screen
