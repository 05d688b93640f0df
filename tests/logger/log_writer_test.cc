// The writing side of the log: daily files by UTC date, appending across restarts, and the bounded
// queue that drops new lines rather than making the caller wait.
#include "logger/background_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "logger/daily_file_writer.h"
#include "logger/log_events.h"
#include "logger/log_facility.h"
#include "logger/log_setup.h"
#include "support/log_lines.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"

namespace velto::logger {
namespace {

using namespace std::chrono;
using velto::testing::entry_names;
using velto::testing::parse_lines;
using velto::testing::read_lines;
using velto::testing::TempDir;

TimePoint at(year_month_day date, hours h, minutes m, seconds s, nanoseconds ns = nanoseconds(0)) {
  return TimePoint(duration_cast<system_clock::duration>(sys_days(date).time_since_epoch() + h + m + s + ns));
}

// A clock the test moves by hand; the copies handed to the log all read the same time.
class ManualClock {
 public:
  explicit ManualClock(TimePoint start) : now_(std::make_shared<std::atomic<TimePoint>>(start)) {}
  void set(TimePoint when) { now_->store(when); }
  Clock clock() const {
    return [now = now_] { return now->load(); };
  }

 private:
  std::shared_ptr<std::atomic<TimePoint>> now_;
};

TEST(DailyFilesTest, TheFirstLineAfterUtcMidnightOpensTheNextDaysFile) {
  TempDir dir;
  ManualClock clock(at(2025y / March / 4, 23h, 59min, 59s, 500ms));
  {
    auto state = init_with_dir(dir.path(), clock.clock());
    ASSERT_TRUE(state) << state.error();
    log_click_stop(1, "user_stop", 10);
    clock.set(at(2025y / March / 5, 0h, 0min, 0s, 250ms));
    log_click_stop(2, "max_duration", 20);
  }
  EXPECT_EQ(entry_names(dir.path()),
            (std::vector<std::string>{"tolvane.log.jsonl.2025-03-04", "tolvane.log.jsonl.2025-03-05"}));
  auto first_day = parse_lines(dir / "tolvane.log.jsonl.2025-03-04");
  ASSERT_EQ(first_day.size(), 2u);
  EXPECT_EQ(first_day[0]["fields"]["event"], "app_start");
  EXPECT_EQ(first_day[1]["fields"]["run_id"], 1);
  EXPECT_EQ(first_day[1]["timestamp"], "2025-03-04T23:59:59.5Z");
  auto second_day = parse_lines(dir / "tolvane.log.jsonl.2025-03-05");
  ASSERT_EQ(second_day.size(), 1u);
  EXPECT_EQ(second_day[0]["fields"]["run_id"], 2);
  EXPECT_EQ(second_day[0]["timestamp"], "2025-03-05T00:00:00.25Z");
}

TEST(DailyFilesTest, ARestartOnTheSameUtcDayAppendsToThatDaysFile) {
  TempDir dir;
  ManualClock clock(at(2025y / March / 4, 8h, 0min, 0s));
  for (std::uint64_t run = 1; run <= 2; ++run) {
    auto state = init_with_dir(dir.path(), clock.clock());
    ASSERT_TRUE(state) << state.error();
    log_click_stop(run, "user_stop", std::nullopt);
    clock.set(at(2025y / March / 4, 9h, 0min, 0s));
  }
  EXPECT_EQ(entry_names(dir.path()), std::vector<std::string>{"tolvane.log.jsonl.2025-03-04"});
  auto lines = parse_lines(dir / "tolvane.log.jsonl.2025-03-04");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0]["fields"]["event"], "app_start");
  EXPECT_EQ(lines[1]["fields"]["run_id"], 1);
  EXPECT_EQ(lines[2]["fields"]["event"], "app_start");
  EXPECT_EQ(lines[3]["fields"]["run_id"], 2);
}

