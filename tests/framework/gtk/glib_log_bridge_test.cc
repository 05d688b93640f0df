/*
 * Sends messages through GLib's own logging and reads the JSON log file back to see which were
 * kept, at what level and under which domain. The bridge is installed first, the logger then lives
 * in an inner scope, and the file is parsed after that scope has ended.
 */
#include "framework/gtk/glib_log_bridge.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <chrono>

#include "logger/log_setup.h"
#include "support/log_lines.h"
#include "support/temp_dir.h"

namespace velto::framework::gtk {
namespace {

using namespace std::chrono;
using nlohmann::json;

TEST(GlibLogBridgeTest, GLibMessagesBecomeLogLinesThroughTheFilterByDomain) {
  velto::testing::TempDir dir;
  install_glib_log_bridge();
  {
    // The fixed clock gives 2025-03-04 05:00, the date in the file name read below.
    auto state = logger::init_with_dir(dir.path(), [] { return sys_days(2025y / March / 4) + 5h; });
    ASSERT_TRUE(state) << state.error();
    g_log("velto-test", G_LOG_LEVEL_WARNING, "a warning with %d", 42);
    g_log("velto-test", G_LOG_LEVEL_DEBUG, "a debug line the filter drops");
    g_log("Gtk", G_LOG_LEVEL_WARNING, "GTK warnings are below its domain's threshold");
    // Same domain as the dropped warning but more severe: it passes and comes out as ERROR.
    g_log("Gtk", G_LOG_LEVEL_CRITICAL, "gtk_widget_show: assertion 'GTK_IS_WIDGET (widget)' failed");
  }
  auto lines = velto::testing::parse_lines(dir / "tolvane.log.jsonl.2025-03-04");
  ASSERT_EQ(lines.size(), 3u);  // app_start and the two records that pass
  EXPECT_EQ(lines[1]["level"], "WARN");
  EXPECT_EQ(json(lines[1]["fields"]["log.target"]), "velto-test");
  EXPECT_EQ(json(lines[1]["fields"]["message"]), "a warning with 42");
  EXPECT_EQ(lines[2]["level"], "ERROR");
  EXPECT_EQ(json(lines[2]["fields"]["log.target"]), "Gtk");
}

}  // namespace
}  // namespace velto::framework::gtk
