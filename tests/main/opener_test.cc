// open_external_url and open_log_dir hand exactly one argument to the opener, through an argument
// vector: a fake xdg-open first on PATH records the argument vector it was started with.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "logger/log_setup.h"
#include "main/call.h"
#include "main/command_table.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace velto::main {
namespace {

using testing::answer;
using testing::call;
using testing::rejection;

class OpenerTest : public ::testing::Test {
 protected:
  OpenerTest() {
    std::filesystem::create_directories(bin);
    const auto opener = bin / "xdg-open";
    // Writes each argument followed by a NUL, then moves the file into place in one step.
    std::ofstream(opener) << "#!/bin/sh\n"
                             "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$VELTO_OPENER_RECORD.part\"\n"
                             "/bin/mv \"$VELTO_OPENER_RECORD.part\" \"$VELTO_OPENER_RECORD\"\n";
    ::chmod(opener.c_str(), 0755);
    ::setenv("VELTO_OPENER_RECORD", record.c_str(), 1);
    ::setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
    install_command_table(app);
  }

  // The argument vector the opener was started with (without its name), once it has written it.
  std::optional<std::vector<std::string>> opened() {
    if (!velto::testing::eventually([&] { return std::filesystem::exists(record); })) return std::nullopt;
    std::ifstream in(record, std::ios::binary);
    std::vector<std::string> arguments;
    std::string argument;
    while (std::getline(in, argument, '\0')) arguments.push_back(argument);
    std::filesystem::remove(record);
    return arguments;
  }

  velto::testing::TempDir dir;
  std::filesystem::path bin = dir / "bin";
  std::filesystem::path record = dir / "opened";
  framework::App app{framework::AppOptions{"com.velto.test", {}}};
};

TEST_F(OpenerTest, OpensHttpAndHttpsLinksNormalisedAsOneArgument) {
  struct Case {
    std::string url;
    std::string opened;
  };
  const std::vector<Case> cases = {
      {"HTTPS://ExAmple.COM", "https://example.com/"},
      {"http://example.com:80/a b?q=1 2#f g", "http://example.com/a%20b?q=1%202#f%20g"},
      // Characters that a shell would act on reach the opener as data, inside the one argument.
      {"https://example.com/$(touch pwned);echo `id` | x", "https://example.com/$(touch%20pwned);echo%20%60id%60%20|%20x"},
      {"https://example.com/?q=' \"quoted\" '&x=$HOME", "https://example.com/?q=%27%20%22quoted%22%20%27&x=$HOME"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call(app, "open_external_url", nlohmann::json{{"url", c.url}}), answer("null")) << c.url;
    EXPECT_EQ(opened(), std::vector<std::string>{c.opened}) << c.url;
  }
  EXPECT_FALSE(std::filesystem::exists("pwned"));
}

TEST_F(OpenerTest, RefusesEverySchemeButHttpAndHttpsWithoutStartingTheOpener) {
  struct Case {
    std::string url;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"mailto:someone@example.com", "unsupported url scheme"},
      {"file:///etc/passwd", "unsupported url scheme"},
      {"javascript:alert(1)", "unsupported url scheme"},
      {"ftp://example.com/", "unsupported url scheme"},
      {"httpx://example.com/", "unsupported url scheme"},
      {"example.com", "invalid external url: relative URL without a base"},
      {"//example.com/a", "invalid external url: relative URL without a base"},
      {"", "invalid external url: relative URL without a base"},
      {"https://", "invalid external url: empty host"},
      {"http://exa mple.com/", "invalid external url: invalid domain character"},
      {"https://example.com:99999/", "invalid external url: port number out of range"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call(app, "open_external_url", nlohmann::json{{"url", c.url}}), rejection(c.error)) << c.url;
  }
  EXPECT_EQ(call(app, "open_external_url", nlohmann::json{{"url", 5}}),
            rejection("invalid args `url` for command `open_external_url`: invalid type: integer `5`, expected a string"));
  // An opener started by mistake would write within this pause; a loaded machine only makes it
  // longer, so the pause cannot make a correct refusal fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(std::filesystem::exists(record));
}

TEST_F(OpenerTest, OpensTheLogFolder) {
  auto log = logger::init_with_dir(dir / "logs");
  ASSERT_TRUE(log) << log.error();
  app.manage(std::make_shared<logger::LogState>(std::move(*log)));
  EXPECT_EQ(call(app, "open_log_dir"), answer("null"));
  EXPECT_EQ(opened(), std::vector<std::string>{(dir / "logs").string()});
}

TEST_F(OpenerTest, ReportsAnOpenerThatCannotBeStarted) {
  ::setenv("PATH", (dir / "nothing_here").c_str(), 1);
  auto log = logger::init_with_dir(dir / "logs");
  ASSERT_TRUE(log) << log.error();
  app.manage(std::make_shared<logger::LogState>(std::move(*log)));
  EXPECT_EQ(call(app, "open_log_dir"), rejection("failed to open log folder: No such file or directory"));
  EXPECT_EQ(call(app, "open_external_url", nlohmann::json{{"url", "https://example.com"}}),
            rejection("failed to open external url: No such file or directory"));
}

TEST_F(OpenerTest, OpenLogDirNeedsTheLogState) {
  EXPECT_EQ(call(app, "open_log_dir"), rejection("state not managed for field `state` on command `open_log_dir`"));
}

}  // namespace
}  // namespace velto::main
