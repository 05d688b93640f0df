// The updater's logic without a network: state, error-code rules, endpoints, versions, package
// choice, body text, progress arithmetic and the log file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/temp_dir.h"
#include "updater/body_text.h"
#include "updater/endpoints.h"
#include "updater/events.h"
#include "http/http_client.h"
#include "updater/release_client.h"
#include "updater/semver.h"
#include "updater/updater_state.h"

namespace velto::updater {
namespace {

// A file that cannot be opened gives an empty string, not an error, so a test that expects "" also
// passes when the file was never made.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The bytes sit behind a shared pointer to a constant vector, so holders can share one buffer that
// none of them can change through it.
Bytes make_bytes(std::string_view text) { return std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()); }

// Auto-update is the one flag that starts as true; the three busy flags start as false, or the
// first command would find its work already taken.
TEST(UpdaterStateTest, FreshStateHoldsNothingAndAutoUpdateIsOn) {
  UpdaterState state({});
  EXPECT_FALSE(state.downloaded_package());
  EXPECT_FALSE(state.pending_release());
  EXPECT_FALSE(state.stored_endpoints());
  EXPECT_FALSE(state.check_busy || state.download_busy || state.install_busy);
  EXPECT_TRUE(state.auto_update_enabled);
  set_auto_update_enabled(state, false);
  EXPECT_FALSE(state.auto_update_enabled);
}

// A release can be stored incomplete, but it reads back as none until it has both an address and a
// signature, the two things a download needs.
TEST(UpdaterStateTest, PendingReleaseReadsBackOnlyWithUrlAndSignature) {
  UpdaterState state({});
  state.set_pending_release({"1.0.0", "n", "u", std::nullopt});
  EXPECT_FALSE(state.pending_release());
  state.set_pending_release({"1.0.0", "n", std::nullopt, "s"});
  EXPECT_FALSE(state.pending_release());
  state.set_pending_release({"1.0.0", "n", "u", "s"});
  // The two types order their fields differently: the stored release has version, notes, address,
  // signature, while the target that comes back has the notes last.
  EXPECT_EQ(state.pending_release(), (ReleaseTarget{"1.0.0", "u", "s", "n"}));
  state.clear_pending_release();
  // Clearing a second time is allowed and leaves the state as it was.
  state.clear_pending_release();
  EXPECT_FALSE(state.pending_release());
}

TEST(UpdaterStateTest, PackageReadersShareOneBuffer) {
  UpdaterState state({});
  state.set_downloaded_package("1.0.0", std::nullopt, make_bytes("abc"));
  const auto first = state.downloaded_package();
  const auto second = state.downloaded_package();
  ASSERT_TRUE(first && second);
  // Comparing the pointers, not the contents, shows that a reader gets a share of the buffer and
  // no copy of the package.
  EXPECT_EQ(first->bytes.get(), second->bytes.get());
  EXPECT_FALSE(first->url);
}

// Replacing the endpoints also forgets what the old ones offered. Otherwise a package from the
// former server could still be installed after the change.
TEST(UpdaterStateTest, SetUpdaterEndpointsStoresTheListAndDropsReleaseAndPackage) {
  UpdaterState state({});
  const auto generation = state.endpoints_generation();
  state.set_pending_release({"1.0.0", std::nullopt, "u", "s"});
  state.set_downloaded_package("1.0.0", "u", make_bytes("x"));
  set_updater_endpoints(state, " https://a/x ; https://b/y ");
  EXPECT_EQ(state.stored_endpoints(), (std::vector<std::string>{"https://a/x", "https://b/y"}));
  EXPECT_FALSE(state.pending_release());
  EXPECT_FALSE(state.downloaded_package());
  // Only a difference is asked for, so the test does not depend on how the generation number
  // moves.
  EXPECT_NE(state.endpoints_generation(), generation);
  // Three ways to say "no endpoints": no text at all, blanks, and an array whose entries are all
  // blank. Each must remove the list stored just before it.
  for (const std::optional<std::string>& none : {std::optional<std::string>(), std::optional<std::string>("  "),
                                                 std::optional<std::string>("[\" \", \"\"]")}) {
    set_updater_endpoints(state, "https://a/x");
    set_updater_endpoints(state, none);
    EXPECT_FALSE(state.stored_endpoints()) << none.value_or("null");
  }
}

// The guard takes the flag when it is built and gives it back when its scope ends, but only if it
// was the one that took it.
TEST(BusyGuardTest, SecondOwnerIsRefusedAndTheFlagIsFreedOnlyByItsOwner) {
  std::atomic<bool> flag{false};
  {
    BusyGuard first(flag);
    EXPECT_TRUE(first.owned());
    {
      BusyGuard second(flag);
      EXPECT_FALSE(second.owned());
    }
    // The refused guard has been destroyed by now. Had it reset the flag, a third caller could
    // start while the first is still at work.
    EXPECT_TRUE(flag);
  }
  EXPECT_FALSE(flag);
}

// The codes are chosen by looking for a word in the message, with ASCII case ignored. The accented
// É is not folded to E, so that message falls to the general code.
TEST(ErrorCodeRulesTest, EndpointAndSignatureWordsInAnyCase) {
  EXPECT_EQ(endpoint_error_code("No ENDPOINT configured"), kNoEndpoint);
  EXPECT_EQ(endpoint_error_code("ÉNDPOINT"), kCheckFailed);  // another word
  EXPECT_EQ(endpoint_error_code("network time-out"), kCheckFailed);
  EXPECT_EQ(download_error_code(false, "bad SiGnAtUrE"), kInvalidSignature);
  // The word "signature" outweighs the first argument. Without it, true gives the install error
  // and false the download error.
  EXPECT_EQ(download_error_code(true, "bad SiGnAtUrE"), kInvalidSignature);
  EXPECT_EQ(download_error_code(true, "input-output error"), kInstallFailed);
  EXPECT_EQ(download_error_code(false, "input-output error"), kDownloadFailed);
}

TEST(EndpointListTest, ParsesArraysAndSeparatedLists) {
  struct Case {
    std::string text;
    std::vector<std::string> list;
  };
  // The bracketed text with the number 2 is valid JSON but not a list of strings, so it is split
  // at its comma into two pieces that keep their brackets. The one followed by x has no separator
  // and stays a single entry. A repeated address is kept, as the list gives the order of the
  // entries as written.
  const std::vector<Case> cases = {
      {"", {}},
      {" \t\u3000 ", {}},
      {"[\"https://a/1\", \" https://b/2 \"]  ", {"https://a/1", "https://b/2"}},
      {"[\" \", \"\"]", {}},
      {"[\"https://a/1\", 2]", {"[\"https://a/1\"", "2]"}},
      {"[\"https://a/1\"] x", {"[\"https://a/1\"] x"}},
      {"https://a/1;, ;https://b/2 ,,https://a/1", {"https://a/1", "https://b/2", "https://a/1"}},
      {"  https://only/one  ", {"https://only/one"}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_endpoint_list(c.text), c.list) << c.text;
}

TEST(EndpointListTest, UrlsMustAllBeAbsolute) {
  // An empty list has its own error code, apart from the one for a list that holds something
  // unusable.
  EXPECT_EQ(parse_endpoint_urls({}).error(), error(kNoEndpoint));
  EXPECT_EQ(parse_endpoint_urls({"https://a/1", "https://b/2", "https://c/3", "relative/path"}).error(),
            error(kCheckFailed));
  EXPECT_EQ(parse_endpoint_urls({"[\"https://a/1\""}).error(), error(kCheckFailed));
  EXPECT_EQ(parse_endpoint_urls({"https://a.example/latest.json", "http://127.0.0.1:9/x"}).value().size(), 2u);
}

// The order is environment first, then settings, and a variable counts only if something is left
// after trimming and splitting. The variables belong to the whole process, so they are unset
// before the first check and again after the last.
TEST(EndpointResolveTest, EnvironmentWinsWhenItYieldsAnEntry) {
  velto::testing::TempDir dir;
  UpdaterSettings settings;
  settings.plugin = {{"endpoints", {"https://settings/latest.json", 7, " "}}, {"pubkey", " KEY "}};
  settings.log_dir = dir.path();
  UpdaterState state(settings);
  ::unsetenv("UPDATER_ENDPOINTS");
  ::unsetenv("UPDATER_PUBKEY");
  EXPECT_EQ(resolve_endpoints(state).value(), std::vector<std::string>{"https://settings/latest.json"});
  EXPECT_EQ(resolve_pubkey(state), "KEY");
  ::setenv("UPDATER_ENDPOINTS", " ;, ", 1);
  // Splitting " ;, " leaves no entry, so this must act as if the variable were not set and not
  // give the "no endpoint" error.
  EXPECT_EQ(resolve_endpoints(state).value(), std::vector<std::string>{"https://settings/latest.json"});
  ::setenv("UPDATER_ENDPOINTS", "https://env/latest.json", 1);
  EXPECT_EQ(resolve_endpoints(state).value(), std::vector<std::string>{"https://env/latest.json"});
  ::setenv("UPDATER_PUBKEY", "   ", 1);
  // A key of blanks does not hide the one from the settings, which comes back trimmed from " KEY "
  // to "KEY".
  EXPECT_EQ(resolve_pubkey(state), "KEY");
  EXPECT_EQ(read_file(dir / "updater.log"), "");
  ::setenv("UPDATER_PUBKEY", " ENVKEY ", 1);
  EXPECT_EQ(resolve_pubkey(state), "ENVKEY");
  EXPECT_NE(read_file(dir / "updater.log").find("UPDATER_PUBKEY replaces the built-in update verification key"),
            std::string::npos);
  ::unsetenv("UPDATER_ENDPOINTS");
  ::unsetenv("UPDATER_PUBKEY");

  UpdaterSettings text;
  // The setting may also be one text, which is split in the same way as the text given to
  // set_updater_endpoints.
  text.plugin = {{"endpoints", "https://a/1; https://b/2"}};
  UpdaterState text_setting(text);
  EXPECT_EQ(resolve_endpoints(text_setting).value().size(), 2u);
  UpdaterSettings wrong_types;
  wrong_types.plugin = {{"endpoints", 5}, {"pubkey", 3}};
  UpdaterState none(wrong_types);
  // A number is neither a list nor a text, so it adds no entry and the result is the same as with
  // no setting.
  EXPECT_EQ(resolve_endpoints(none).error(), error(kNoEndpoint));
  EXPECT_FALSE(resolve_pubkey(none));
}

TEST(SemVerTest, PrecedenceTableWithBuildMetadataIgnored) {
  struct Case {
    const char* release;
    const char* running;
    bool newer;
  };
  // Build metadata after a plus never decides. A pre-release comes before its release; numeric
  // parts compare as numbers, so beta.10 is newer than beta.2; a word ranks above a number, and a
  // longer chain above its own beginning. The largest major number here is the highest value of an
  // unsigned 64-bit integer.
  const Case cases[] = {
      {"0.1.22", "0.1.22", false},         {"0.1.22-rc.1", "0.1.22", false},
      {"0.1.22+2", "0.1.22", false},       {"0.1.23+build.5", "0.1.22+zzz", true},
      {"v0.1.23", "0.1.22", true},         {"vv0.1.23", "0.1.22", true},
      {"  0.1.23 ", "0.1.22", true},       {"0.1.23-beta.10", "0.1.23-beta.2", true},
      {"0.1.23-beta", "0.1.23-beta.2", false}, {"0.1.23", "0.1.23-beta.2", true},
      {"0.1.23-alpha", "0.1.23-1", true},  {"0.1.23-alpha.1", "0.1.23-alpha", true},
      {"1.0.0", "0.99.99", true},          {"0.10.0", "0.9.0", true},
      {"18446744073709551615.0.0", "1.0.0", true},
  };
  for (const auto& c : cases) {
    // The release text goes through the more lenient reader, which takes surrounding blanks and
    // any run of small v's, as in "vv0.1.23".
    auto release = parse_release_version(c.release);
    auto running = parse_semver(c.running);
    ASSERT_TRUE(release && running) << c.release << " / " << c.running;
    EXPECT_EQ(is_newer(*release, *running), c.newer) << c.release << " vs " << c.running;
  }
  // Refused are a capital V, two or four numbers, leading zeros, empty parts after a hyphen, plus
  // or dot, and a number one above the 64-bit limit, which must fail and not wrap round to 0.
  for (const char* bad : {"0.1", "V0.1.23", "01.1.1", "0.1.1-", "0.1.1-01", "0.1.1+", "0.1.1-a..b", "1.2.3.4",
                          "18446744073709551616.0.0", ""}) {
    EXPECT_EQ(parse_release_version(bad).error(), error(kCheckFailed)) << bad;
  }
}

// Only for manifests that are meant to be valid: value() throws on a refused one, which ends the
// test.
ReleaseManifest manifest_of(const char* json) { return read_manifest(nlohmann::json::parse(json)).value(); }

TEST(ReleaseTargetTest, OnlyTheEntryOfThisPlatformIsTaken) {
  const auto two = manifest_of(R"({"version":"1.0.0","platforms":{
      "linux-x86_64":{"url":"L","signature":"LS"},"windows-x86_64":{"url":"W","signature":"WS"}}})");
  const auto other_only = manifest_of(R"({"version":"1.0.0","platforms":{"windows-x86_64":{"url":"W","signature":"WS"}}})");
  const auto empty = manifest_of(R"({"version":"1.0.0","platforms":{},"url":"U","signature":"S"})");
  const auto flat = manifest_of(R"({"version":"1.0.0","url":"U","signature":"S"})");
  const auto flat_unsigned = manifest_of(R"({"version":"1.0.0","url":"U"})");
  struct Case {
    const ReleaseManifest* manifest;
    const char* endpoint;
    std::optional<std::string> url;
  };
  // Platform and arch in the endpoint's query name the entry, with x64 and AMD64 both leading to
  // x86_64; of two platform values the last counts, and "Linux" with a capital matches nothing.
  // Without a query the third argument of the call decides. A manifest with a platforms object,
  // even an empty one, never falls back to its top-level address, and a top-level address without
  // a signature is no target.
  const Case cases[] = {
      {&two, "https://r/releases/latest?platform=linux&arch=AMD64", "L"},
      {&two, "https://r/releases/latest?platform=windows&arch=x64", "W"},
      {&two, "https://r/releases/latest?arch=x64&platform=linux&platform=windows", "W"},
      {&two, "https://r/latest.json", "L"},
      {&two, "https://r/releases/latest?platform=Linux&arch=x64", std::nullopt},
      {&other_only, "https://r/latest.json", std::nullopt},
      {&other_only, "https://r/releases/latest?platform=linux&arch=x64", std::nullopt},
      {&empty, "https://r/latest.json", std::nullopt},
      {&flat, "https://r/latest.json", "U"},
      {&flat_unsigned, "https://r/latest.json", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto choice = resolve_release_target(*c.manifest, c.endpoint, "linux-x86_64");
    EXPECT_EQ(choice ? std::optional(choice->url) : std::nullopt, c.url) << c.endpoint;
  }
}

TEST(ReleaseManifestTest, ObjectAndArrayFormsAndWrongTypes) {
  EXPECT_EQ(manifest_of(R"(["1.2.0", null, null, null, "u", "s"])").url, "u");
  // In the array form the fields go by position, so all six places are needed. The object form may
  // leave fields out, as the manifests above do.
  EXPECT_FALSE(read_manifest(nlohmann::json::parse(R"(["1.2.0", null, null, null, "u"])")));
  EXPECT_FALSE(read_manifest(nlohmann::json::parse(R"({"version":1})")));
  EXPECT_FALSE(read_manifest(nlohmann::json::parse(R"({"version":"1.0.0","platforms":[]})")));
  // One platform entry without a signature makes the whole manifest unreadable, even if it is not
  // the entry for this machine.
  EXPECT_FALSE(read_manifest(nlohmann::json::parse(R"({"version":"1.0.0","platforms":{"a":{"url":"u"}}})")));
  // An empty signature is present, so it passes this step as an empty text. Unknown keys such as
  // "extra" are ignored.
  EXPECT_EQ(manifest_of(R"({"version":"1.0.0","platforms":{"a":["u",""]}, "extra": 1})").platforms->at("a").signature, "");
}

TEST(BodyTextTest, CharsetBomAndBadBytes) {
  auto text = [](std::string_view bytes, std::optional<std::string> type) {
    return decode_body(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), type);
  };
  // In ISO-8859-1 the byte E9 is é, which comes out as two bytes of UTF-8.
  EXPECT_EQ(text("caf\xe9", "application/json; charset=ISO-8859-1"), "café");
  EXPECT_EQ(text("caf\xe9", "application/json"), "caf\xEF\xBF\xBD");
  EXPECT_EQ(text("caf\xe9", "application/json; charset=\"no-such-set\""), "caf\xEF\xBF\xBD");
  // The UTF-8 mark wins over the named charset and is removed, so the JSON text starts at its
  // brace.
  EXPECT_EQ(text("\xEF\xBB\xBF{}", "application/json; charset=ISO-8859-1"), "{}");
  EXPECT_EQ(text(std::string_view("\xFF\xFE{\0}\0", 6), std::nullopt), "{}");
  // FE FF marks big-endian UTF-16, where the zero byte comes first in each pair; the utf-8 in the
  // type is overruled.
  EXPECT_EQ(text(std::string_view("\xFE\xFF\0{\0}", 6), "text/plain; charset=utf-8"), "{}");
}

