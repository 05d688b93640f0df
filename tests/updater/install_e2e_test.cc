// Updates on this machine with the installers this build makes. A release server on 127.0.0.1
// offers a newer version whose package is such an installer, signed here. First download_and_install
// is called in this process and ends "the program" (a stand-in process that the installer waits
// for); then the real program, installed by the installer of this version into a temporary prefix,
// runs under X and is updated through its page bridge to the next version, which the installer
// puts in its place and starts again.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <sstream>

#include "e2e/velto_process.h"
#include "e2e/x_windows.h"
#include "framework/app.h"
#include "signer.h"
#include "support/eventually.h"
#include "support/log_lines.h"
#include "support/scoped_env.h"
#include "support/local_http_server.h"
#include "support/temp_dir.h"
#include "updater/endpoints.h"
#include "updater/install.h"
#include "updater/minisign.h"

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

// Makes `server` offer release `version` whose package is `package`, signed by `signer`; the
// endpoint address the program asks for the newest release.
std::string offer_release(velto::testing::LocalHttpServer& server, const testing::Signer& signer,
                          const std::string& version, const std::string& package) {
  nlohmann::json manifest = {{"version", version},
                             {"platforms",
                              {{"linux-x86_64",
                                {{"url", server.url("/pkg/velto-" + version + "-Linux.sh")},
                                 {"signature", signer.sign_b64(package, testing::for_file("velto-" + version + "-Linux.sh"))}}}}}};
  server.route("/releases/latest", velto::testing::http_reply(200, "OK", manifest.dump()));
  server.route("/pkg/", velto::testing::http_reply(200, "OK", package));
  return server.url("/releases/latest?platform=linux&arch=x64&channel=stable");
}

TEST(UpdateEndToEndTest, BuiltInstallerIsDownloadedVerifiedStartedAndInstalls) {
  const std::string package = read_file(VELTO_TEST_INSTALLER);
  ASSERT_GT(package.size(), 1000u) << VELTO_TEST_INSTALLER;
  velto::testing::TempDir work;
  // The restarted program finds no display and ends at once; its folders stay in the test's.
  velto::testing::ScopedEnv display("DISPLAY", std::nullopt);
  velto::testing::ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
  velto::testing::ScopedEnv home("HOME", work.path().string());
  velto::testing::ScopedEnv runtime("XDG_RUNTIME_DIR", work.path().string());
  velto::testing::ScopedEnv key("UPDATER_PUBKEY", std::nullopt);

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
  const std::string endpoint = offer_release(server, signer, "99.0.0", package);

  UpdaterSettings settings;
  settings.version = VELTO_TEST_VERSION;
  settings.plugin = {{"endpoints", nlohmann::json::array()}, {"pubkey", signer.public_key_b64()}};
  settings.log_dir = work / "logs";
  settings.install_prefix = work / "prefix";
  std::filesystem::create_directories(work / "prefix" / "bin");  // where "the program" runs from
  settings.temp_dir = work.path();
  settings.ending_pid = program;
  settings.after_install = [&] {
    ::close(input[1]);  // the program ends
    int status = 0;
    waitpid(program, &status, 0);
  };
  framework::App app{framework::AppOptions{"com.velto.test", {}}};
  UpdaterState state(settings);
  set_updater_endpoints(state, endpoint);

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

// This process adopts what its children leave behind: the installer once the program that started
// it has ended, the restarted program once the installer has ended, and the pages' helper
// processes of both. So the test can wait for each of them, and leaves none running however it ends.
class Adopter {
 public:
  Adopter() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
  ~Adopter() {
    for (auto left = children(); !left.empty(); left = children()) {
      for (const pid_t pid : left) ::kill(pid, SIGKILL);
      for (const pid_t pid : left) ::waitpid(pid, nullptr, 0);
    }
  }
  Adopter(const Adopter&) = delete;
  Adopter& operator=(const Adopter&) = delete;

  // The processes whose parent is this one, ended ones not yet waited for included.
  static std::vector<pid_t> children() {
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const std::string stat = read_file(entry.path() / "stat");
      const auto after_name = stat.rfind(')');
      if (after_name == std::string::npos) continue;
      std::istringstream fields(stat.substr(after_name + 1));
      std::string state;
      pid_t parent = 0;
      if (fields >> state >> parent && parent == ::getpid()) found.push_back(std::stoi(name));
    }
    return found;
  }

  // Waits for child `pid` to end; its wait status, or nullopt at the time-out.
  static std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds timeout) {
    const int handle = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (handle < 0) return std::nullopt;
    pollfd ended{handle, POLLIN, 0};
    const int ready = ::poll(&ended, 1, static_cast<int>(timeout.count()));
    ::close(handle);
    int status = 0;
    if (ready != 1 || ::waitpid(pid, &status, 0) != pid) return std::nullopt;
    return status;
  }

  // Waits for the children that ended by themselves; true once none is left.
  static bool none_left() {
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    return children().empty();
  }
};