TEST(DailyFilesTest, ALateLineFromTheDayBeforeStaysInTheOpenFile) {
  TempDir dir;
  auto writer = DailyFileWriter::open(dir.path(), "tolvane.log.jsonl", at(2025y / March / 5, 0h, 0min, 0s));
  ASSERT_TRUE(writer) << writer.error();
  (*writer)->write("today\n", at(2025y / March / 5, 0h, 0min, 1s));
  (*writer)->write("late\n", at(2025y / March / 4, 23h, 59min, 59s));
  writer->reset();
  EXPECT_EQ(entry_names(dir.path()), std::vector<std::string>{"tolvane.log.jsonl.2025-03-05"});
  EXPECT_EQ(read_lines(dir / "tolvane.log.jsonl.2025-03-05"), (std::vector<std::string>{"today", "late"}));
}

TEST(DailyFilesTest, OnlyARegularFileIsOpenedForTheDay) {
  TempDir dir;
  const auto day = at(2025y / March / 5, 8h, 0min, 0s);
  const auto path = dir / "tolvane.log.jsonl.2025-03-05";
  // A FIFO with a reader: opening it would not block, but the lines would go to that reader.
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  auto fifo = DailyFileWriter::open(dir.path(), "tolvane.log.jsonl", day);
  ::close(reader);
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error(), "failed to open log file " + path.string() + ": not a regular file");

  // Without a reader, opening it for writing must not wait for one.
  auto unread = DailyFileWriter::open(dir.path(), "tolvane.log.jsonl", day);
  ASSERT_FALSE(unread);
  EXPECT_EQ(unread.error(), "failed to open log file " + path.string() + ": No such device or address");

  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  auto folder = DailyFileWriter::open(dir.path(), "tolvane.log.jsonl", day);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "failed to open log file " + path.string() + ": Is a directory");
}

// Under any umask the day's file is for the user alone; and a link planted under the day's name by
// another user (where an earlier start left the folder open) does not carry the log to the file it
// points at.
TEST(DailyFilesTest, TheDaysFileIsPrivateAndALinkUnderItsNameIsNotFollowed) {
  const auto day = at(2025y / March / 5, 8h, 0min, 0s);
  {
    TempDir dir;
    const mode_t saved = ::umask(0);
    auto writer = DailyFileWriter::open(dir.path(), "tolvane.log.jsonl", day);
    ::umask(saved);
    ASSERT_TRUE(writer) << writer.error();
    struct stat info {};
    ASSERT_EQ(::stat((dir / "tolvane.log.jsonl.2025-03-05").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
  }
  TempDir dir;
  TempDir victim;
  const auto secret = victim / "secret";
  { std::ofstream(secret) << "mine"; }
  ::chmod(secret.c_str(), 0600);
  const auto path = dir / "tolvane.log.jsonl.2025-03-05";
  // The other user (nobody, when the tests run as root) plants the link in the open folder.
  ::chmod(dir.path().c_str(), 0777);
  ASSERT_TRUE(velto::testing::in_unprivileged_child(dir.path(), [&] {
    std::error_code error;
    std::filesystem::create_symlink(secret, path, error);
    return !error;
  }));
  auto writer = DailyFileWriter::open(dir.path(), "tolvane.log.jsonl", day);
  ASSERT_FALSE(writer);
  EXPECT_EQ(writer.error(), "failed to open log file " + path.string() + ": Too many levels of symbolic links");
  std::ifstream in(secret);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "mine");
}

// Forwards to the real daily file, but holds the writer thread inside its first write until the
// test lets it go: the disk "hangs".
class StalledSink : public LineSink {
 public:
  StalledSink(std::unique_ptr<LineSink> inner, std::promise<void>& entered, std::shared_future<void> release)
      : inner_(std::move(inner)), entered_(entered), release_(std::move(release)) {}
  void write(std::string_view line, TimePoint when) override {
    if (!stalled_) {
      stalled_ = true;
      entered_.set_value();
      release_.wait();
    }
    inner_->write(line, when);
  }
  void flush() override { inner_->flush(); }

 private:
  std::unique_ptr<LineSink> inner_;
  std::promise<void>& entered_;
  std::shared_future<void> release_;
  bool stalled_ = false;
};

TEST(BackgroundWriterTest, AFullQueueDropsNewLinesWithoutWaitingForTheWriter) {
  TempDir dir;
  const TimePoint now = at(2025y / March / 4, 12h, 0min, 0s);
  auto file = DailyFileWriter::open(dir.path(), "tolvane.log.jsonl", now);
  ASSERT_TRUE(file) << file.error();
  std::promise<void> entered;
  std::promise<void> release;
  {
    WriterGuard guard(std::make_unique<StalledSink>(std::move(*file), entered, release.get_future().share()));
    LogFacility facility(LevelFilter::standard(), guard.queue(), [now] { return now; });
    auto log_run = [&](std::uint64_t run_id) {
      const Field fields[] = {{"event", Text{"click_stop"}}, {"run_id", run_id}};
      facility.log(Level::Info, kEventsTarget, fields);
    };

    log_run(0);
    entered.get_future().wait();  // the writer holds line 0 and is stuck in the disk
    // These calls return although nothing reaches the disk: the queue takes 128000 lines, then drops.
    const std::uint64_t offered = kLogQueueCapacity + 50;
    for (std::uint64_t run_id = 1; run_id <= offered; ++run_id) {
      log_run(run_id);
    }
    release.set_value();
  }
  auto lines = parse_lines(dir / "tolvane.log.jsonl.2025-03-04");
  ASSERT_EQ(lines.size(), kLogQueueCapacity + 1);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    ASSERT_EQ(lines[i]["fields"]["run_id"], i) << "lines are written whole and in order";
  }
}