TEST(TruncateCharsTest, CountsCharactersNotBytes) {
  const std::string exact(512, 'a');
  EXPECT_EQ(truncate_chars(exact, 512), exact);
  EXPECT_EQ(truncate_chars(exact + "b", 512), exact + "...");
  // Three characters in six bytes: a cut by bytes at 2 would leave a single é.
  EXPECT_EQ(truncate_chars("ééé", 2), "éé...");
  EXPECT_EQ(truncate_chars("éé", 2), "éé");
}

TEST(HttpTextsTest, ContentLengthAndStatusPhrases) {
  EXPECT_EQ(http::parse_content_length("200"), 200u);
  // A leading plus is accepted, but a minus, an inner blank, an empty text or a number too large
  // for 64 bits gives no length at all.
  EXPECT_EQ(http::parse_content_length("+7"), 7u);
  EXPECT_FALSE(http::parse_content_length("-1"));
  EXPECT_FALSE(http::parse_content_length("1 2"));
  EXPECT_FALSE(http::parse_content_length("99999999999999999999"));
  EXPECT_FALSE(http::parse_content_length(""));
  EXPECT_EQ(http::status_text(404), "404 Not Found");
  EXPECT_EQ(http::status_text(599), "599 <unknown status code>");
  EXPECT_TRUE(http::check_fetchable_url("https://example.org/x"));
  EXPECT_TRUE(http::check_fetchable_url("http://127.0.0.1:80/x"));
  EXPECT_TRUE(http::check_fetchable_url("http://[::1]/x"));
  // Plain http is accepted only for this machine's own addresses, while https may name any host.
  // The next address merely begins with the loopback digits, so the whole host has to be compared.
  EXPECT_FALSE(http::check_fetchable_url("http://example.org/x"));
  EXPECT_FALSE(http::check_fetchable_url("http://127.0.0.1.evil.example/x"));
  EXPECT_FALSE(http::check_fetchable_url("file:///etc/passwd"));
}

