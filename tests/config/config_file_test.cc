// Loading and saving "config.json": fallbacks, migration, hotkey repairs, the layout and crash safety.
#include "config/config_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <iterator>
#include <limits>

#include "support/temp_dir.h"
#include "support/unprivileged.h"

namespace velto::config {

using window_guard::WindowGuardSpec;
namespace {

// A file that cannot be opened gives an empty string, not an error, so a test that compares two
// files has to make sure that the expected one is not empty.
std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Replaces the whole content. The stream is a temporary, so it is flushed and closed at the end of
// the statement and the next line already sees the complete file.
void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A directory is listed in no fixed order, hence the sort. "config.json" is a prefix of
// "config.json.broken-...", so it sorts first, and the tests rely on that when they take names[1]
// as the kept copy.
std::vector<std::string> entries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Uses lstat so that a symbolic link reports itself and not its target; the checks that a link is
// still a link after a save depend on this.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat facts {};
  EXPECT_EQ(::lstat(path.c_str(), &facts), 0) << path;
  return facts.st_mode;
}

// Strategy parameters holding `depth` arrays, one inside the other.
nlohmann::json nested_params(int depth) {
  // Depth 1 is the empty array itself and each pass wraps it once more, so depth 3 gives [[[]]].
  nlohmann::json inner = nlohmann::json::array();
  for (int i = 1; i < depth; ++i) inner = nlohmann::json::array({std::move(inner)});
  return nlohmann::json{{"intervalMs", 100}, {"nested", std::move(inner)}};
}

// Pins the language, so that the bytes compared with the stored golden file do not hang on
// whatever language the defaults carry.
AppConfig english_defaults() {
  AppConfig config = default_app_config();
  config.preference.language = LanguagePref::en_us;
  return config;
}

// A document as the writer gives it, with one behaviour key replaced or added.
std::string document_with(std::string_view behavior_extra, std::string_view hotkeys = "") {
  // The pieces are joined as plain text: behavior_extra is a complete "key": value pair without a
  // leading comma, while hotkeys is just the value. The braces added at the end close "preference"
  // and the document, so hotkeys land inside "preference".
  std::string text = R"({"behavior": {"intervalMs": 100)";
  if (!behavior_extra.empty()) text += ", " + std::string(behavior_extra);
  text += R"(}, "preference": {"language": "en-US")";
  if (!hotkeys.empty()) text += R"(, "hotkeys": )" + std::string(hotkeys);
  return text + "}}";
}

class ConfigFileTest : public ::testing::Test {
 protected:
  // Loads and returns what went to standard error.
  std::string load_capturing(AppConfig& out) {
    ::testing::internal::CaptureStderr();
    // Runs while standard error is being captured. Only one such capture can be active at a time,
    // so callers must not start their own around this helper.
    out = load(path_);
    return ::testing::internal::GetCapturedStderr();
  }

