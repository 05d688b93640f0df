// Whole-program tests of setup's wiring: what the real program leaves on disk at start, and that
// the real page reaches the command table and the states setup manages through the bridge.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/velto_process.h"
#include "support/eventually.h"
#include "support/log_lines.h"
#include "support/temp_dir.h"

#include <nlohmann/json.hpp>

namespace {

using namespace std::chrono_literals;
using velto::testing::TempDir;
using velto::testing::VeltoProcess;
namespace fs = std::filesystem;

constexpr std::string_view kProbePrefix = "CONSOLE LOG PROBE ";

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A script run in the main page after its bridge: `body` is the inside of an async function that
// has `ipc` and `probe(value)` (prints one line the test reads back).
fs::path write_probe(const fs::path& folder, const std::string& body) {
  fs::create_directories(folder);
  auto path = folder / "probe.js";
  std::ofstream(path) << "const ipc = window.__VELTO_IPC__;\n"
                         "const probe = (o) => console.log('PROBE ' + JSON.stringify(o));\n"
                         "const answer = async (name, args) => {\n"
                         "  try { return { ok: await ipc.invoke(name, args ?? {}) }; } catch (e) { return { err: e }; }\n"
                         "};\n"
                         "if (ipc.label === 'new') setTimeout(async () => {\n"
                      << body << "\n}, 500);\n";
  return path;
}

// The first probe line of the program's output, parsed, once it appears.
std::optional<nlohmann::json> wait_for_probe(VeltoProcess& app) {
  auto line = app.wait_for_text(kProbePrefix, 30s);
  if (!line) return std::nullopt;
  const std::string& out = app.output();
  auto start = out.find(kProbePrefix);
  auto end = out.find('\n', start);
  if (start == std::string::npos || end == std::string::npos) return std::nullopt;
  auto value = nlohmann::json::parse(out.substr(start + kProbePrefix.size(), end - start - kProbePrefix.size()),
                                     nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

class SetupE2eTest : public ::testing::Test {
 protected:
  fs::path config_file() const { return dir / "home" / "config" / "com.velto.app" / "config.json"; }
  fs::path data_dir() const { return dir / "home" / "data" / "com.velto.app"; }

  TempDir dir;
};

TEST_F(SetupE2eTest, StartSavesTheSettingsAndThePageReachesTheTableAndTheManagedStates) {
  auto script = write_probe(dir / "script", R"JS(
    const status = await answer('get_status');
    const theme = await answer('set_config', { preference: { theme: 'dark' } });
    const strategy = await answer('get_strategy');
    // The picker is managed: a pick waits for the user's press until the page cancels it.
    const picking = answer('pick_target_once');
    await new Promise((resolve) => setTimeout(resolve, 300));
    const cancel = await answer('cancel_pick_target');
    probe({ status, theme, strategy, pick: await picking, cancel, unknown: await answer('no_such_command') });
  )JS");
  VeltoProcess app(dir / "home", {}, {"VELTO_PAGE_CONSOLE=1", "VELTO_E2E_PAGE_SCRIPT=" + script.string()});
  ASSERT_TRUE(app.wait_for_line("[Startup] main window mapped", 30s)) << app.output();
  // The click controller's start-up check saved the (default) settings before any window.
  EXPECT_TRUE(fs::exists(config_file())) << app.output();
  EXPECT_TRUE(fs::is_directory(data_dir() / "templates"));

  auto probe = wait_for_probe(app);
  ASSERT_TRUE(probe.has_value()) << app.output();
  EXPECT_EQ((*probe)["status"], nlohmann::json::parse(R"({"ok":{"status":"Idle","reason":null}})"));
  ASSERT_TRUE((*probe)["theme"].contains("ok")) << probe->dump();
  EXPECT_EQ((*probe)["theme"]["ok"]["preference"]["theme"], "dark");
  EXPECT_EQ((*probe)["strategy"]["ok"]["id"], "fixed_interval");
  EXPECT_EQ((*probe)["cancel"], nlohmann::json::parse(R"({"ok":null})"));
  const std::string pick_error = (*probe)["pick"].value("err", "");
  EXPECT_TRUE(pick_error == "pick cancelled" || pick_error == "failed to receive pick result") << probe->dump();
  EXPECT_EQ((*probe)["unknown"], nlohmann::json::parse(R"({"err":"Command no_such_command not found"})"));
  // set_config went through the controller's store, which saves the file.
  auto stored = nlohmann::json::parse(file_text(config_file()), nullptr, false);
  ASSERT_FALSE(stored.is_discarded());
  EXPECT_EQ(stored["preference"]["theme"], "dark");
}

TEST_F(SetupE2eTest, AnUnreadableSettingsFileIsKeptAsideAndReplacedByTheDefaultsAtStart) {
  fs::create_directories(config_file().parent_path());
  std::ofstream(config_file()) << "{\"behavior\": ";
  VeltoProcess app(dir / "home");
  ASSERT_TRUE(app.wait_for_line("[Startup] main window mapped", 30s)) << app.output();
  auto stored = nlohmann::json::parse(file_text(config_file()), nullptr, false);
  ASSERT_FALSE(stored.is_discarded()) << file_text(config_file());
  EXPECT_TRUE(stored.contains("behavior") && stored.contains("preference"));
  std::vector<std::string> kept;
  for (const auto& entry : fs::directory_iterator(config_file().parent_path())) {
    if (entry.path().filename().string().starts_with("config.json.broken-")) kept.push_back(file_text(entry.path()));
  }
  EXPECT_EQ(kept, std::vector<std::string>{"{\"behavior\": "}) << "what the user wrote is not lost";
}

TEST_F(SetupE2eTest, AFolderOrAFifoInPlaceOfTheSettingsFileStartsOnTheDefaults) {
  struct Case {
    const char* what;
    bool fifo;
    const char* save_error;
  } cases[] = {
      {"a folder", false, "保存初始配置失败: failed to write config: Is a directory (os error 21)"},
      {"a FIFO nobody writes to", true, "保存初始配置失败: failed to write config: not a regular file"},
  };
  for (const auto& c : cases) {
    TempDir home;
    const auto path = home / "config" / "com.velto.app" / "config.json";
    fs::create_directories(c.fifo ? path.parent_path() : path);
    if (c.fifo) {
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    }
    VeltoProcess app(home.path());
    ASSERT_TRUE(app.wait_for_line("[Startup] main window mapped", 30s)) << c.what << "\n" << app.output();
    EXPECT_NE(app.output().find(c.save_error), std::string::npos) << c.what << "\n" << app.output();
    EXPECT_EQ(fs::symlink_status(path).type(), c.fifo ? fs::file_type::fifo : fs::file_type::directory) << c.what;
  }
}

TEST_F(SetupE2eTest, TheCaptureOverlayGetsADesktopSnapshotItsPageMayShow) {
  auto script = write_probe(dir / "script", R"JS(
    const heard = new Promise((resolve) => ipc.listen('fx-capture-snapshot', (e) => resolve(e.payload)));
    const shown = await answer('show_fx_capture_overlay');
    const snapshot = await heard;
    await answer('hide_fx_capture_overlay');
    const path = snapshot.imageRef.split('/').map(encodeURIComponent).join('/');
    const shows = await new Promise((done) => {
      const img = new Image();
      img.onload = () => done(true);
      img.onerror = () => done(false);
      img.src = 'asset://localhost' + path;
    });
    probe({ shown, snapshot, shows });
  )JS");
  VeltoProcess app(dir / "home", {}, {"VELTO_PAGE_CONSOLE=1", "VELTO_E2E_PAGE_SCRIPT=" + script.string()});
  auto probe = wait_for_probe(app);
  ASSERT_TRUE(probe.has_value()) << app.output();
  EXPECT_EQ((*probe)["shown"], nlohmann::json::parse(R"({"ok":null})"));
  ASSERT_TRUE((*probe)["snapshot"]["imageRef"].is_string()) << probe->dump();
  fs::path png = (*probe)["snapshot"]["imageRef"].get<std::string>();
  EXPECT_EQ(file_text(png).substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << png;
  EXPECT_EQ((*probe)["shows"], true) << "the capture folder is one the asset protocol serves";
}

// With no XDG_RUNTIME_DIR, the program's names in the shared temporary folder are the single
// instance's folder and the captures' folder. Another user who made both first neither stops the
// start nor the captures: the program keeps to folders of its own user, and a second start still
// finds the first one there.
TEST_F(SetupE2eTest, AnotherUsersNamesInTheTemporaryFolderStopNeitherTheStartNorTheCaptures) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to make folders owned by another user";
  constexpr uid_t kOther = 65534;  // nobody
  const fs::path tmp = dir / "home" / "tmp";  // the program's TMPDIR
  fs::create_directories(tmp);
  ASSERT_EQ(::chmod(tmp.c_str(), 01777), 0);
  const std::string uid = std::to_string(::geteuid());
  const std::vector<fs::path> squatted = {tmp / ("com.velto.app-" + uid), tmp / ("velto-" + uid)};
  for (const auto& folder : squatted) {
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0) << folder;
    ASSERT_EQ(::chown(folder.c_str(), kOther, kOther), 0) << folder;
  }
  auto script = write_probe(dir / "script", R"JS(
    const heard = new Promise((resolve) => ipc.listen('fx-capture-snapshot', (e) => resolve(e.payload)));
    const shown = await answer('show_fx_capture_overlay');
    const snapshot = await heard;
    await answer('hide_fx_capture_overlay');
    probe({ shown, snapshot });
  )JS");
  const std::vector<std::string> env = {"XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "VELTO_PAGE_CONSOLE=1", "VELTO_E2E_PAGE_SCRIPT=" + script.string()};
  VeltoProcess app(dir / "home", {}, env);
  ASSERT_TRUE(app.wait_for_line("[Startup] main window mapped", 30s)) << app.output();
  auto probe = wait_for_probe(app);
  ASSERT_TRUE(probe.has_value()) << app.output();
  EXPECT_EQ((*probe)["shown"], nlohmann::json::parse(R"({"ok":null})"));
  ASSERT_TRUE((*probe)["snapshot"]["imageRef"].is_string()) << probe->dump();
  const fs::path png = (*probe)["snapshot"]["imageRef"].get<std::string>();
  EXPECT_EQ(file_text(png).substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << png;
  EXPECT_EQ(png.parent_path(), dir / "home" / ".cache" / "velto" / "captures");
  struct stat info {};
  ASSERT_EQ(::stat(png.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, ::geteuid());
  EXPECT_EQ(info.st_mode & 07777, 0700u);

  // The second start hands its arguments to the first through the socket in the data folder.
  VeltoProcess second(dir / "home", {}, {"XDG_RUNTIME_DIR", "XDG_CACHE_HOME"});
  EXPECT_EQ(second.wait_exit(30s), std::optional<int>(0)) << second.output();
  bool socket_found = false;
  for (const auto& entry : fs::directory_iterator(data_dir() / "run")) socket_found |= entry.is_socket();
  EXPECT_TRUE(socket_found);
  // The other user's folders are as they were made: theirs, and empty.
  for (const auto& folder : squatted) {
    ASSERT_EQ(::stat(folder.c_str(), &info), 0) << folder;
    EXPECT_EQ(info.st_uid, kOther) << folder;
    EXPECT_TRUE(fs::is_empty(folder)) << folder;
  }
}

// Whatever file mask the program is started with, what it and its web view make is its user's
// alone: folders 0700, files 0600. Among them the web view's local storage, which holds recordings
// with the text typed in them, the settings, logs, the captures (written as templates are) and the
// single instance's socket.
TEST_F(SetupE2eTest, EveryPathTheProgramMakesIsItsUsersAloneWhateverTheFileMask) {
  auto script = write_probe(dir / "script", R"JS(
    localStorage.setItem('velto-e2e-typed', 'text the user typed');
    const heard = new Promise((resolve) => ipc.listen('fx-capture-snapshot', (e) => resolve(e.payload)));
    const shown = await answer('show_fx_capture_overlay');
    const snapshot = await heard;
    await answer('hide_fx_capture_overlay');
    probe({ shown, snapshot });
  )JS");
  for (const mode_t mask : {mode_t{0}, mode_t{022}}) {
    SCOPED_TRACE("started with file mask 0" + std::to_string(mask >> 6 & 7) + std::to_string(mask >> 3 & 7) +
                 std::to_string(mask & 7));
    TempDir home;
    const mode_t own = ::umask(mask);  // the program inherits it through fork and exec
    auto app = std::make_unique<VeltoProcess>(
        home.path(), std::vector<std::string>{},
        std::vector<std::string>{"XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "VELTO_PAGE_CONSOLE=1", "VELTO_E2E_PAGE_SCRIPT=" + script.string()});
    ::umask(own);
    auto probe = wait_for_probe(*app);
    ASSERT_TRUE(probe.has_value()) << app->output();
    ASSERT_TRUE((*probe)["snapshot"]["imageRef"].is_string()) << probe->dump();
    // The web view writes its storage a moment after the page changed it.
    const auto storage_written = [&] {
      std::error_code error;
      for (fs::recursive_directory_iterator it(home.path(), error), end; !error && it != end; it.increment(error)) {
        if (it->path().extension() == ".localstorage") return true;
      }
      return false;
    };
    ASSERT_TRUE(velto::testing::eventually(storage_written, 30s)) << app->output();
    app.reset();  // ends the program, which closes its storage

    std::vector<std::string> open_to_others;
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(home.path())) {
      // The temporary folder itself is the test's, made for the program to use.
      if (entry.path() == home / "tmp") continue;
      struct stat info {};
      ASSERT_EQ(::lstat(entry.path().c_str(), &info), 0) << entry.path();
      const mode_t mode = info.st_mode & 07777;
      const bool folder = S_ISDIR(info.st_mode);
      files += folder ? 0 : 1;
      const mode_t expected = folder ? 0700 : 0600;
      if (S_ISLNK(info.st_mode) || (S_ISSOCK(info.st_mode) ? (mode & 077) != 0 : mode != expected)) {
        std::ostringstream line;
        line << std::oct << mode << " " << entry.path().lexically_relative(home.path()).string();
        open_to_others.push_back(line.str());
      }
    }
    EXPECT_GT(files, 4u) << "settings, logs, a capture and the web view's storage at least";
    EXPECT_EQ(open_to_others, std::vector<std::string>{});
  }
}

TEST_F(SetupE2eTest, TheMockTraceLogsTheVersionTheRunningProgramAnswers) {
  auto script = write_probe(dir / "script", "probe({ version: await answer('plugin:app|version') });");
  VeltoProcess app(dir / "home", {}, {"VELTO_PAGE_CONSOLE=1", "VELTO_E2E_PAGE_SCRIPT=" + script.string()});
  auto probe = wait_for_probe(app);
  ASSERT_TRUE(probe.has_value()) << app.output();
  ASSERT_TRUE((*probe)["version"].contains("ok")) << probe->dump();
  const std::string running = (*probe)["version"]["ok"];
  EXPECT_EQ(running, VELTO_VERSION) << "the version the build was given";

  VeltoProcess mock(dir / "mock", {"--trace-mock"});
  ASSERT_EQ(mock.wait_exit(30s), 0) << mock.output();
  auto files = velto::testing::entry_names(dir / "mock" / "logs");
  ASSERT_EQ(files.size(), 1u);
  auto lines = velto::testing::parse_lines(dir / "mock" / "logs" / files[0]);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0]["fields"]["event"], "app_start");
  EXPECT_EQ(lines[0]["fields"]["app_version"], running);
}

}  // namespace
