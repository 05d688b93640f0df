// "updater.log": whole lines from concurrent writers, the roll past one mebibyte and error chains.
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "support/temp_dir.h"
#include "updater/updater_log.h"
#include "updater_fixtures.h"

namespace velto::updater {
namespace {

using testing::read_file;

// The four threads write 1200 lines of 1002 bytes, newline included: 1,202,400 bytes, more than
// the 1,048,576 of one mebibyte, so at least one roll has to happen.
TEST(UpdaterLogTest, CreatesItsFolderRollsPastOneMebibyteAndKeepsLinesWhole) {
  velto::testing::TempDir dir;
  const auto path = dir / "logs" / "updater.log";
  UpdaterLog log(path);
  const std::string line(1000, 'x');
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&log, &line, t] {
      for (int i = 0; i < 300; ++i) log.append(std::to_string(t) + line);
    });
  }
  for (auto& writer : writers) writer.join();
  auto rolled = path;
  rolled += ".1";
  ASSERT_TRUE(std::filesystem::exists(rolled));
  // The log may pass the limit by less than one line: a digit, the 1000 letters and the newline,
  // hence the 2.
  EXPECT_LT(std::filesystem::file_size(path), UpdaterLog::kRollBytes + line.size() + 2);
  std::size_t lines = 0;
  for (const auto& file : {rolled, path}) {
    std::istringstream text(read_file(file));
    for (std::string got; std::getline(text, got); ++lines) {
      // The first character is the writer's digit and is skipped; lines mixed together would have
      // a wrong length or a digit among the letters.
      ASSERT_EQ(got.size(), line.size() + 1);
      ASSERT_EQ(got.substr(1), line);
    }
  }
  EXPECT_GT(lines, 1000u);
}

TEST(UpdaterLogTest, ErrorChainWritesErrorCausesAndDebug) {
  velto::testing::TempDir dir;
  UpdaterLog log(dir / "updater.log");
  log.error_chain("[Updater] ctx", "top", {}, "Top");
  log.error_chain("[Updater] ctx", "top", {"inner"}, "Top(Inner)");
  EXPECT_EQ(read_file(dir / "updater.log"),
            "[Updater] ctx: top\n[Updater] ctx debug: Top\n"
            "[Updater] ctx: top\n[Updater] ctx cause[0]: inner\n[Updater] ctx debug: Top(Inner)\n");
  // Neither the constructor nor line() may throw when the log can't be opened; there is nothing
  // else to assert.
  UpdaterLog unwritable(dir / "updater.log" / "x" / "updater.log");  // a file where a folder should be
  unwritable.line("[Updater] lost");
}

}  // namespace
}  // namespace velto::updater