  // Must stay declared before path_, whose initialiser uses it; members are built in the order of
  // their declaration.
  velto::testing::TempDir dir_;
  std::filesystem::path path_ = dir_ / "config.json";
};

TEST_F(ConfigFileTest, SavesTheDefaultDocumentInTheStoredLayout) {
  ASSERT_TRUE(save(path_, english_defaults()));
  std::string golden = read_bytes(std::filesystem::path(VELTO_CONFIG_GOLDEN_DIR) / "default_config.json");
  // Without this check a missing golden file would read as empty and the comparison below would
  // report a puzzling difference.
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(read_bytes(path_), golden);
  EXPECT_EQ(entries(dir_.path()), std::vector<std::string>{"config.json"});  // no temporary file left
}

// A umask of 0 removes no permission bits, so the modes 0700 and 0600 must come from the save
// itself. The second save covers replacing an existing file, which must end with the same mode as
// creating one.
TEST_F(ConfigFileTest, TheSavedFileAndItsFolderAreForTheUserAloneWhateverTheUmask) {
  for (const mode_t mask : {mode_t{0}, mode_t{022}}) {
    SCOPED_TRACE(mask);
    velto::testing::TempDir dir;
    const auto folder = dir / "com.velto.app";
    // The umask belongs to the whole process. It is put back before the first assertion, because a
    // failing ASSERT leaves the function and would pass the changed mask on to later tests.
    const mode_t saved = ::umask(mask);
    const auto saved_once = save(folder / "config.json", english_defaults());
    const auto saved_again = save(folder / "config.json", english_defaults());  // over the first
    ::umask(saved);
    ASSERT_TRUE(saved_once && saved_again);
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    // The mask 07777 drops the file type bits, leaving the permissions and the special bits.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat((folder / "config.json").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
  }
}

TEST_F(ConfigFileTest, ReadsBackWhatItSaved) {
  AppConfig config = english_defaults();
  config.behavior.template_sets = {TemplateSet{"default", WindowGuardSpec{.exe = "a.exe"},
                                               {TemplateVariant{"templates/t.png", 0.5f, std::vector<std::string>{}, TemplateTargetSpec{}}}}};
  config.behavior.mode_state = ModeState{ModeStateFree{}, ModeStateStaticLock{TargetSpec{ScreenPoint{1, 2, std::nullopt}}}, std::nullopt};
  config.behavior.intent_id = "steady_click";
  ASSERT_TRUE(save(path_, config));
  AppConfig loaded;
  // Empty output matters as much as equality: a file written by save must load with no complaint
  // and no repair message.
  EXPECT_EQ(load_capturing(loaded), "");
  EXPECT_EQ(loaded, config);
}

TEST_F(ConfigFileTest, MissingFileGivesDefaultsSilentlyAndCreatesNothing) {
  AppConfig loaded;
  EXPECT_EQ(load_capturing(loaded), "");
  AppConfig expected = default_app_config();
  EXPECT_EQ(loaded, expected);
  // The defaults live in memory only; loading alone must not write them out.
  EXPECT_TRUE(entries(dir_.path()).empty());
}

TEST_F(ConfigFileTest, MalformedFileGivesDefaultsAndIsKeptBesideItself) {
  struct Case {
    std::string bytes;
    std::string error;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {" \n\t ", "EOF while parsing a value at line 2 column 2"},
      {"\xef\xbb\xbf" + document_with(""), "expected value at line 1 column 1"},
      {document_with("") + "\n{}", "trailing characters at line 2 column 1"},
      {R"({"behavior": {"intervalMs": 100}, "preference": {"theme": "Dark"}})",
       "unknown variant `Dark`, expected one of `light`, `dark`, `system` at line 1 column 64"},
      // Read as infinity it would be written back as null, which no later start could read.
      {document_with(R"("runtimeLocateThreshold": 1e39)"),
       "invalid value: floating point `1e39`, expected a finite number at line 1 column 63"},
  };
  for (const auto& c : cases) {
    // Each case gets its own folder, so that exactly two entries, the file and its copy, can be
    // expected.
    velto::testing::TempDir dir;
    auto path = dir / "config.json";
    write_bytes(path, c.bytes);
    ::testing::internal::CaptureStderr();
    AppConfig loaded = load(path);
    std::string said = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(loaded, default_app_config()) << c.error;
    EXPECT_EQ(read_bytes(path), c.bytes) << "the file itself is not touched";
    auto names = entries(dir.path());
    ASSERT_EQ(names.size(), 2u) << c.error;
    EXPECT_TRUE(names[1].starts_with("config.json.broken-")) << names[1];
    EXPECT_EQ(read_bytes(dir / names[1]), c.bytes);
    // Two lines in this order: first why the parse failed, then where the copy lies. The file is
    // copied and not moved, so the original bytes are still checked under both names.
    EXPECT_EQ(said, "Failed to parse config, using defaults: " + c.error + "\n" +
                        "[Config] the unreadable config.json is kept as " + (dir / names[1]).string() + "\n");
  }
}

TEST_F(ConfigFileTest, AcceptsWhiteSpaceAfterTheDocument) {
  write_bytes(path_, document_with("") + " \r\n\t\n  ");
  AppConfig loaded;
  EXPECT_EQ(load_capturing(loaded), "");
  EXPECT_EQ(loaded.behavior.interval_ms, 100u);
}

// Only the exact value 10000 is dropped, and the file is rewritten without it at once. The
// neighbours 9999 and 10001 count as the user's own choice: they are kept and the file is left
// byte for byte as it was.
TEST_F(ConfigFileTest, MigratesTheRetiredTrackingLimit) {
  write_bytes(path_, document_with(R"("runtimeTrackingMaxDurationMs": 10000)"));
  AppConfig loaded;
  load_capturing(loaded);
  EXPECT_FALSE(loaded.behavior.runtime_tracking_max_duration_ms);
  EXPECT_EQ(read_bytes(path_).find("runtimeTrackingMaxDurationMs"), std::string::npos);
  // The migrated file has to match a fresh indented serialisation of the loaded settings, not just
  // lack the one key.
  EXPECT_EQ(read_bytes(path_), json_record::to_text(loaded, json_record::Layout::indented));

  for (std::uint64_t kept : {9999u, 10001u}) {
    std::string bytes = document_with(R"("runtimeTrackingMaxDurationMs": )" + std::to_string(kept));
    write_bytes(path_, bytes);
    load_capturing(loaded);
    EXPECT_EQ(loaded.behavior.runtime_tracking_max_duration_ms, kept);
    EXPECT_EQ(read_bytes(path_), bytes) << "nothing to repair: not written";
  }
}

// A binding that differs only in letter case is rewritten in upper case and stored. The keys
// absent from the document take their defaults, so the loaded set equals the default one.
TEST_F(ConfigFileTest, NormalisesOrResetsHotkeys) {
  write_bytes(path_, document_with("", R"({"panicStop": "ctrl+f8"})"));
  AppConfig loaded;
  EXPECT_EQ(load_capturing(loaded), "");
  EXPECT_EQ(loaded.preference.hotkeys, default_hotkeys());
  EXPECT_NE(read_bytes(path_).find(R"("panicStop": "CTRL+F8")"), std::string::npos);

  // Two actions on the same key, or an empty binding, reset the whole set and not just the entry
  // at fault. The reset is also saved, which the re-read below confirms.
  for (const char* hotkeys : {R"({"startStop": "F9", "recordNew": "F9"})", R"({"toggleWindow": ""})"}) {
    write_bytes(path_, document_with("", hotkeys));
    EXPECT_EQ(load_capturing(loaded), "") << "reset silently";
    EXPECT_EQ(loaded.preference.hotkeys, default_hotkeys()) << hotkeys;
    EXPECT_EQ(json_record::read_text<AppConfig>(read_bytes(path_))->preference.hotkeys, default_hotkeys());
  }
}

TEST_F(ConfigFileTest, KeepsValuesThatOnlyLaterChecksRefuse) {
  // Loading validates types, not ranges: the update and the run decide what such values mean.
  std::string bytes = R"({"behavior": {"intervalMs": 99999999999999, "runtimeLocateThreshold": 1.5, )"
                      R"("runtimeVoteRadiusPx": 0, "runtimeHitDedupGridPx": -4}, "preference": {}})";
  write_bytes(path_, bytes);
  AppConfig loaded;
  EXPECT_EQ(load_capturing(loaded), "");
  // This interval does not fit into 32 bits, so it also shows that the count is read at 64-bit
  // width.
  EXPECT_EQ(loaded.behavior.interval_ms, 99999999999999u);
  EXPECT_EQ(loaded.behavior.runtime_locate_threshold, 1.5f);
  EXPECT_EQ(loaded.behavior.runtime_vote_radius_px, 0u);
  EXPECT_EQ(loaded.behavior.runtime_hit_dedup_grid_px, -4);
  EXPECT_EQ(read_bytes(path_), bytes) << "nothing to repair: not written";
}

// The start-up save after a file that did not parse replaces it only once its copy is on disk; when
// the copy's name is taken (here by folders, for every second the test could run in), the user's
// file stays as it is, and the next save that can keep the copy replaces it.
TEST_F(ConfigFileTest, AFileThatDidNotParseIsReplacedOnlyOnceItsCopyIsKept) {
  // The comma before the closing brace makes this invalid JSON while it still looks like a user's
  // hand edit.
  const std::string mine = "{\"behavior\": {\"intervalMs\": 100,}}";
  write_bytes(path_, mine);
  const auto now = std::chrono::system_clock::now();
  std::vector<std::filesystem::path> taken;
  // The copy's name carries a time stamp in whole seconds, so one folder is made for each second
  // from two before now to 300 after it, 303 in all. The test has to finish within that span for
  // the names to stay blocked.
  for (int s = -2; s <= 300; ++s) {
    std::time_t t = std::chrono::system_clock::to_time_t(now + std::chrono::seconds(s));
    std::tm tm{};
    // The stamp ends in "Z", so it must be built from UTC; local time would block the wrong names
    // on a machine in another zone.
    gmtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
    taken.push_back(dir_ / (std::string("config.json.broken-") + stamp));
    std::filesystem::create_directory(taken.back());
  }

  AppConfig loaded;
  const std::string said = load_capturing(loaded);
  EXPECT_EQ(loaded, default_app_config());
  // Failing to keep the copy is reported but does not stop the load, which still returns the
  // defaults.
  EXPECT_NE(said.find("[Config] keeping a copy of the unreadable config.json failed: config.json.broken-"), std::string::npos)
      << said;
  ::testing::internal::CaptureStderr();
  auto saved = save(path_, loaded);
  const std::string save_said = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(saved) << "the first save may not replace what it could not keep";
  EXPECT_TRUE(saved.error().starts_with(
      "failed to write config: keeping a copy of the file that does not parse failed: config.json.broken-"))
      << saved.error();
  // The blocking folder is met as "File exists": an entry that already has the name is neither
  // overwritten nor reused.
  EXPECT_TRUE(saved.error().ends_with(": File exists (os error 17)")) << saved.error();
  EXPECT_EQ(read_bytes(path_), mine) << "the user's file stays as it is";
  // The blocking folders plus config.json itself; one more entry would be a leftover of the
  // refused save.
  EXPECT_EQ(entries(dir_.path()).size(), taken.size() + 1) << "no temporary file left";

  // Frees the names, so that the next save can make the copy that the load could not.
  for (const auto& folder : taken) std::filesystem::remove(folder);
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(save(path_, loaded));
  ::testing::internal::GetCapturedStderr();
  auto names = entries(dir_.path());
  ASSERT_EQ(names.size(), 2u);
  EXPECT_TRUE(names[1].starts_with("config.json.broken-")) << names[1];
  // The load's attempt failed, so this copy was made by the save. Its bytes are the user's text
  // and not the defaults that now stand in config.json.
  EXPECT_EQ(read_bytes(dir_ / names[1]), mine) << "kept before the file was replaced";
  EXPECT_EQ(read_bytes(path_), json_record::to_text(default_app_config(), json_record::Layout::indented));

  // A copy already on disk (the start-up load's) is enough; a second is not made.
  write_bytes(path_, mine);
  ASSERT_TRUE(save(path_, loaded));
  // The same broken text was written again, so the copy from before already holds it and the count
  // stays at two.
  EXPECT_EQ(entries(dir_.path()).size(), 2u);
}

// A regular file used as a folder fails while the directories are created, and a folder in the
// file's place fails at the write. Each step has its own prefix, followed by the system's text and
// error number.
TEST_F(ConfigFileTest, ReportsSaveFailuresWithTheirPrefixes) {
  write_bytes(dir_ / "file", "x");
  auto no_dir = save(dir_ / "file" / "sub" / "config.json", english_defaults());
  ASSERT_FALSE(no_dir);
  EXPECT_EQ(no_dir.error(), "failed to create config dir: Not a directory (os error 20)");

  std::filesystem::create_directory(path_);
  auto is_dir = save(path_, english_defaults());
  ASSERT_FALSE(is_dir);
  EXPECT_EQ(is_dir.error(), "failed to write config: Is a directory (os error 21)");
  EXPECT_EQ(entries(dir_.path()), (std::vector<std::string>{"config.json", "file"})) << "no temporary file left";
}

TEST_F(ConfigFileTest, KeepsTheOldFileWhenWritingFailsHalfWay) {
  ASSERT_TRUE(save(path_, english_defaults()));
  const std::string old_bytes = read_bytes(path_);
  AppConfig bigger = english_defaults();
  // Fifty template sets push the serialised text past the 512 bytes that the child may write.
  bigger.behavior.template_sets.assign(50, TemplateSet{"default", std::nullopt, {}});

  // The child may write only 512 bytes into any file: the save fails part-way with a real error.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // By default this signal ends the process when the size limit is hit. Ignored, the write
    // returns an error instead, and that error path is what the test is after.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{512, 512};
    setrlimit(RLIMIT_FSIZE, &limit);
    auto saved = save(path_, bigger);
    // Leaves with _exit so that the fixture is not destroyed in the child; its destructors would
    // work on the folder that the parent still has to examine. The exit code carries the verdict,
    // since a failed expectation in the child would not be counted by the parent.
    _exit(!saved && saved.error() == "failed to write config: File too large (os error 27)" ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the save failed with the write error";
  // The old file is complete and the half-written data is gone, so the new text cannot have been
  // written straight into config.json.
  EXPECT_EQ(read_bytes(path_), old_bytes);
  EXPECT_EQ(entries(dir_.path()), std::vector<std::string>{"config.json"});
}

TEST_F(ConfigFileTest, StartsOnTheDefaultsWhateverStandsInPlaceOfTheFile) {
  std::filesystem::create_directory(dir_ / "folder");
  // Opening a fifo for reading normally waits for a writer, and none ever comes here. A load that
  // simply opened it would hang the test.
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  // An endless source reached through a link: the kind of file has to be judged by the link's
  // target and not by the link.
  std::filesystem::create_symlink("/dev/zero", dir_ / "zero");
  std::filesystem::create_symlink(dir_ / "nowhere", dir_ / "dangling");
  for (const char* name : {"folder", "fifo", "zero", "dangling"}) {
    const auto path = dir_ / name;
    const auto before = entries(dir_.path());
    // In a child with little memory: a reader that reads /dev/zero without end dies there quickly.
    std::fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Limits the address space to 512 MiB, so that endless reading ends in a failed allocation.
      // That surfaces as an exception and exit code 2, or as an abnormal end, and either one fails
      // the parent's check.
      rlimit limit{512u << 20, 512u << 20};
      setrlimit(RLIMIT_AS, &limit);
      try {
        ::testing::internal::CaptureStderr();
        AppConfig loaded = load(path);
        bool silent = ::testing::internal::GetCapturedStderr().empty();
        _exit(loaded == default_app_config() && silent ? 0 : 1);
      } catch (...) {
        _exit(2);  // never back into the test runner from a child
      }
    }
    int status = 0;
    waitpid(child, &status, 0);
    // Code 0 needs both the default settings and an empty standard error. WIFEXITED comes first
    // because a child ended by a signal has no exit code to look at.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << name << ": the defaults, silently";
    EXPECT_EQ(entries(dir_.path()), before) << name << ": nothing moved or created";
  }

  // What is not a regular file is not replaced either; a dangling link gets its file.
  struct Case {
    const char* name;
    const char* error;
  } saves[] = {{"folder", "failed to write config: Is a directory (os error 21)"},
               {"fifo", "failed to write config: not a regular file"},
               {"zero", "failed to write config: not a regular file"}};
  for (const auto& c : saves) {
    auto saved = save(dir_ / c.name, english_defaults());
    ASSERT_FALSE(saved) << c.name;
    EXPECT_EQ(saved.error(), c.error);
  }
  // The refused saves must not have swapped the special files for regular ones; a rename over
  // these names would have done just that.
  EXPECT_TRUE(S_ISFIFO(mode_of(dir_ / "fifo")));
  EXPECT_TRUE(S_ISLNK(mode_of(dir_ / "zero")));
  // The link's target does not exist yet, so the save creates "nowhere" and leaves the link in
  // place.
  ASSERT_TRUE(save(dir_ / "dangling", english_defaults()));
  EXPECT_TRUE(S_ISLNK(mode_of(dir_ / "dangling")));
  EXPECT_EQ(read_bytes(dir_ / "nowhere"), json_record::to_text(english_defaults(), json_record::Layout::indented));
}

// An unreadable file may still hold good settings, so it is handled differently from one that does
// not parse: a save refuses to replace it, and a load renames it to the broken-file name. That
// frees config.json for the next save.
TEST_F(ConfigFileTest, AFileThatCannotBeReadIsMovedAsideAndNeverReplaced) {
  const std::string mine = document_with(R"("runtimeRetryMax": 7)");
  write_bytes(path_, mine);
  // Permission bits do not hold back root, which is why the loads and saves below run inside
  // in_unprivileged_child.
  ASSERT_EQ(::chmod(path_.c_str(), 0), 0);
  // No save may replace it while it stands there.
  EXPECT_TRUE(velto::testing::in_unprivileged_child(dir_.path(), [&] {
    auto saved = save(path_, english_defaults());
    return !saved && saved.error() == "failed to write config: Permission denied (os error 13)";
  }));
  ASSERT_EQ(entries(dir_.path()), std::vector<std::string>{"config.json"});
  // The size can be read from the directory entry's metadata without permission to open the file,
  // so the mode need not be changed yet.
  EXPECT_EQ(std::filesystem::file_size(path_), mine.size());

  // The start: load, then the first save.
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(velto::testing::in_unprivileged_child(dir_.path(), [&] {
    AppConfig loaded = load(path_);
    // The order counts: this save succeeds only because the load just before it has moved the
    // unreadable file away.
    return loaded == default_app_config() && save(path_, loaded).has_value();
  }));
  const std::string said = ::testing::internal::GetCapturedStderr();
  auto names = entries(dir_.path());
  ASSERT_EQ(names.size(), 2u);
  EXPECT_TRUE(names[1].starts_with("config.json.broken-")) << names[1];
  // The mode is still 0, as a rename keeps it; a copy could not have been made without reading the
  // file. The chmod that follows lets the test itself look at the bytes.
  EXPECT_EQ(mode_of(dir_ / names[1]) & 07777, 0u);
  ASSERT_EQ(::chmod((dir_ / names[1]).c_str(), 0600), 0);
  EXPECT_EQ(read_bytes(dir_ / names[1]), mine) << "the user's file, under the broken-file name";
  // There is no "Failed to parse" line here, since the content was never read.
  EXPECT_EQ(said, "[Config] the unreadable config.json is kept as " + (dir_ / names[1]).string() + "\n");
  EXPECT_EQ(read_bytes(path_), json_record::to_text(default_app_config(), json_record::Layout::indented));
}

TEST_F(ConfigFileTest, AFileTooLargeToBeSettingsIsMovedAside) {
  // One byte more than 16 MiB, all spaces. Had it been parsed, the outcome would be that of the
  // blank file in the malformed cases: a parse message and a copy beside the original.
  const std::string huge(16 * 1024 * 1024 + 1, ' ');
  write_bytes(path_, huge);
  AppConfig loaded;
  const std::string said = load_capturing(loaded);
  EXPECT_EQ(loaded, default_app_config());
  auto names = entries(dir_.path());
  // A single entry means that the file was moved, not copied, and that the defaults were not
  // written in its place.
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(names[0].starts_with("config.json.broken-")) << names[0];
  EXPECT_EQ(std::filesystem::file_size(dir_ / names[0]), huge.size());
  EXPECT_EQ(said, "[Config] the unreadable config.json is kept as " + (dir_ / names[0]).string() + "\n");
}

// The chain runs from config.json through "middle" to real/settings.json. The save must follow it
// to the end and replace the last file there; replacing config.json itself would cut the link and
// leave the real settings stale.
TEST_F(ConfigFileTest, SavingThroughALinkReplacesItsTargetAndKeepsTheMode) {
  std::filesystem::create_directory(dir_ / "real");
  const auto real = dir_ / "real" / "settings.json";
  write_bytes(real, document_with(""));  // settings as the program reads them: nothing to keep aside
  ASSERT_EQ(::chmod(real.c_str(), 0600), 0);
  // A relative target is resolved from the folder that holds the link, not from the working
  // directory, so the save has to join the two while it follows the chain.
  std::filesystem::create_symlink("real/settings.json", dir_ / "middle");  // relative to the link's folder
  std::filesystem::create_symlink(dir_ / "middle", path_);

  AppConfig config = english_defaults();
  config.behavior.interval_ms = 250;
  ASSERT_TRUE(save(path_, config));
  EXPECT_TRUE(S_ISLNK(mode_of(path_))) << "the link stays a link";
  EXPECT_TRUE(S_ISLNK(mode_of(dir_ / "middle")));
  EXPECT_EQ(mode_of(real) & 07777, 0600u) << "the file keeps its mode";
  EXPECT_EQ(read_bytes(real), json_record::to_text(config, json_record::Layout::indented));
  // Looks in the target's folder, because that is where a temporary file meant to replace the
  // target would be left.
  EXPECT_EQ(entries(dir_ / "real"), std::vector<std::string>{"settings.json"}) << "no temporary file left";

  AppConfig loaded;
  EXPECT_EQ(load_capturing(loaded), "");
  EXPECT_EQ(loaded, config);
}

TEST_F(ConfigFileTest, SavesOnlyWhatCanBeReadBack) {
  // The file nests the parameters four levels deep (document, behavior, strategy, params): 123
  // arrays inside them is as deep as the reader goes.
  AppConfig deepest = english_defaults();
  // Four levels around the parameters plus 123 arrays make 127 levels in total, the deepest that
  // is accepted.
  deepest.behavior.strategy.params = nested_params(123);
  ASSERT_TRUE(save(path_, deepest));
  AppConfig loaded;
  EXPECT_EQ(load_capturing(loaded), "");
  EXPECT_EQ(loaded, deepest);

  const std::string kept = read_bytes(path_);
  AppConfig deeper = english_defaults();
  // One more array makes 128 levels. The save is refused before anything is written, so the
  // earlier file keeps its bytes.
  deeper.behavior.strategy.params = nested_params(124);
  auto refused = save(path_, deeper);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "failed to serialize config: recursion limit exceeded");
  EXPECT_EQ(read_bytes(path_), kept);

