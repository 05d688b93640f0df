// Installing the log: where the folder is resolved, what fails, and the once-only process-wide
// installation.
#include "logger/log_setup.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>

#include "logger/log_events.h"
#include "support/log_lines.h"
#include "support/temp_dir.h"

namespace velto::logger {
namespace {

namespace fs = std::filesystem;
using velto::testing::entry_names;
using velto::testing::parse_lines;
using velto::testing::TempDir;

// Exercises three ways to install the log: init_in_dir for a folder that cannot be made, init for
// the whole process, and init_with_dir for the calling thread. The returned state keeps the log
// running, so tests replace it with an error before reading the files.
TEST(LogSetupTest, ReportsAFolderThatCannotBeCreated) {
  TempDir dir;
  // A regular file as parent makes creation fail even for root, which a permission-based obstacle
  // would not.
  std::ofstream(dir / "blocker") << "a file where a folder should be\n";
  auto layer = init_in_dir(dir / "blocker" / "logs");
  ASSERT_FALSE(layer);
  EXPECT_EQ(layer.error(), "failed to create log directory " + (dir / "blocker" / "logs").string() + ": Not a directory");
}

TEST(LogSetupTest, TakesTheManifestVersionUnlessItIsBlank) {
  EXPECT_EQ(app_version("2.3.4"), "2.3.4");
  EXPECT_EQ(app_version(""), built_in_version());
  // Whitespace alone counts as blank, so the built-in version is used.
  EXPECT_EQ(app_version(" \t\n"), built_in_version());
  EXPECT_FALSE(built_in_version().empty());
}

// One test, because the process-wide installation can happen once per process.
TEST(LogSetupTest, InstallsForTheWholeProcessOnceFallingBackToTheDataFolder) {
  TempDir dir;
  // With both folders unresolved, the error carries the data folder's reason, the last one tried.
  // This failure does not use up the single installation, as the next call shows.
  auto unresolved = init(AppHandle{std::unexpected("no log folder"), std::unexpected("no data folder"), "1.0.0"});
  ASSERT_FALSE(unresolved);
  EXPECT_EQ(unresolved.error(), "failed to resolve log path: no data folder");

  auto state = init(AppHandle{std::unexpected("no log folder"), dir / "data", "2.3.4"});
  ASSERT_TRUE(state) << state.error();
  // The fallback appends "logs" to the data folder.
  EXPECT_EQ(state->log_dir, dir / "data" / "logs");
  EXPECT_EQ(state->file_name, "tolvane.log.jsonl");
  // Any thread logs into the process-wide log.
  std::thread([] { log_panic_triggered(9); }).join();

  // Both folders are usable here, so the refusal can come only from the earlier installation.
  auto again = init(AppHandle{dir / "other", dir / "data", "2.3.4"});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(),
            "failed to install the process-wide log facility: a process-wide log facility is already installed");

  state = std::unexpected("dropped");  // stops the writer after writing every queued line
  const auto files = entry_names(dir / "data" / "logs");
  ASSERT_EQ(files.size(), 1u);
  auto lines = parse_lines(dir / "data" / "logs" / files[0]);
  // Just two lines: the refused init added no second app_start.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["fields"]["event"], "app_start");
  EXPECT_EQ(lines[0]["fields"]["app_version"], "2.3.4");
  EXPECT_EQ(lines[0]["fields"]["log_dir"], (dir / "data" / "logs").string());
  EXPECT_EQ(lines[1]["fields"]["event"], "panic_triggered");
}

TEST(LogSetupTest, AThreadScopedLogSeesOnlyItsOwnThread) {
  TempDir dir;
  auto state = init_with_dir(dir.path());
  ASSERT_TRUE(state) << state.error();
  std::thread([] { log_panic_triggered(1); }).join();  // no log on that thread: dropped
  log_panic_triggered(2);
  // Replacing the state destroys it, which finishes the file before it is listed.
  state = std::unexpected("dropped");
  const auto files = entry_names(dir.path());
  ASSERT_EQ(files.size(), 1u);
  auto lines = parse_lines(dir / files[0]);
  // These are app_start and run 2; run 1 left no trace.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1]["fields"]["run_id"], 2);
}

}  // namespace
}  // namespace velto::logger
