// The mock trace's decisions and helpers, and its failures; the trace it writes is checked through
// the real program in tests/e2e.
#include "trace/mock_trace.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "support/log_lines.h"
#include "support/temp_dir.h"
#include "trace/uuid_v4.h"

namespace velto::trace {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using velto::testing::TempDir;

// Builds the argument list as main would get it. `args` is taken by value because argv needs
// writable char pointers, and the strings must stay alive until the call returns. No null pointer
// closes the list, so its length is the vector's size.
bool requested(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  return mock_trace_requested(argv);
}

TEST(MockTraceTest, IsRequestedOnlyByTheExactSwitchAnywhereOnTheCommandLine) {
  EXPECT_TRUE(requested({"velto", "--trace-mock"}));
  EXPECT_TRUE(requested({"velto", "--trace-mock", "--other"}));
  EXPECT_TRUE(requested({"velto", "a", "--trace-mock"}));
  EXPECT_TRUE(requested({"velto", "--trace-mock", "--trace-mock"}));
  EXPECT_TRUE(requested({"--trace-mock"})) << "the program path counts too";
  EXPECT_FALSE(requested({"velto"}));
  EXPECT_FALSE(requested({"velto", "--Trace-Mock"}));
  EXPECT_FALSE(requested({"velto", "--trace-mock=1"}));
  // The trailing space matters: an argument is compared as it stands, without trimming.
  EXPECT_FALSE(requested({"velto", "--trace-mock "}));
  EXPECT_FALSE(requested({"velto", "-trace-mock"}));
}

TEST(MockTraceTest, AddsTheAgentRunIdToAnObjectOrWrapsTheValueFirst) {
  struct Case {
    const char* covers;
    json payload;
    json expected;
  };
  const std::vector<Case> cases = {
      {"object", json{{"tool", "t"}}, json{{"agent_run_uid", "u"}, {"tool", "t"}}},
      {"replaces an earlier id", json{{"agent_run_uid", "old"}}, json{{"agent_run_uid", "u"}}},
      {"null", nullptr, json{{"agent_run_uid", "u"}, {"value", nullptr}}},
      {"number", 3, json{{"agent_run_uid", "u"}, {"value", 3}}},
      {"array", json::array({1}), json{{"agent_run_uid", "u"}, {"value", json::array({1})}}},
  };
  for (const Case& c : cases) {
    // json compares objects by key and value, so the order in which a row writes its keys plays no
    // part.
    EXPECT_EQ(with_agent_run_uid(c.payload, "u"), c.expected) << c.covers;
  }
}

TEST(MockTraceTest, MakesFreshVersion4Uuids) {
  // The third group must start with 4, the version, and the fourth with 8, 9, a or b, whose top
  // two bits are 10, the variant. regex_match needs the whole string to fit, so extra characters
  // fail too.
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  auto first = random_uuid_v4();
  auto second = random_uuid_v4();
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(std::regex_match(*first, form)) << *first;
  EXPECT_TRUE(std::regex_match(*second, form)) << *second;
  EXPECT_NE(*first, *second);
}

// Runs the mock trace with `dir` as the current directory, then goes back.
std::expected<void, std::string> run_in(const fs::path& dir) {
  // The current directory belongs to the whole process, so later tests would start in `dir`, a
  // folder their caller removes, if it were not put back.
  const fs::path previous = fs::current_path();
  fs::current_path(dir);
  auto result = run_mock_trace();
  fs::current_path(previous);
  return result;
}

TEST(MockTraceTest, ReportsACurrentDirectoryThatNoLongerExists) {
  TempDir dir;
  fs::create_directory(dir / "gone");
  const fs::path previous = fs::current_path();
  fs::current_path(dir / "gone");
  // Linux lets a process remove the directory it stands in; asking for the current directory then
  // fails with "No such file or directory". run_in cannot be used here, since the folder has to
  // vanish between the change of directory and the run.
  fs::remove(dir / "gone");
  auto result = run_mock_trace();
  // Goes back before the checks, because a failed ASSERT leaves the test at once.
  fs::current_path(previous);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "failed to resolve current dir: No such file or directory");
}

TEST(MockTraceTest, ReportsALogFolderThatCannotBeCreated) {
  TempDir dir;
  // The unnamed stream is closed at the end of this statement, so a regular file already holds the
  // name `logs` when the run tries to make a folder there.
  std::ofstream(dir / "logs") << "a file where the log folder should be\n";
  auto result = run_in(dir.path());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "failed to create log directory " + (dir / "logs").string() + ": Not a directory");
}

TEST(MockTraceTest, WritesAppStartAndEightRecordsIntoLogsUnderTheCurrentDirectory) {
  TempDir dir;
  auto result = run_in(dir.path());
  ASSERT_TRUE(result) << result.error();
  const auto files = velto::testing::entry_names(dir / "logs");
  ASSERT_EQ(files.size(), 1u);
  auto lines = velto::testing::parse_lines(dir / "logs" / files[0]);
  // Nine lines are app_start at index 0 and the eight records at 1 to 8, so the last check below
  // looks at the final record.
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[0]["fields"]["event"], "app_start");
  EXPECT_EQ(lines[1]["fields"]["event"], "agent.session_start");
  EXPECT_EQ(lines[8]["fields"]["event"], "agent.session_end");
}

}  // namespace
}  // namespace velto::trace