std::string command_line(pid_t pid) {
  std::string text = read_file("/proc/" + std::to_string(pid) + "/cmdline");
  std::replace(text.begin(), text.end(), '\0', ' ');
  return text;
}

std::filesystem::path program_of(pid_t pid) {
  std::error_code ignored;
  return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ignored);
}

// The versions named by the "app_start" lines of the JSON-lines log in `dir`.
std::vector<std::string> started_versions(const std::filesystem::path& dir) {
  std::vector<std::string> versions;
  std::error_code missing;
  for (const auto& entry : std::filesystem::directory_iterator(dir, missing)) {
    if (!entry.path().filename().string().starts_with("tolvane.log.jsonl")) continue;
    for (const auto& line : velto::testing::read_lines(entry.path())) {
      const auto record = nlohmann::json::parse(line, nullptr, false);
      if (record.is_object() && record.contains("fields") && record["fields"].value("event", "") == "app_start") {
        versions.push_back(record["fields"].value("app_version", ""));
      }
    }
  }
  return versions;
}

bool shows_window(pid_t pid, const std::string& title) {
  velto::testing::x_windows::Display_ display;
  if (!display.get()) return false;
  const auto window = velto::testing::x_windows::window_named(display.get(), pid, title);
  XWindowAttributes attributes{};
  return window && XGetWindowAttributes(display.get(), *window, &attributes) && attributes.map_state == IsViewable;
}

// The page script of the running program: the program of this build's version stores the release
// server as its update endpoint and calls download_and_install, as the About page does; the
// restarted program of the next version only reports that it runs.
std::filesystem::path write_update_script(const std::filesystem::path& folder, const std::string& endpoint) {
  std::filesystem::create_directories(folder);
  const auto path = folder / "update.js";
  std::ofstream(path) << "const FROM = " << nlohmann::json(VELTO_TEST_VERSION).dump() << ";\n"
                      << "const ENDPOINT = " << nlohmann::json(endpoint).dump() << ";\n" << R"JS(
const ipc = window.__VELTO_IPC__;
const log = (o) => console.log('E2E ' + JSON.stringify(o));
if (ipc.label === 'new') (async () => {
  const version = await ipc.invoke('plugin:app|version');
  log({ version });
  if (version !== FROM) return;
  ipc.listen('updater.status', (e) => log({ status: e.payload }));
  await ipc.invoke('set_updater_endpoints', { endpoints: ENDPOINT });
  try {
    log({ answer: await ipc.invoke('download_and_install') });
  } catch (error) {
    log({ error });
  }
})();
)JS";
  return path;
}

