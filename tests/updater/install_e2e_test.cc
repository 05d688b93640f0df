// An update on this machine with the installer this build makes: a release server on 127.0.0.1
// offers a newer version whose package is that installer, signed here; download_and_install
// downloads and verifies it, starts it and ends "the program" (a stand-in process that the
// installer waits for); the new version is then installed in a temporary prefix and runs.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <sstream>

#include "framework/app.h"
#include "signer.h"
#include "support/eventually.h"
#include "support/local_http_server.h"
#include "support/temp_dir.h"
#include "updater/endpoints.h"
#include "updater/install.h"

extern char** environ;

namespace velto::updater {
namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs a program to its end in `cwd`; its exit status, or -1 when it could not start.
int run(const std::vector<std::string>& command, const std::filesystem::path& cwd) {
  std::vector<char*> argv;
  std::vector<std::string> owned(command);
  for (auto& argument : owned) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(UpdateEndToEndTest, BuiltInstallerIsDownloadedVerifiedStartedAndInstalls) {
  const std::string package = read_file(VELTO_TEST_INSTALLER);
  ASSERT_GT(package.size(), 1000u) << VELTO_TEST_INSTALLER;
  velto::testing::TempDir work;
  // The restarted program finds no display and ends at once; its folders stay in the test's.
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  ::setenv("HOME", work.path().c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", work.path().c_str(), 1);
  ::unsetenv("UPDATER_PUBKEY");

  // The running program that the installer waits for: a process that reads its input until it ends.
  int input[2];
  ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);  // the installer must not hold the program's input open
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  posix_spawn_file_actions_addclose(&actions, input[1]);
  pid_t program = 0;
  char cat[] = "/bin/cat";
  char* cat_argv[] = {cat, nullptr};
  ASSERT_EQ(posix_spawn(&program, cat, &actions, nullptr, cat_argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(input[0]);

  velto::testing::LocalHttpServer server;
  testing::Signer signer;
  const std::string newer = "99.0.0";
  nlohmann::json manifest = {{"version", newer},
                             {"platforms",
                              {{"linux-x86_64",
                                {{"url", server.url("/pkg/velto-" + newer + "-Linux.sh")},
                                 {"signature", signer.sign_b64(package)}}}}}};
  server.route("/releases/latest", velto::testing::http_reply(200, "OK", manifest.dump()));
  server.route("/pkg/", velto::testing::http_reply(200, "OK", package));

  UpdaterSettings settings;
  settings.version = VELTO_TEST_VERSION;
  settings.plugin = {{"endpoints", nlohmann::json::array()}, {"pubkey", signer.public_key_b64()}};
  settings.log_dir = work / "logs";
  settings.install_prefix = work / "prefix";
  settings.temp_dir = work.path();
  settings.ending_pid = program;
  settings.after_install = [&] {
    ::close(input[1]);  // the program ends
    int status = 0;
    waitpid(program, &status, 0);
  };
  framework::App app{framework::AppOptions{"com.velto.test", {}}};
  UpdaterState state(settings);
  set_updater_endpoints(state, server.url("/releases/latest?platform=linux&arch=x64&channel=stable"));

  std::promise<std::expected<void, UpdaterError>> done;
  auto answer = done.get_future();
  app.jobs().spawn([](framework::App& app, UpdaterState& state,
                      std::promise<std::expected<void, UpdaterError>> done) -> framework::Task<void> {
    done.set_value(co_await download_and_install(app, state, [] { return false; }));
  }(app, state, std::move(done)));
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(120)), std::future_status::ready);
  const auto result = answer.get();
  ASSERT_TRUE(result.has_value()) << result.error().error_code << "\n" << read_file(work / "logs" / "updater.log");

  // The installer runs once the program has ended; the installed program then writes its sample trace.
  const auto installed = work / "prefix" / "bin" / "velto";
  const auto run_dir = work / "run";
  std::filesystem::create_directories(run_dir);
  EXPECT_TRUE(velto::testing::eventually(
      [&] { return std::filesystem::exists(installed) && run({installed.string(), "--trace-mock"}, run_dir) == 0; },
      std::chrono::seconds(60)))
      << read_file(work / "logs" / "updater.log");
  EXPECT_FALSE(std::filesystem::is_empty(run_dir / "logs"));
  EXPECT_EQ(read_file(installed).size(), std::filesystem::file_size(installed));
}

}  // namespace
}  // namespace velto::updater