  // A float that became infinite in memory would be written as null where a number is required.
  AppConfig infinite = english_defaults();
  infinite.behavior.runtime_locate_threshold = std::numeric_limits<float>::infinity();
  auto not_finite = save(path_, infinite);
  ASSERT_FALSE(not_finite);
  // The message is that of a reader meeting null where it needs a number, so the text is checked
  // for being readable before it replaces the file.
  EXPECT_EQ(not_finite.error(), "failed to serialize config: invalid type: null, expected f32");
  EXPECT_EQ(read_bytes(path_), kept);
}

// Values from 0 to 1 count, both ends included; 1.5 and -0.1 fall back to 0.75 and are not clamped
// to the nearer end. A missing file gives the same fallback.
TEST_F(ConfigFileTest, ReadsTheLocateThresholdAfreshWithoutWriting) {
  struct Case {
    const char* value;
    float threshold;
  } cases[] = {{"1.5", 0.75f}, {"-0.1", 0.75f}, {"0", 0.0f}, {"1", 1.0f}, {"0.5", 0.5f}};
  for (const auto& c : cases) {
    // Lower-case hotkeys would make the start-up load write; the re-read must not.
    std::string bytes = document_with(std::string(R"("runtimeLocateThreshold": )") + c.value, R"({"startStop": "f8"})");
    write_bytes(path_, bytes);
    EXPECT_EQ(locate_threshold_at(path_), c.threshold) << c.value;
    EXPECT_EQ(read_bytes(path_), bytes);
  }
  EXPECT_EQ(locate_threshold_at(dir_ / "missing.json"), 0.75f);

  // The path is held for the whole process, and these lines need it still unset. Nothing that runs
  // earlier in the same process may call set_config_path.
  EXPECT_FALSE(config_path());
  EXPECT_EQ(configured_locate_threshold(), 0.75f);
  write_bytes(path_, document_with(R"("runtimeLocateThreshold": 0.25)"));
  EXPECT_TRUE(set_config_path(path_));
  // The path can be set only once: the second call reports false and the first path stays in
  // force, as the 0.25 read from it shows.
  EXPECT_FALSE(set_config_path(dir_ / "other.json"));
  EXPECT_EQ(configured_locate_threshold(), 0.25f);
}

}  // namespace
}  // namespace velto::config
