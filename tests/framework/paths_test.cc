/*
 * Checks how PathResolver turns a set of inputs into the application's folders. Most tests build
 * the inputs by hand, so the result does not depend on the machine; the last two go through
 * from_process, which reads the real environment. Each folder is returned as either a path or an
 * error text, and a value that is unset, empty or relative is passed over in favour of the next
 * source, if the folder has one.
 */
#include "framework/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "support/scoped_env.h"

namespace velto::framework {
namespace {

namespace fs = std::filesystem;
using std::nullopt;
using velto::testing::ScopedEnv;

constexpr const char* kId = "com.example.velto";

// The arguments stand in the order XDG_CONFIG_HOME, XDG_DATA_HOME, HOME, TMPDIR. The runtime
// folder is left unset and the executable is fixed; tests that need other values change them in
// the returned object.
PathInputs inputs(std::optional<std::string> xdg_config, std::optional<std::string> xdg_data,
                  std::optional<std::string> home, std::optional<std::string> tmpdir) {
  PathInputs in;
  in.identifier = kId;
  in.xdg_config_home = std::move(xdg_config);
  in.xdg_data_home = std::move(xdg_data);
  in.home = std::move(home);
  in.tmpdir = std::move(tmpdir);
  in.executable = fs::path("/opt/velto/bin/velto");
  return in;
}

// Turns both outcomes into one string, so a table needs a single column for expected paths and
// expected errors.
std::string show(const std::expected<fs::path, std::string>& p) { return p ? p->string() : "error: " + p.error(); }

TEST(PathResolverTest, FoldersFollowTheXdgRules) {
  struct Case {
    const char* what;
    PathInputs in;
    const char* config;
    const char* data;
    const char* logs;
  };
  // The log folder is always expected inside the data folder, so it follows XDG_DATA_HOME and
  // fails along with it. In the normalising row "/x/./data//" becomes "/x/data" before the
  // identifier is added. In the last row "rel" and "home/u" are both relative, which leaves no
  // source at all, and each error names the folder and the variables that were tried.
  const Case cases[] = {
      {"XDG values set", inputs("/x/cfg", "/x/data", "/home/u", nullopt), "/x/cfg/com.example.velto",
       "/x/data/com.example.velto", "/x/data/com.example.velto/logs"},
      {"XDG values unset: under HOME", inputs(nullopt, nullopt, "/home/u", nullopt),
       "/home/u/.config/com.example.velto", "/home/u/.local/share/com.example.velto",
       "/home/u/.local/share/com.example.velto/logs"},
      {"relative XDG values are ignored", inputs("cfg", "./data", "/home/u", nullopt),
       "/home/u/.config/com.example.velto", "/home/u/.local/share/com.example.velto",
       "/home/u/.local/share/com.example.velto/logs"},
      {"empty XDG values are ignored", inputs("", "", "/home/u", nullopt), "/home/u/.config/com.example.velto",
       "/home/u/.local/share/com.example.velto", "/home/u/.local/share/com.example.velto/logs"},
      {"trailing slashes and dots are normalised", inputs("/x/cfg/", "/x/./data//", "/home/u/", nullopt),
       "/x/cfg/com.example.velto", "/x/data/com.example.velto", "/x/data/com.example.velto/logs"},
      {"one XDG value set, the other from HOME", inputs("/x/cfg", nullopt, "/home/u", nullopt),
       "/x/cfg/com.example.velto", "/home/u/.local/share/com.example.velto",
       "/home/u/.local/share/com.example.velto/logs"},
      {"XDG values serve without HOME", inputs("/x/cfg", "/x/data", nullopt, nullopt), "/x/cfg/com.example.velto",
       "/x/data/com.example.velto", "/x/data/com.example.velto/logs"},
      {"nothing usable", inputs(nullopt, "rel", "home/u", nullopt),
       "error: cannot resolve the configuration folder: neither XDG_CONFIG_HOME nor HOME is set to an absolute path",
       "error: cannot resolve the data folder: neither XDG_DATA_HOME nor HOME is set to an absolute path",
       "error: cannot resolve the log folder: neither XDG_DATA_HOME nor HOME is set to an absolute path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PathResolver paths(c.in);
    EXPECT_EQ(show(paths.app_config_dir()), c.config);
    EXPECT_EQ(show(paths.app_data_dir()), c.data);
    EXPECT_EQ(show(paths.app_log_dir()), c.logs);
  }
}

// Unlike the other folders this one cannot fail here: a TMPDIR that is unset, empty or relative
// gives "/tmp". A trailing slash is removed.
TEST(PathResolverTest, TempFolderComesFromTmpdirWhenAbsolute) {
  struct Case {
    std::optional<std::string> tmpdir;
    const char* expected;
  };
  const Case cases[] = {
      {"/var/tmp/u", "/var/tmp/u"}, {"/var/tmp/u/", "/var/tmp/u"}, {nullopt, "/tmp"}, {"", "/tmp"}, {"tmp", "/tmp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tmpdir.value_or("(unset)"));
    EXPECT_EQ(show(PathResolver(inputs(nullopt, nullopt, "/home/u", c.tmpdir)).temp_dir()), c.expected);
  }
}

// There is no fallback. HOME and TMPDIR are both set to absolute paths below, and the runtime
// folder must still be an error when its own variable is not usable.
TEST(PathResolverTest, RuntimeFolderComesOnlyFromXdgRuntimeDir) {
  struct Case {
    std::optional<std::string> value;
    const char* expected;
  };
  const Case cases[] = {
      {"/run/user/1000", "/run/user/1000"},
      {"/run/user/1000/", "/run/user/1000"},
      {nullopt, "error: XDG_RUNTIME_DIR is not set to an absolute path"},
      {"", "error: XDG_RUNTIME_DIR is not set to an absolute path"},
      {"run/user", "error: XDG_RUNTIME_DIR is not set to an absolute path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    PathInputs in = inputs(nullopt, nullopt, "/home/u", "/tmp");
    in.xdg_runtime_dir = c.value;
    EXPECT_EQ(show(PathResolver(in).runtime_dir()), c.expected);
  }
}

TEST(PathResolverTest, ResourceFolderIsTheExecutablesFolder) {
  PathInputs in = inputs(nullopt, nullopt, "/home/u", nullopt);
  EXPECT_EQ(show(PathResolver(in).resource_dir()), "/opt/velto/bin");
  // The inputs carry the failure to read the executable's path instead of raising it. It comes out
  // only when the resource folder is asked for, with its text after the resolver's own prefix.
  in.executable = std::unexpected(std::string("cannot read /proc/self/exe: No such file or directory"));
  EXPECT_EQ(show(PathResolver(in).resource_dir()),
            "error: cannot resolve the resource folder: cannot read /proc/self/exe: No such file or directory");
  // A bare name has no absolute parent folder, so it is refused rather than taken relative to the
  // current directory.
  in.executable = fs::path("velto");
  EXPECT_EQ(show(PathResolver(in).resource_dir()),
            "error: cannot resolve the resource folder: the executable's path \"velto\" is not absolute");
}

// The identifier is added to a base folder as one name. An empty one or "." would give the base
// folder itself, and "../etc" under "/x/cfg" would lead to "/x/etc", outside it.
TEST(PathResolverTest, AnIdentifierThatIsNotOneFolderNameIsRefused) {
  for (const char* id : {"", ".", "..", "com/velto", "../etc"}) {
    SCOPED_TRACE(id);
    PathInputs in = inputs("/x/cfg", "/x/data", "/home/u", nullopt);
    in.identifier = id;
    PathResolver paths(in);
    EXPECT_EQ(show(paths.app_config_dir()),
              "error: cannot resolve the configuration folder: invalid application identifier \"" + std::string(id) +
                  "\"");
    // The data and log folders use the same identifier and must be refused too, although their XDG
    // value is valid.
    EXPECT_FALSE(paths.app_data_dir());
    EXPECT_FALSE(paths.app_log_dir());
  }
}

TEST(PathResolverTest, FromProcessReadsTheEnvironmentAndTheExecutable) {
  ScopedEnv config("XDG_CONFIG_HOME", "/env/cfg");
  // Relative on purpose: the data folder must then come from HOME, while the configuration folder
  // still uses its XDG value.
  ScopedEnv data("XDG_DATA_HOME", "relative/data");
  ScopedEnv home("HOME", "/env/home");
  ScopedEnv tmp("TMPDIR", "/env/tmp");
  ScopedEnv run("XDG_RUNTIME_DIR", "/env/run");
  auto paths = PathResolver::from_process(kId);
  EXPECT_EQ(show(paths.app_config_dir()), "/env/cfg/com.example.velto");
  EXPECT_EQ(show(paths.app_data_dir()), "/env/home/.local/share/com.example.velto");
  EXPECT_EQ(show(paths.temp_dir()), "/env/tmp");
  EXPECT_EQ(show(paths.runtime_dir()), "/env/run");
  // The running program is the test itself, so the expected folder is worked out from the same
  // link in /proc.
  EXPECT_EQ(show(paths.resource_dir()), fs::read_symlink("/proc/self/exe").parent_path().string());
}

TEST(PathResolverTest, FromProcessFallsBackToTheUserDatabaseForHome) {
  // With this variable and HOME both unset, neither can supply the base folder, so the home folder
  // has to come from somewhere other than the environment.
  ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnv home("HOME", std::nullopt);
  auto config_dir = PathResolver::from_process(kId).app_config_dir();
  ASSERT_TRUE(config_dir) << config_dir.error();
  // The home folder differs from user to user, so only the shape is checked: an absolute path that
  // ends in .config and the identifier.
  EXPECT_TRUE(config_dir->is_absolute());
  EXPECT_EQ(config_dir->filename(), kId);
  EXPECT_EQ(config_dir->parent_path().filename(), ".config");
}

}  // namespace
}  // namespace velto::framework
