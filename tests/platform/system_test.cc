// The system family: the tick count follows the boot clock, the OS text names the distribution and
// kernel, the text scale comes from GSettings when the schema exists, and launching passes targets
// and arguments as single arguments, never through a shell.
#include "platform/system.h"

#include <gtest/gtest.h>

#include <sys/utsname.h>
#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/eventually.h"
#include "support/temp_dir.h"

namespace velto::platform {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a missing record shows up as a failed
// comparison.
std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Whether the file the started program writes is there; the programs move it into place whole.
bool wait_for_file(const fs::path& path) {
  return velto::testing::eventually([&] { return fs::exists(path); });
}

// Whole milliseconds, rounded down: 12 s and 345678901 ns give 12345. CLOCK_BOOTTIME also counts
// time spent suspended.
std::uint64_t boot_clock_ms() {
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000 + static_cast<std::uint64_t>(now.tv_nsec) / 1000000;
}

TEST(SystemTest, TickCountIsMillisecondsSinceBoot) {
  auto system = default_system();
  // The tick is read between two readings of the same clock, so it must lie within them however
  // slowly the test runs.
  const std::uint64_t before = boot_clock_ms();
  double uptime_seconds = 0;
  std::ifstream("/proc/uptime") >> uptime_seconds;  // in hundredths of a second
  const std::uint64_t tick = system->tick_count_ms();
  const std::uint64_t after = boot_clock_ms();
  EXPECT_GE(tick, before);
  EXPECT_LE(tick, after);
  // The 10 ms allowance covers the coarse unit of /proc/uptime: at 12345 ms the file can say
  // 12.34, which is 12340 here and would fall below `before` without it.
  const double uptime_ms = uptime_seconds * 1000;
  EXPECT_GE(uptime_ms + 10, static_cast<double>(before)) << "the clock counts from the boot";
  EXPECT_LE(uptime_ms, static_cast<double>(tick) + 10);
}

TEST(SystemTest, OsVersionNamesTheDistributionAndKernel) {
  utsname kernel{};
  ASSERT_EQ(uname(&kernel), 0);
  std::string text = default_system()->os_version_text();
  EXPECT_NE(text.find(std::string("(") + kernel.sysname + " " + kernel.release + " " + kernel.machine + ")"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find('"'), std::string::npos) << "quotes of os-release are removed: " << text;
}

// GSettings reads its schemas once per process: each case runs in a child of its own.
TEST(SystemTest, TextScaleComesFromTheGnomeSettingWhenItExists) {
  testing::TempDir dir;
  {
    std::ofstream schema(dir / "org.gnome.desktop.interface.gschema.xml");
    schema << R"(<schemalist><schema id="org.gnome.desktop.interface" path="/org/gnome/desktop/interface/">
<key name="text-scaling-factor" type="d"><default>1.25</default></key></schema></schemalist>)";
  }
  // GSettings loads the compiled schema file, not the XML, so the directory is of no use until
  // this has succeeded.
  ASSERT_EQ(std::system(("glib-compile-schemas " + dir.path().string()).c_str()), 0);
  // The child hands its answer back as its exit status: the schema default of 1.25 becomes 125.
  // The environment changes end with the child, and the memory backend keeps the user's stored
  // settings out of the result.
  EXPECT_EXIT(
      {
        setenv("GSETTINGS_SCHEMA_DIR", dir.path().c_str(), 1);
        setenv("GSETTINGS_BACKEND", "memory", 1);
        std::exit(static_cast<int>(default_system()->text_scale_percent()));
      },
      ::testing::ExitedWithCode(125), "");
  testing::TempDir empty;
  // XDG_DATA_DIRS is redirected too, or a schema installed on the machine would still be found.
  // With no schema the scale is 100.
  EXPECT_EXIT(
      {
        setenv("GSETTINGS_SCHEMA_DIR", empty.path().c_str(), 1);
        setenv("XDG_DATA_DIRS", empty.path().c_str(), 1);
        setenv("GSETTINGS_BACKEND", "memory", 1);
        std::exit(static_cast<int>(default_system()->text_scale_percent()));
      },
      ::testing::ExitedWithCode(100), "");
}

TEST(SystemTest, OpensATargetAsOneArgumentOfXdgOpen) {
  testing::TempDir dir;
  fs::path record = dir / "argv.txt";
  {
    // Each argument is printed in brackets on its own line, so a target split at its space would
    // show as two lines.
    std::ofstream fake(dir / "xdg-open");
    fake << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > '" << record.string() << ".part'\n"
         << "mv '" << record.string() << ".part' '" << record.string() << "'\n";
  }
  // A newly written file has no execute permission, and the PATH search needs it.
  fs::permissions(dir / "xdg-open", fs::perms::owner_all);
  std::string path = std::getenv("PATH");
  setenv("PATH", (dir.path().string() + ":" + path).c_str(), 1);
  auto opened = default_system()->open_with_default_application("https://example.org/a b?x=1;touch /tmp/x");
  // PATH is restored before the assertions, since a failing ASSERT leaves the test at once and
  // later tests share this environment.
  setenv("PATH", path.c_str(), 1);
  ASSERT_TRUE(opened) << opened.error();
  ASSERT_TRUE(wait_for_file(record));
  EXPECT_EQ(read_file(record), "[https://example.org/a b?x=1;touch /tmp/x]\n");
  EXPECT_EQ(default_system()->open_with_default_application("").error(), "nothing to open");
}

TEST(SystemTest, StartsAProgramWithItsArguments) {
  testing::TempDir dir;
  // The spaces matter: if the argument were split, touch would create other files and this one
  // would never appear.
  fs::path made = dir / "made by the child";
  auto pid = default_system()->start_program("/usr/bin/touch", {made.string()});
  ASSERT_TRUE(pid) << pid.error();
  EXPECT_GT(*pid, 0u);
  EXPECT_TRUE(wait_for_file(made));
  // The failure is returned by the call itself, with the path and the system's reason in the text,
  // rather than as a pid that soon exits.
  auto missing = default_system()->start_program("/nonexistent/program", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "cannot start /nonexistent/program: No such file or directory");
}

}  // namespace
}  // namespace velto::platform