TEST(UpdateEndToEndTest, TheRunningProgramDownloadsTheNextVersionEndsAndTheInstallerStartsItInItsPlace) {
  using namespace std::chrono_literals;
  velto::testing::TempDir work;
  Adopter adopter;  // ends what is left before the folder goes
  const auto prefix = work / "prefix";
  const auto installed = prefix / "bin" / "velto";
  ASSERT_EQ(run({VELTO_TEST_INSTALLER, "--prefix=" + prefix.string(), "--skip-license", "--exclude-subdir"},
                work.path()),
            0);
  ASSERT_TRUE(std::filesystem::exists(installed));

  const std::string package = read_file(VELTO_TEST_NEXT_INSTALLER);
  ASSERT_GT(package.size(), 1000u) << VELTO_TEST_NEXT_INSTALLER;
  velto::testing::LocalHttpServer server;
  testing::Signer signer;
  const std::string endpoint = offer_release(server, signer, VELTO_TEST_NEXT_VERSION, package);
  const auto home = work / "home";
  const auto logs = home / "data" / "com.velto.app" / "logs";
  const auto script = write_update_script(work / "script", endpoint);
  velto::testing::VeltoProcess program(installed.string(), home, {},
                                       {"VELTO_PAGE_CONSOLE=1", "VELTO_E2E_PAGE_SCRIPT=" + script.string(),
                                        "UPDATER_PUBKEY=" + signer.public_key_b64()});

  // The running program downloads and verifies the package, starts the installer and ends.
  ASSERT_TRUE(program.wait_for_text(R"(E2E {"status":"downloading"})", 60s)) << program.output();
  ASSERT_EQ(program.wait_exit(60s), 0) << program.output();
  const std::string updater_log = read_file(logs / "updater.log");
  EXPECT_NE(updater_log.find("[Updater] download complete: bytes=" + std::to_string(package.size()) + " sha256=" +
                             sha256_hex(std::span(reinterpret_cast<const std::uint8_t*>(package.data()),
                                                  package.size()))),
            std::string::npos)
      << updater_log;
  EXPECT_NE(updater_log.find("[Updater] installer started: "), std::string::npos) << updater_log;
  EXPECT_EQ(server.request_count("/pkg/"), 1u);

  // The installer, adopted here once the program has ended, was told to wait for that program; it
  // installs over it and starts the program again.
  const std::string arguments = "/velto-" VELTO_TEST_NEXT_VERSION "-Linux.sh --prefix=" + prefix.string() +
                                " --skip-license --exclude-subdir --wait-pid=" + std::to_string(program.pid()) +
                                " --restart ";
  std::optional<pid_t> installer;
  for (const pid_t child : Adopter::children()) {
    if (command_line(child).find(arguments) != std::string::npos) installer = child;
  }
  ASSERT_TRUE(installer.has_value()) << "no installer runs with " << arguments << "\n" << updater_log;
  const auto installed_status = Adopter::wait_exit(*installer, 60s);
  ASSERT_TRUE(installed_status.has_value()) << command_line(*installer);
  EXPECT_TRUE(WIFEXITED(*installed_status) && WEXITSTATUS(*installed_status) == 0) << *installed_status;
  EXPECT_EQ(read_file(installed), read_file(VELTO_TEST_NEXT_PROGRAM)) << "the next version is in the prefix";

  // The restarted program is the installed next version, runs, shows its window and logs its start.
  std::optional<pid_t> restarted;
  EXPECT_TRUE(velto::testing::eventually(
      [&] {
        for (const pid_t child : Adopter::children()) {
          if (program_of(child) == installed) restarted = child;
        }
        return restarted.has_value();
      },
      30s));
  ASSERT_TRUE(restarted.has_value()) << "the installer started no program";
  EXPECT_TRUE(velto::testing::eventually(
      [&] {
        const auto versions = started_versions(logs);
        return std::ranges::count(versions, VELTO_TEST_NEXT_VERSION) == 1;
      },
      60s))
      << read_file(logs / "updater.log");
  EXPECT_EQ(std::ranges::count(started_versions(logs), VELTO_TEST_VERSION), 1) << "the program ran once before";
  EXPECT_TRUE(velto::testing::eventually([&] { return shows_window(*restarted, "Velto New"); }, 60s));

  // Stopped as a session ends it; nothing of either program is left running.
  ASSERT_EQ(::kill(*restarted, SIGTERM), 0);
  const auto stopped = Adopter::wait_exit(*restarted, 30s);
  ASSERT_TRUE(stopped.has_value());
  EXPECT_TRUE(WIFEXITED(*stopped) && WEXITSTATUS(*stopped) == 0) << "it ends its runs and exits: " << *stopped;
  EXPECT_TRUE(velto::testing::eventually(Adopter::none_left, 30s));
}

}  // namespace
}  // namespace velto::updater