TEST(ProgressTest, PercentageIsCappedAndNeedsALength) {
  EXPECT_EQ(chunk_payload(50, 200).dump(), R"({"content_length":200,"downloaded_bytes":50,"progress":25.0})");
  EXPECT_EQ(chunk_payload(150, 200).dump(), R"({"content_length":200,"downloaded_bytes":150,"progress":75.0})");
  // More bytes than announced would give 125 percent; the byte count stays true at 250 while the
  // percentage stops at 100.
  EXPECT_EQ(chunk_payload(250, 200).dump(), R"({"content_length":200,"downloaded_bytes":250,"progress":100.0})");
  EXPECT_EQ(chunk_payload(10, 0).dump(), R"({"content_length":0,"downloaded_bytes":10,"progress":null})");
  EXPECT_EQ(chunk_payload(10, std::nullopt).dump(), R"({"content_length":null,"downloaded_bytes":10,"progress":null})");
}

// Four threads write 300 lines each. A line is one digit, 1000 x's and a line end, 1002 bytes, so
// the total of 1,202,400 bytes passes one mebibyte (1,048,576) once and the log rolls a single
// time.
TEST(UpdaterLogTest, CreatesItsFolderRollsPastOneMebibyteAndKeepsLinesWhole) {
  velto::testing::TempDir dir;
  const auto path = dir / "logs" / "updater.log";
  UpdaterLog log(path);
  const std::string line(1000, 'x');
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&log, &line, t] {
      for (int i = 0; i < 300; ++i) log.append(std::to_string(t) + line);
    });
  }
  for (auto& writer : writers) writer.join();
  auto rolled = path;
  // Adds to the file name itself, giving updater.log.1 beside the log and not an entry below it.
  rolled += ".1";
  ASSERT_TRUE(std::filesystem::exists(rolled));
  // The allowance is one full line of 1002 bytes, since the line that reaches the limit may still
  // be written whole.
  EXPECT_LT(std::filesystem::file_size(path), UpdaterLog::kRollBytes + line.size() + 2);
  std::size_t lines = 0;
  for (const auto& file : {rolled, path}) {
    std::istringstream text(read_file(file));
    for (std::string got; std::getline(text, got); ++lines) {
      // Two writes that ran into each other would show as a wrong length or as a foreign digit
      // among the x's.
      ASSERT_EQ(got.size(), line.size() + 1);
      ASSERT_EQ(got.substr(1), line);
    }
  }
  // Counted over both files, so the lines from before the roll must have been kept in the rolled
  // one.
  EXPECT_GT(lines, 1000u);
}

TEST(UpdaterLogTest, ErrorChainWritesErrorCausesAndDebug) {
  velto::testing::TempDir dir;
  UpdaterLog log(dir / "updater.log");
  // With no causes the cause lines are left out, and the debug line still follows. Causes are
  // numbered from 0.
  log.error_chain("[Updater] ctx", "top", {}, "Top");
  log.error_chain("[Updater] ctx", "top", {"inner"}, "Top(Inner)");
  EXPECT_EQ(read_file(dir / "updater.log"),
            "[Updater] ctx: top\n[Updater] ctx debug: Top\n"
            "[Updater] ctx: top\n[Updater] ctx cause[0]: inner\n[Updater] ctx debug: Top(Inner)\n");
  UpdaterLog unwritable(dir / "updater.log" / "x" / "updater.log");  // a file where a folder should be
  // The line cannot be written, and the call must return without throwing: a failing log may not
  // stop an update.
  unwritable.line("[Updater] lost");
}

}  // namespace
}  // namespace velto::updater
