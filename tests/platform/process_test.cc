#include "platform/process.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "support/eventually.h"
#include "support/temp_dir.h"

namespace velto::platform {
namespace {

class StartDetachedTest : public ::testing::Test {
 protected:
  std::filesystem::path script(const std::string& name, const std::string& body, mode_t mode = 0755) {
    const auto path = dir / name;
    std::ofstream(path) << body;
    ::chmod(path.c_str(), mode);
    return path;
  }

  // Lines the started program wrote to `file`, once it has moved the file into place.
  std::vector<std::string> written(const std::filesystem::path& file) {
    velto::testing::eventually([&] { return std::filesystem::exists(file); });
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  velto::testing::TempDir dir;
};

TEST_F(StartDetachedTest, PassesEachArgumentUnchangedAndLeavesNoChildBehind) {
  const auto out = dir / "out";
  const auto program = script("record", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.part\"\n/bin/mv \"$0.part\" " +
                                            out.string() + "\n");
  const std::vector<std::string> arguments = {"two words", "$(touch pwned)", "`id`; rm -rf x", "'\"", "-n"};
  ASSERT_TRUE(start_detached(program.string(), arguments));
  EXPECT_EQ(written(out), arguments);
  EXPECT_FALSE(std::filesystem::exists("pwned"));
  // The program was adopted elsewhere: this process has no child left to reap.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(StartDetachedTest, LooksTheProgramUpOnPath) {
  const auto out = dir / "out";
  script("velto-test-opener", "#!/bin/sh\necho \"$1\" > \"$0.part\"\n/bin/mv \"$0.part\" " + out.string() + "\n");
  const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", ("/nonexistent:" + dir.path().string()).c_str(), 1);
  const auto started = start_detached("velto-test-opener", {"hello"});
  ::setenv("PATH", saved.c_str(), 1);
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(written(out), std::vector<std::string>{"hello"});
}

TEST_F(StartDetachedTest, ReportsWhyAProgramCouldNotStart) {
  const auto not_executable = script("plain", "#!/bin/sh\n", 0644);
  const auto bad_format = script("garbage", "\x7f\x01\x02 not a program", 0755);
  EXPECT_EQ(start_detached((dir / "missing").string(), {}), std::unexpected(std::string("No such file or directory")));
  EXPECT_EQ(start_detached("velto-no-such-program-anywhere", {}), std::unexpected(std::string("No such file or directory")));
  EXPECT_EQ(start_detached(not_executable.string(), {}), std::unexpected(std::string("Permission denied")));
  // Found and executable, refused by the kernel: the failure comes back from the started process.
  EXPECT_EQ(start_detached(bad_format.string(), {}), std::unexpected(std::string("Exec format error")));
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

// The program keeps what it makes to its user; the programs it starts (a browser, a file manager,
// an installer) make files with the mask the user started it with, detached or as a child.
TEST_F(StartDetachedTest, StartedProgramsGetTheFileMaskTheProcessWasStartedWith) {
  ::umask(027);
  keep_new_files_private();
  keep_new_files_private();  // a second call keeps the first one's mask
  EXPECT_EQ(started_file_mask(), 027u);
  const auto made = dir / "made";
  std::ofstream(made) << "x";
  struct stat info {};
  ASSERT_EQ(::stat(made.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  const auto report = script("report", "#!/bin/sh\n{ umask; cut -d' ' -f6 /proc/$$/stat; echo $$; } > \"$1.part\"\n"
                                         "/bin/mv \"$1.part\" \"$1\"\n");
  ASSERT_TRUE(start_detached(report.string(), {(dir / "detached").string()}));
  const auto detached = written(dir / "detached");
  ASSERT_EQ(detached.size(), 3u);
  EXPECT_EQ(detached[0], "0027");

  for (const bool new_session : {false, true}) {
    SCOPED_TRACE(new_session ? "in a session of its own" : "in this session");
    const auto out = dir / (new_session ? "session" : "child");
    const auto child = start_child(report.string(), {out.string()}, new_session);
    ASSERT_TRUE(child) << child.error();
    int status = 0;
    ASSERT_EQ(::waitpid(*child, &status, 0), *child);
    const auto lines = written(out);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "0027");
    EXPECT_EQ(std::stol(lines[1]) == std::stol(lines[2]), new_session) << lines[1] << " " << lines[2];
  }
  EXPECT_EQ(start_child((dir / "missing").string(), {}, false),
            std::unexpected("cannot start " + (dir / "missing").string() + ": No such file or directory"));
}

}  // namespace
}  // namespace velto::platform
