// Pruning at start: the five newest of the log's own files stay; nothing else in the folder is
// touched, whatever its name looks like.
#include "logger/log_setup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "support/log_lines.h"
#include "support/temp_dir.h"

namespace velto::logger {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using velto::testing::entry_names;
using velto::testing::TempDir;

// Seeds temporary folders with files of chosen ages and checks pruning at three levels: which
// entries count as log files, which of two paths sorts first, and what a whole start through
// init_with_dir leaves behind. Age is set through the file's modification time, never by waiting.
// The start tests pass a clock that returns one fixed instant, so the name of the day's file is
// known in advance.
void write_file(const fs::path& path, const fs::file_time_type& modified) {
  // The temporary stream is closed at the end of this statement; a write or close after the next
  // line could move the time again.
  std::ofstream(path) << "old line\n";
  fs::last_write_time(path, modified);
}

TEST(PruneTest, AcceptsOnlyRegularFilesNamedAsTheLogsFiles) {
  TempDir dir;
  struct Case {
    const char* name;
    bool pruned;
  };
  // Dates are checked against the calendar, not just by shape: 2024 is a leap year, so its 29
  // February passes.
  const std::vector<Case> files = {
      {"tolvane.log.jsonl", true},
      {"tolvane.log.jsonl.2025-03-04", true},
      {"tolvane.log.jsonl.2024-02-29", true},
      {"tolvane.log.jsonl.2025-02-29", false},  // no such day
      {"tolvane.log.jsonl.2025-13-01", false},
      {"tolvane.log.jsonl.2025-3-4", false},
      {"tolvane.log.jsonl.old", false},
      {"tolvane.log.jsonl.2025-03-04.bak", false},
      {"tolvane.log.jsonl2025-03-04", false},
      {"xtolvane.log.jsonl.2025-03-04", false},
      {"Tolvane.log.jsonl.2025-03-04", false},
      {"notes.txt", false},
  };
  for (const Case& c : files) {
    std::ofstream(dir / c.name) << "x\n";
    EXPECT_EQ(is_log_file(fs::directory_entry(dir / c.name)), c.pruned) << c.name;
  }
  // The name would pass for a file, so only the entry's type can cause the refusal.
  fs::create_directory(dir / "tolvane.log.jsonl.2025-03-05");
  EXPECT_FALSE(is_log_file(fs::directory_entry(dir / "tolvane.log.jsonl.2025-03-05"))) << "a folder";
  // The link points at an existing regular file, so a check that followed links would wrongly
  // accept it.
  fs::create_symlink(dir / "notes.txt", dir / "tolvane.log.jsonl.2025-03-06");
  EXPECT_FALSE(is_log_file(fs::directory_entry(dir / "tolvane.log.jsonl.2025-03-06"))) << "a link";
}

TEST(PruneTest, KeepsTheFiveNewestLogFilesAndTouchesNothingElse) {
  TempDir dir;
  // Thirty days back keeps even the newest seeded file, at base plus 7 days, well in the past.
  const fs::file_time_type base = fs::file_time_type::clock::now() - days(30);
  // Seven files of the log; the undated one is the newest.
  for (int day = 1; day <= 6; ++day) {
    write_file(dir / ("tolvane.log.jsonl.2020-01-0" + std::to_string(day)), base + days(day));
  }
  write_file(dir / "tolvane.log.jsonl", base + days(7));
  // Other entries, all older than every file of the log.
  for (const char* other : {"notes.txt", "xtolvane.log.jsonl.2019-01-01", "tolvane.log.jsonl.old",
                            "tolvane.log.jsonl.2019-01-01.gz", "Tolvane.log.jsonl.2019-01-01"}) {
    write_file(dir / other, base - days(100));
  }
  // The folder's time is set last, because creating "inside" changes it.
  fs::create_directory(dir / "tolvane.log.jsonl.2019-01-02");
  write_file(dir / "tolvane.log.jsonl.2019-01-02" / "inside", base - days(100));
  fs::last_write_time(dir / "tolvane.log.jsonl.2019-01-02", base - days(100));

  const TimePoint today = sys_days(2030y / January / 1) + 12h;
  {
    // The state lives only in this block, so it is gone before the folder is listed.
    auto state = init_with_dir(dir.path(), [today] { return today; });
    ASSERT_TRUE(state) << state.error();
  }
  // Six log files remain: five of the seven seeded ones, plus 2030-01-01, which this start adds.
  // Of the seeded files, 2020-01-01 and 2020-01-02 are the oldest and go.
  EXPECT_EQ(entry_names(dir.path()), (std::vector<std::string>{
                                         "Tolvane.log.jsonl.2019-01-01",
                                         "notes.txt",
                                         "tolvane.log.jsonl",
                                         "tolvane.log.jsonl.2019-01-01.gz",
                                         "tolvane.log.jsonl.2019-01-02",
                                         "tolvane.log.jsonl.2020-01-03",
                                         "tolvane.log.jsonl.2020-01-04",
                                         "tolvane.log.jsonl.2020-01-05",
                                         "tolvane.log.jsonl.2020-01-06",
                                         "tolvane.log.jsonl.2030-01-01",
                                         "tolvane.log.jsonl.old",
                                         "xtolvane.log.jsonl.2019-01-01",
                                     }));
  EXPECT_TRUE(fs::exists(dir / "tolvane.log.jsonl.2019-01-02" / "inside"));
}

TEST(PruneTest, TodaysFileIsAppendedToAndCountsAmongTheFive) {
  TempDir dir;
  const fs::file_time_type base = fs::file_time_type::clock::now() - days(30);
  // Day 6 is today's file and also the newest by time, so only day 1 falls outside the five.
  for (int day = 1; day <= 6; ++day) {
    write_file(dir / ("tolvane.log.jsonl.2030-01-0" + std::to_string(day)), base + days(day));
  }
  const TimePoint today = sys_days(2030y / January / 6) + 12h;
  {
    auto state = init_with_dir(dir.path(), [today] { return today; });
    ASSERT_TRUE(state) << state.error();
  }
  EXPECT_EQ(entry_names(dir.path()), (std::vector<std::string>{
                                         "tolvane.log.jsonl.2030-01-02",
                                         "tolvane.log.jsonl.2030-01-03",
                                         "tolvane.log.jsonl.2030-01-04",
                                         "tolvane.log.jsonl.2030-01-05",
                                         "tolvane.log.jsonl.2030-01-06",
                                     }));
  auto lines = velto::testing::read_lines(dir / "tolvane.log.jsonl.2030-01-06");
  // The seeded line plus exactly one more; a start that truncated the file would lose "old line".
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "old line");
}

TEST(PruneTest, OrdersNewerFirstAndFilesWithoutATimeLast) {
  TempDir dir;
  // Taken once, so that "new" and "same" get exactly equal times.
  const fs::file_time_type base = fs::file_time_type::clock::now();
  write_file(dir / "old", base - hours(2));
  write_file(dir / "new", base - hours(1));
  write_file(dir / "same", base - hours(1));
  const fs::path missing = dir / "missing";
  EXPECT_TRUE(newer_first(dir / "new", dir / "old"));
  EXPECT_FALSE(newer_first(dir / "old", dir / "new"));
  // Equal times must answer false both ways, as a sort's comparison requires; the same holds for a
  // missing file against itself.
  EXPECT_FALSE(newer_first(dir / "new", dir / "same"));
  EXPECT_FALSE(newer_first(dir / "same", dir / "new"));
  EXPECT_TRUE(newer_first(dir / "old", missing));
  EXPECT_FALSE(newer_first(missing, dir / "old"));
  EXPECT_FALSE(newer_first(missing, missing));
}

}  // namespace
}  // namespace velto::logger
