// The real program with "--trace-mock": run twice in a fresh current directory, it appends the
// sample trace to today's file under ./logs, and exits 0 without a word on its streams.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/log_lines.h"
#include "e2e/velto_process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using velto::testing::TempDir;

// Forks and executes the program, captures what it prints, then compares the log lines it leaves
// on disk with a fixed table of records. The first test runs it twice in one directory and hands
// the parsed lines to the session checker in two blocks of nine; the checker returns the ids it
// found so that the runs can be told apart. The other tests cover which arguments select the mock
// run and what is printed when the log folder cannot be made. Cases without the switch go through
// VeltoProcess instead, because waiting for that program to exit would block.
struct ProgramRun {
  // Stays -1 when the fork fails or the child is ended by a signal, so it cannot be mistaken for a
  // real exit status.
  int exit_code = -1;
  std::string output;  // standard output and standard error together
};

// Starts the velto binary in `cwd` with `args` and waits for it.
ProgramRun run_velto(const fs::path& cwd, const std::vector<std::string>& args) {
  // Kept beside `cwd`, not in it, so the capture adds nothing to the directory under test: for
  // "cwd" it is "cwd/../cwd.out".
  const fs::path output = cwd / ".." / (cwd.filename().string() + ".out");
  const pid_t pid = fork();
  if (pid == 0) {
    // Opened before chdir, so that a relative path still resolves from the parent's directory.
    const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // _exit ends the forked copy without running the test process's exit handlers or flushing its
    // inherited stdio buffers. 126 marks a failed preparation, 127 below a failed execv.
    if (fd < 0 || chdir(cwd.c_str()) != 0) _exit(126);
    // Both streams share one open file and its offset, so their texts follow each other instead of
    // overwriting.
    dup2(fd, STDOUT_FILENO);
    dup2(fd, STDERR_FILENO);
    // The pointers borrow from `args`, which outlives the execv call; the closing null pointer is
    // required by execv.
    std::vector<char*> argv{const_cast<char*>(VELTO_BINARY)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(VELTO_BINARY, argv.data());
    _exit(127);
  }
  ProgramRun run;
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
    run.exit_code = WEXITSTATUS(status);
  }
  std::ifstream in(output);
  run.output.assign(std::istreambuf_iterator<char>(in), {});
  fs::remove(output);
  return run;
}

// The eight records of one mock session, payloads without "agent_run_uid".
struct Expected {
  const char* event;
  json step_id;
  json payload;
};

// In the order the records must appear in the file. A nullptr step id stands for JSON null, which
// the record must carry explicitly.
const std::vector<Expected>& expected_records() {
  // In these braces a list made up only of pairs led by a string becomes a JSON object; any other
  // list becomes an array, as the four capabilities do.
  static const std::vector<Expected> records = {
      {"agent.session_start", nullptr,
       {{"agent_version", "mock-0.2"}, {"capabilities", {"planner", "tool", "perception", "runtime"}}}},
      {"agent.plan_created", nullptr,
       {{"goal", "verify trace pipeline"}, {"plan_hash", "mock-plan-1"}, {"step_count", 1}}},
      {"agent.plan_validated", nullptr, {{"passed", true}, {"reason", "ok"}}},
      {"agent.step_start", "S1", {{"title", "mock step"}, {"tool", "mock_tool"}}},
      {"tool.invoke", "S1", {{"args", {{"mode", "dry_run"}, {"target", "mock_target"}}}, {"tool", "mock_tool"}}},
      {"tool.result", "S1", {{"latency_ms", 12}, {"success", true}, {"tool", "mock_tool"}}},
      {"agent.step_end", "S1", {{"status", "ok"}}},
      {"agent.session_end", nullptr, {{"status", "completed"}}},
  };
  return records;
}

const std::regex kUuidV4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
// The fraction is optional, has one to nine digits and may not end in zero: "05.12Z" matches,
// "05.120Z" does not.
const std::regex kLogStamp(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{0,8}[1-9])?Z)");

