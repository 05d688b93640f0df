// Records of other logging facilities: filtered by their log domain like the program's own events,
// written with their origin in "log.*" fields.
#include "logger/foreign_record.h"

#include <gtest/gtest.h>

#include <chrono>

#include "logger/log_setup.h"
#include "support/log_lines.h"
#include "support/temp_dir.h"

namespace velto::logger {
namespace {

using namespace std::chrono;
using nlohmann::json;

// Four records go through log_foreign_record into a log that init_with_dir installs with a fixed
// clock, so the name of the day's file is known beforehand. The inner block has to end before the
// file is parsed: destroying state stops the writer once its queued lines are on disk.
TEST(ForeignRecordTest, PassTheFilterByDomainAndCarryTheirOrigin) {
  velto::testing::TempDir dir;
  {
    auto state = init_with_dir(dir.path(), [] { return sys_days(2025y / March / 4) + 5h; });
    ASSERT_TRUE(state) << state.error();
    // Dropped although it is a warning, while the Info record of "libsoup" below passes: the level
    // needed depends on the domain.
    log_foreign_record({Level::Warn, "Gtk", "gtk_widget_show: assertion failed", std::nullopt, std::nullopt, std::nullopt});
    log_foreign_record({Level::Error, "GLib-GObject", "invalid cast", "glib::gobject", "gtype.c", 4242});
    log_foreign_record({Level::Info, "libsoup", "connected", std::nullopt, std::nullopt, std::nullopt});
    log_foreign_record({Level::Debug, "libsoup", "detail", std::nullopt, std::nullopt, std::nullopt});
  }
  auto lines = velto::testing::parse_lines(dir / "tolvane.log.jsonl.2025-03-04");
  ASSERT_EQ(lines.size(), 3u);  // app_start and the two records that pass
  EXPECT_EQ(lines[1]["level"], "ERROR");
  // The whole object is compared, so an extra key fails as much as a missing one.
  EXPECT_EQ(json(lines[1]["fields"]), (json{{"log.file", "gtype.c"},
                                            {"log.line", 4242},
                                            {"log.module_path", "glib::gobject"},
                                            {"log.target", "GLib-GObject"},
                                            {"message", "invalid cast"}}));
  EXPECT_EQ(lines[2]["level"], "INFO");
  // Parts given as std::nullopt leave no key behind, not even a null.
  EXPECT_EQ(json(lines[2]["fields"]), (json{{"log.target", "libsoup"}, {"message", "connected"}}));
}

}  // namespace
}  // namespace velto::logger
