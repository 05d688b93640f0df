// The private capture folder: where it goes, the folders it refuses (wrong mode, another owner, a
// symbolic link in its place), the pruning of captures older than an hour, and how captures and
// templates are written into such folders.
#include "screen/capture_folder.h"
#include "screen/screen_capture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace velto::screen {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(CaptureFolderTest, LivesUnderTheRuntimeDirectoryWhenThereIsOne) {
  TempDir runtime;
  ScopedEnv env("XDG_RUNTIME_DIR", runtime.path().string());
  auto dir = capture_dir();
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, runtime / "velto" / "captures");
  EXPECT_EQ(mode_of(runtime / "velto"), 0700u);
  EXPECT_EQ(mode_of(*dir), 0700u);
  EXPECT_EQ(capture_dir(), dir);  // an existing private folder is taken as it is
}

TEST(CaptureFolderTest, OtherwiseAFolderOfTheUserInTheTemporaryDirectory) {
  TempDir temp;
  ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
  ScopedEnv tmpdir("TMPDIR", temp.path().string());
  auto dir = capture_dir();
  ASSERT_TRUE(dir) << dir.error();
  fs::path app = temp / ("velto-" + std::to_string(geteuid()));
  EXPECT_EQ(*dir, app / "captures");
  EXPECT_EQ(mode_of(app), 0700u);
  EXPECT_EQ(mode_of(*dir), 0700u);
}

// Another user's folder planted under our name in the shared temporary directory (made here as
// root and given to another uid) cannot stop the captures: the user's own cache folder takes them,
// and keeps them once the planted folder is gone, so the program keeps to one place.
TEST(CaptureFolderTest, ANameTakenInTheTemporaryDirectoryMovesTheCapturesToTheUsersCache) {
  if (geteuid() != 0) GTEST_SKIP() << "planting a folder owned by another user needs root";
  TempDir temp;
  TempDir cache;
  ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
  ScopedEnv tmpdir("TMPDIR", temp.path().string());
  ScopedEnv cache_home("XDG_CACHE_HOME", cache.path().string());
  const fs::path planted = temp / ("velto-" + std::to_string(geteuid()));
  fs::create_directory(planted);
  chmod(planted.c_str(), 0700);
  ASSERT_EQ(chown(planted.c_str(), 65534, 65534), 0);
  auto dir = capture_dir();
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, cache / "velto" / "captures");
  EXPECT_EQ(mode_of(cache / "velto"), 0700u);
  EXPECT_EQ(mode_of(*dir), 0700u);
  EXPECT_FALSE(fs::exists(planted / "captures"));
  fs::remove(planted);
  EXPECT_EQ(capture_dir(), dir);
  EXPECT_FALSE(fs::exists(planted));
}

TEST(CaptureFolderTest, RefusesAFolderThatIsNotPrivate) {
  TempDir base;
  fs::create_directory(base / "open");
  chmod((base / "open").c_str(), 0755);
  EXPECT_EQ(private_capture_dir(base.path(), "open").error(),
            "capture folder " + (base / "open").string() + ": is not private (mode 0700)");

  // Someone else's folder, planted where ours would go, is refused even with the right mode.
  fs::create_directory(base / "foreign");
  chmod((base / "foreign").c_str(), 0700);
  if (geteuid() == 0) {
    ASSERT_EQ(chown((base / "foreign").c_str(), 65534, 65534), 0);
    EXPECT_EQ(private_capture_dir(base.path(), "foreign").error(),
              "capture folder " + (base / "foreign").string() + ": is owned by another user");
  }

  // A symbolic link is never followed, even to a private folder of ours.
  fs::create_directory(base / "real");
  chmod((base / "real").c_str(), 0700);
  fs::create_directory_symlink(base / "real", base / "link");
  EXPECT_EQ(private_capture_dir(base.path(), "link").error(),
            "capture folder " + (base / "link").string() + ": is not a directory");

  // The same checks hold for the "captures" folder inside.
  fs::create_directory(base / "app");
  chmod((base / "app").c_str(), 0700);
  std::ofstream(base / "app" / "captures") << "a file";
  EXPECT_EQ(private_capture_dir(base.path(), "app").error(),
            "capture folder " + (base / "app" / "captures").string() + ": is not a directory");
}

// Captures and templates are written under a fresh name and renamed: whatever had the name before
// (a link planted to another file, an older file open to others) is replaced, never written
// through, and the new file is the user's alone even under a file mask of 000.
TEST(CaptureFolderTest, AWrittenFileReplacesWhatHadItsNameAndIsTheUsersAlone) {
  TempDir dir;
  const fs::path victim = dir / "victim";
  std::ofstream(victim) << "the victim's";
  ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> plant;
  };
  const Case cases[] = {
      {"nothing", [](const fs::path&) {}},
      {"a link to another file", [&](const fs::path& at) { fs::create_symlink(victim, at); }},
      {"a dangling link", [&](const fs::path& at) { fs::create_symlink(dir / "nowhere", at); }},
      {"a file open to others", [](const fs::path& at) {
         std::ofstream(at) << "old";
         ::chmod(at.c_str(), 0666);
       }},
  };
  const mode_t own = ::umask(0);
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path path = dir / ("tpl_" + std::to_string(++number) + ".png");
    c.plant(path);
    ASSERT_TRUE(write_file_replacing(path, {'p', 'n', 'g'}));
    EXPECT_EQ(fs::symlink_status(path).type(), fs::file_type::regular);
    EXPECT_EQ(mode_of(path), 0600u);
    std::ifstream in(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "png");
  }
  ::umask(own);
  std::ifstream in(victim);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the victim's");
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
}

TEST(CaptureFolderTest, PruningDeletesOnlyCapturesOlderThanAnHour) {
  TempDir dir;
  const std::uint64_t now = 1734350400000;
  auto touch = [&](const std::string& name) { std::ofstream(dir / name) << "x"; };
  touch(std::to_string(now - kCaptureMaxAgeMs - 1) + "_abc.png");  // just over an hour
  touch(std::to_string(now - kCaptureMaxAgeMs) + "_abd.png");      // exactly an hour: kept
  touch(std::to_string(now - 5) + "_abe.png");
  touch(std::to_string(now + 5000) + "_abf.png");                  // from the future: kept
  touch("1_not-a-capture.png");
  touch("notes.txt");
  fs::create_directory(dir / "1_abc.png");
  EXPECT_EQ(prune_captures(dir.path(), now), 1u);
  EXPECT_FALSE(fs::exists(dir / (std::to_string(now - kCaptureMaxAgeMs - 1) + "_abc.png")));
  for (const std::string& kept : {std::to_string(now - kCaptureMaxAgeMs) + "_abd.png", std::to_string(now - 5) + "_abe.png",
                                  std::to_string(now + 5000) + "_abf.png", std::string("1_not-a-capture.png"),
                                  std::string("notes.txt"), std::string("1_abc.png")}) {
    EXPECT_TRUE(fs::exists(dir / kept)) << kept;
  }
  EXPECT_EQ(prune_captures(dir / "missing", now), 0u);
}

}  // namespace
}  // namespace velto::screen