// Checks one run's nine lines (app_start and the eight records); returns its session and agent run ids.
std::pair<std::string, std::string> check_session(const std::vector<nlohmann::ordered_json>& lines,
                                                  std::size_t first, const fs::path& log_dir) {
  // The caller must ensure that `first` + 8 is a valid index, as the vector access is unchecked.
  const auto& start = lines[first];
  EXPECT_EQ(start["level"], "INFO");
  // Converting to plain json drops the key order, so only the content counts here; an extra or
  // missing field still fails.
  EXPECT_EQ(json(start["fields"]), (json{{"app_version", VELTO_VERSION},
                                         {"arch", "x86_64"},
                                         {"event", "app_start"},
                                         {"log_dir", log_dir.string()},
                                         {"log_file", "tolvane.log.jsonl"},
                                         {"message", "app started"},
                                         {"os", "linux"}}));
  // Both ids are taken from the first record and then required of all eight.
  const std::string session = lines[first + 1]["fields"]["session_id"];
  const std::string agent_run = lines[first + 1]["fields"]["payload"]["agent_run_uid"];
  EXPECT_TRUE(std::regex_match(session, kUuidV4)) << session;
  EXPECT_TRUE(std::regex_match(agent_run, kUuidV4)) << agent_run;
  EXPECT_NE(session, agent_run);
  for (std::size_t i = 0; i < 8; ++i) {
    const auto& line = lines[first + 1 + i];
    const Expected& want = expected_records()[i];
    SCOPED_TRACE(want.event);
    // The lines are parsed as ordered_json, so iteration gives the keys in file order and this
    // comparison checks the written order too.
    std::vector<std::string> keys;
    for (const auto& item : line.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"timestamp", "level", "fields"}));
    EXPECT_TRUE(std::regex_match(line["timestamp"].get<std::string>(), kLogStamp)) << line["timestamp"];
    EXPECT_EQ(line["level"], "INFO");
    const auto& fields = line["fields"];
    keys.clear();
    for (const auto& item : fields.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"event", "message", "payload", "run_id", "session_id", "severity",
                                              "step_id", "ts"}));
    EXPECT_EQ(fields["event"], want.event);
    EXPECT_EQ(fields["message"], "trace event");
    EXPECT_EQ(fields["run_id"], 1);
    EXPECT_EQ(fields["session_id"], session);
    EXPECT_EQ(fields["severity"], "info");
    EXPECT_EQ(json(fields["step_id"]), want.step_id);
    EXPECT_TRUE(std::regex_match(fields["ts"].get<std::string>(), kLogStamp)) << fields["ts"];
    // The agent run id differs between runs, so it is added to a copy and the shared table stays
    // unchanged.
    json payload = want.payload;
    payload["agent_run_uid"] = agent_run;
    EXPECT_EQ(json(fields["payload"]), payload);
    EXPECT_EQ(fields["payload"].begin().key(), "agent_run_uid") << "keys in byte order";
  }
  return {session, agent_run};
}

TEST(MockTraceE2eTest, TwoRunsAppendTwoSessionsToTodaysFile) {
  TempDir dir;
  fs::create_directory(dir / "cwd");
  const fs::path cwd = dir / "cwd";
  for (int i = 0; i < 2; ++i) {
    ProgramRun run = run_velto(cwd, {"--trace-mock"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.output, "");
  }
  const auto files = velto::testing::entry_names(cwd / "logs");
  // Fatal, because the file is indexed next; both runs must have written to the same one.
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(std::regex_match(files[0], std::regex(R"(tolvane\.log\.jsonl\.\d{4}-\d{2}-\d{2})"))) << files[0];
  auto lines = velto::testing::parse_lines(cwd / "logs" / files[0]);
  // Two runs of nine lines each: the first takes indexes 0 to 8, the second 9 to 17.
  ASSERT_EQ(lines.size(), 18u);
  auto first = check_session(lines, 0, cwd / "logs");
  auto second = check_session(lines, 9, cwd / "logs");
  EXPECT_NE(first.first, second.first) << "each run has a new session";
  EXPECT_NE(first.second, second.second) << "each run has a new agent run";
}

// An exact match at any position selects the mock run, repeated or not; another case or an added
// "=yes" does not.
TEST(MockTraceE2eTest, TheSwitchCountsAnywhereButOnlyExactly) {
  struct Case {
    std::vector<std::string> args;
    bool mock;
  };
  const std::vector<Case> cases = {
      {{"--trace-mock"}, true},
      {{"--other", "--trace-mock"}, true},
      {{"--trace-mock", "x", "--trace-mock"}, true},
      {{}, false},
      {{"--TRACE-MOCK"}, false},
      {{"--trace-mock=yes"}, false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    fs::create_directory(dir / "cwd");
    // Labels a failure with the case's last argument.
    const std::string shown = c.args.empty() ? "(none)" : c.args.back();
    // Without the switch the desktop application starts, in a home of its own; it runs until ended.
    std::optional<velto::testing::VeltoProcess> app;
    ProgramRun run;
    if (c.mock) run = run_velto(dir / "cwd", c.args);
    else app.emplace(dir / "home", c.args);
    if (c.mock) {
      EXPECT_EQ(run.exit_code, 0) << shown;
      EXPECT_EQ(run.output, "") << shown;
      EXPECT_TRUE(fs::is_directory(dir / "cwd" / "logs")) << shown;
    } else {
      // Waiting for the window first gives the absence check below its meaning: before startup,
      // the folder would be missing in any case.
      EXPECT_TRUE(app.has_value() && app->wait_for_line("[Startup] main window mapped")) << shown;
      EXPECT_FALSE(fs::exists(dir / "home" / "logs")) << shown;
    }
  }
}

TEST(MockTraceE2eTest, AFailingLogSetUpIsReportedAndStillExitsZero) {
  TempDir dir;
  fs::create_directory(dir / "cwd");
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // program starts and meets it in place of a directory.
  std::ofstream(dir / "cwd" / "logs") << "a file where the log folder should be\n";
  ProgramRun run = run_velto(dir / "cwd", {"--trace-mock"});
  EXPECT_EQ(run.exit_code, 0);
  // Compares the whole output, so this message must be the only thing printed on either stream.
  EXPECT_EQ(run.output,
            "mock trace failed: failed to create log directory " + (dir / "cwd" / "logs").string() +
                ": Not a directory\n");
}

}  // namespace