TEST(BackgroundWriterTest, DroppingTheGuardWritesEveryQueuedLineFirst) {
  TempDir dir;
  const TimePoint now = at(2025y / March / 4, 12h, 0min, 0s);
  auto file = DailyFileWriter::open(dir.path(), "tolvane.log.jsonl", now);
  ASSERT_TRUE(file) << file.error();
  std::shared_ptr<LineQueue> queue;
  {
    WriterGuard guard(std::move(*file));
    queue = guard.queue();
    for (int i = 0; i < 1000; ++i) {
      ASSERT_TRUE(queue->try_push("line " + std::to_string(i) + "\n", now));
    }
  }
  EXPECT_EQ(read_lines(dir / "tolvane.log.jsonl.2025-03-04").size(), 1000u);
  EXPECT_FALSE(queue->try_push("after the writer stopped\n", now)) << "a stopped writer takes no line";
}

// Keeps what reached it, and how much of it was flushed, for the test to read from another thread.
class MemorySink : public LineSink {
 public:
  struct Seen {
    std::mutex mutex;
    std::vector<std::string> lines;
    std::size_t flushed = 0;
  };
  explicit MemorySink(std::shared_ptr<Seen> seen) : seen_(std::move(seen)) {}
  void write(std::string_view line, TimePoint) override {
    std::lock_guard lock(seen_->mutex);
    seen_->lines.emplace_back(line);
  }
  void flush() override {
    std::lock_guard lock(seen_->mutex);
    seen_->flushed = seen_->lines.size();
  }

 private:
  std::shared_ptr<Seen> seen_;
};

TEST(BackgroundWriterTest, FlushReturnsOnceEveryLineQueuedBeforeItIsWrittenAndFlushed) {
  const TimePoint now = at(2025y / March / 4, 12h, 0min, 0s);
  auto seen = std::make_shared<MemorySink::Seen>();
  WriterGuard guard(std::make_unique<MemorySink>(seen));
  guard.flush();  // nothing queued: returns at once
  for (int round = 1; round <= 3; ++round) {
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(guard.queue()->try_push("line", now));
    guard.flush();
    std::lock_guard lock(seen->mutex);
    EXPECT_EQ(seen->lines.size(), 10u * round) << "round " << round;
    EXPECT_EQ(seen->flushed, seen->lines.size()) << "round " << round;
  }
  guard.queue()->close();
  guard.flush();
  EXPECT_FALSE(guard.queue()->try_push("after close", now));
  guard.flush();  // a closed and written queue does not hold the caller
}

}  // namespace
}  // namespace velto::logger
