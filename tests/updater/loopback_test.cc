// The update commands as the pages call them, against a release server on 127.0.0.1 started by
// each test: checks on both roads, signed downloads, and servers that fail in the ways that matter.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>

#include "../main/call.h"
#include "framework/app.h"
#include "main/command_table.h"
#include "signer.h"
#include "support/eventually.h"
#include "support/local_http_server.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"
#include "updater/check.h"
#include "updater/endpoints.h"
#include "updater/install.h"
#include "updater/updater_state.h"

namespace velto::updater {
namespace {

using main::testing::answer;
using main::testing::call;
using main::testing::rejection_object;
using velto::testing::HttpReply;
using velto::testing::http_reply;
using namespace std::chrono_literals;

// Runs the updater's commands and coroutines inside a framework::App against a local HTTP server
// and judges them by the replies, the events sent, the server's request counts and the text of
// "updater.log". The fixture builds settings, state and app in that order and records both event
// kinds in one list guarded by a mutex. A test sets its routes, picks a road (the release service
// through set_updater_endpoints, or the plugin's own endpoints) and then calls. Tests that need
// other settings build a second UpdaterState and hand it to install() or check().
constexpr const char* kReleasePath = "/releases/latest";
// Appended to the address given to the updater, while routes and request counts use the path
// alone.
const std::string kQuery = "?platform=linux&arch=x64&channel=stable";

class UpdaterLoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override { start(server.url("/latest.json")); }

  // The order matters: settings are complete before the state is built from them, and the state is
  // managed before the commands that work on it are installed.
  void start(const std::string& builtin_endpoint) {
    UpdaterSettings settings;
    settings.version = "0.1.22";
    settings.plugin = {{"endpoints", {builtin_endpoint}}, {"pubkey", signer.public_key_b64()}};
    settings.log_dir = dir.path();
    // Keeps the stall tests short: a transfer that delivers nothing is given up after about a
    // second, and the pause between attempts is 20 ms.
    settings.limits.low_speed_time = std::chrono::seconds(1);
    settings.retry_pause = std::chrono::milliseconds(20);
    // Has to run before the next line builds the state. The test for emptiness is needed because
    // calling an empty std::function throws.
    if (tune) tune(settings);
    state = std::make_shared<UpdaterState>(settings);
    app.manage(state);
    main::install_command_table(app);
    // Both kinds go into the same list, so tests can check the order of a status and the payload
    // that follows it.
    for (const char* name : {"updater.status", "updater.payload"}) {
      app.listen(name, [this](const framework::Event& event) {
        // Events can arrive from a job's thread while the test's thread reads or clears the list.
        std::lock_guard lock(mutex);
        // The payload stays JSON text, so a string keeps its quotes: the status checking is stored
        // as the word status, a space and "checking" in double quotes.
        events.push_back(std::string(event.name == "updater.status" ? "status " : "payload ") +
                         std::string(event.payload_json));
        // Called with the mutex still held, so a hook must not call seen_events() or
        // clear_events(): std::mutex is not recursive and the thread would wait for itself.
        if (on_event) on_event(events.back());
      });
    }
  }

  // Returns a copy taken under the lock, so a test can index and compare it while later events are
  // still being added.
  std::vector<std::string> seen_events() {
    std::lock_guard lock(mutex);
    return events;
  }
  // Called between steps so that positions such as seen[0] count from the next command and not
  // from the start of the test.
  void clear_events() {
    std::lock_guard lock(mutex);
    events.clear();
  }
  // Reads the file anew on each call. A file that does not exist yields an empty string, since
  // nothing can be streamed from it.
  std::string log_text() const {
    std::ifstream in(dir / "updater.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Moves the fixture's state from the plugin's endpoint to the release service road, through the
  // same command the pages use. Tests that skip this call stay on the road of "/latest.json".
  void use_release_service() {
    ASSERT_EQ(call(app, "set_updater_endpoints", nlohmann::json{{"endpoints", server.url(kReleasePath) + kQuery}}), answer("null"));
  }
  // Signs the bytes of `package` and binds the signature to the last part of `package_path`, the
  // file name the updater compares later. The package itself is not served: the test must route
  // the same bytes at that path, or verification fails.
  std::string manifest(const std::string& version, const std::string& package_path, const std::string& package) {
    nlohmann::json body = {{"version", version},
                           {"notes", "fixes"},
                           {"platforms",
                            {{"linux-x86_64",
                              {{"url", server.url(package_path)},
                               {"signature", signer.sign_b64(package, testing::for_file(testing::file_of(package_path)))}}}}}};
    return body.dump();
  }

  // download_and_install on `install_state`, waited for.
  std::expected<void, UpdaterError> install(std::shared_ptr<UpdaterState> install_state, RuntimeBusy busy = [] { return false; }) {
    // The future has to be taken before the promise is moved into the coroutine below.
    std::promise<std::expected<void, UpdaterError>> done;
    auto future = done.get_future();
    // The coroutine gets what it needs as parameters and captures nothing. Parameters are kept in
    // the coroutine's frame, while captures would live in the temporary lambda object, which is
    // gone once this statement ends and before a suspended coroutine resumes.
    app.jobs().spawn([](framework::App& app, std::shared_ptr<UpdaterState> state, RuntimeBusy busy,
                        std::promise<std::expected<void, UpdaterError>> done) -> framework::Task<void> {
      // The state is passed on by reference; the shared_ptr parameter in this frame keeps it alive
      // until the awaited work ends.
      done.set_value(co_await download_and_install(app, *state, std::move(busy)));
    }(app, std::move(install_state), std::move(busy), std::move(done)));
    // Blocks the test's thread until the job has set the value, so the job has to make progress on
    // another thread.
    return future.get();
  }

  // check_update on `checked_state`, waited for.
  std::expected<UpdateCheckResult, UpdaterError> check(std::shared_ptr<UpdaterState> checked_state) {
    std::promise<std::expected<UpdateCheckResult, UpdaterError>> done;
    auto future = done.get_future();
    // Hands over by parameters for the same reason as install(). Going straight to check_update
    // instead of through the command lets a test check a state other than the one the app manages,
    // and gives it the typed error.
    app.jobs().spawn([](framework::App& app, std::shared_ptr<UpdaterState> state,
                        std::promise<std::expected<UpdateCheckResult, UpdaterError>> done) -> framework::Task<void> {
      done.set_value(co_await check_update(app, *state));
    }(app, std::move(checked_state), std::move(done)));
    return future.get();
  }

  // This test's settings with an installation of its own in `work` (its "bin" writable) and the
  // installers written there too.
  UpdaterSettings installable(const velto::testing::TempDir& work) const {
    // Works on a copy, so the state made in SetUp keeps its own settings. The caller has to build
    // a new UpdaterState from the result.
    UpdaterSettings settings = state->settings();
    settings.install_prefix = work / "prefix";
    // "bin" must exist beforehand, because an installation whose "bin" cannot be written is
    // refused.
    std::filesystem::create_directories(work / "prefix" / "bin");
    settings.temp_dir = work.path();
    return settings;
  }

  // Changes the settings of the state SetUp makes (a derived fixture sets it before SetUp).
  std::function<void(UpdaterSettings&)> tune;
  velto::testing::TempDir dir;
  velto::testing::LocalHttpServer server;
  testing::Signer signer;
  framework::App app{framework::AppOptions{"com.velto.test", {}}};
  std::shared_ptr<UpdaterState> state;
  std::mutex mutex;
  std::vector<std::string> events;
  // Optional hook that sees an event as it arrives, for tests that must act in the middle of a
  // command.
  std::function<void(const std::string&)> on_event;
};

TEST_F(UpdaterLoopbackTest, ReleaseServiceAnswersInEveryFormThePagesMeet) {
  use_release_service();
  // The signature has four characters, which is where signature_b64_len=4 in the first case's log
  // fragment comes from.
  const std::string ok_manifest = R"({"version":"0.1.23","url":"https://x/p.run","signature":"c2ln"})";
  struct Case {
    const char* name;
    HttpReply reply;
    std::string answer;  // the whole reply JSON
    bool ok;
    std::string log;  // a fragment of "updater.log"
  };
  // A numeric "code" makes the body an envelope: 0 opens it and 7 rejects it although its data is
  // good. The string "0" does not, so that body is read as a bare manifest. Its version " v0.1.23
  // " still counts as newer than 0.1.22 and is reported with its spaces. The Latin-1 byte E9 must
  // come out as a UTF-8 é, and a leading byte order mark is skipped. Version 0.1.22 is no update
  // for 0.1.22, but 0.1.22+7 is one.
  const std::vector<Case> cases = {
      {"envelope", http_reply(200, "OK", R"({"code":0,"data":)" + ok_manifest + "}"),
       R"({"available":true,"version":"0.1.23","notes":null})", true, "release resolved: version=0.1.23 url=https://x/p.run signature_b64_len=4"},
      {"envelope_code_7", http_reply(200, "OK", R"({"code":7,"data":)" + ok_manifest + "}"),
       R"({"error_code":"UPDATER_CHECK_FAILED"})", false, "check_update api code!=0: code=7 body="},
      {"envelope_without_data", http_reply(200, "OK", R"({"code":0})"), R"({"error_code":"UPDATER_CHECK_FAILED"})", false,
       "check_update api failed: UPDATER_CHECK_FAILED"},
      {"envelope_data_null", http_reply(200, "OK", R"({"code":0,"data":null})"),
       R"({"error_code":"UPDATER_CHECK_FAILED"})", false, "check_update api data parse failed: "},
      {"string_code_is_bare", http_reply(201, "Created", R"({"code":"0","version":" v0.1.23 ","url":"u","signature":"s"})"),
       R"({"available":true,"version":" v0.1.23 ","notes":null})", true, "release resolved: version= v0.1.23 "},
      {"server_error", http_reply(500, "Internal Server Error", R"({"code":0})"),
       R"({"error_code":"UPDATER_CHECK_FAILED"})", false, "check_update api non-200: status=500 Internal Server Error body={\"code\":0}"},
      {"no_content", http_reply(204, "No Content", ""), R"({"error_code":"UPDATER_CHECK_FAILED"})", false,
       "check_update api json parse failed: "},
      {"latin1", http_reply(200, "OK", "{\"version\":\"0.1.23\",\"notes\":\"caf\xe9\",\"url\":\"u\",\"signature\":\"s\"}",
                            {"Content-Type: application/json; charset=ISO-8859-1"}),
       R"({"available":true,"version":"0.1.23","notes":"café"})", true, "release resolved"},
      {"bom", http_reply(200, "OK", "\xEF\xBB\xBF" + ok_manifest), R"({"available":true,"version":"0.1.23","notes":null})",
       true, "release resolved"},
      {"other_platform_only",
       http_reply(200, "OK", R"({"version":"0.1.23","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})"),
       R"({"error_code":"UPDATER_CHECK_FAILED"})", false, "check_update api failed: UPDATER_CHECK_FAILED"},
      {"same_version", http_reply(200, "OK", R"({"version":"0.1.22","url":"u","signature":"s"})"),
       R"({"available":false,"version":null,"notes":null})", true, "release resolved"},
      {"rebuild_of_the_running_version", http_reply(200, "OK", R"({"version":"0.1.22+7","url":"u","signature":"s"})"),
       R"({"available":true,"version":"0.1.22+7","notes":null})", true, "release resolved"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.route(kReleasePath, c.reply);
    // Puts a package in place before each case, so that both outcomes can be told apart
    // afterwards: still there after a failure, gone after an answer.
    state->set_downloaded_package("0.0.1", "u", std::make_shared<const std::vector<std::uint8_t>>());
    clear_events();
    // The cases share one path and the server's count keeps growing, so the number is compared
    // with the one before the call.
    const auto before = server.request_count(kReleasePath);
    const auto reply = call(app, "check_update");
    EXPECT_EQ(reply, (framework::Reply{c.ok, c.answer}));
    EXPECT_EQ(server.request_count(kReleasePath), before + 1);  // judged answers are never retried
    EXPECT_NE(log_text().find(c.log), std::string::npos) << log_text();
    const auto seen = seen_events();
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen.front(), "status \"checking\"");
    // A failed check keeps the package; one that reached an answer drops it.
    EXPECT_EQ(state->downloaded_package().has_value(), !c.ok);
    if (!c.ok) {
      // A failure is pinned to exactly these three events. After a success just the first event
      // and a minimum of two are checked.
      EXPECT_EQ(seen, (std::vector<std::string>{"status \"checking\"", "status \"error\"",
                                                "payload {\"error_code\":\"UPDATER_CHECK_FAILED\"}"}));
    }
    EXPECT_FALSE(state->check_busy);
  }
}

TEST_F(UpdaterLoopbackTest, UnreachableServiceIsTriedThreeTimes) {
  std::string closed_url;
  {
    // Lives just long enough to give an address with a real port. Once the block ends nothing
    // listens there, so connecting fails, which is a failure worth retrying, unlike an answer that
    // was judged.
    velto::testing::LocalHttpServer gone;
    closed_url = gone.url(kReleasePath);
  }
  ASSERT_EQ(call(app, "set_updater_endpoints", nlohmann::json{{"endpoints", closed_url + kQuery}}), answer("null"));
  EXPECT_EQ(call(app, "check_update"), rejection_object(R"({"error_code":"UPDATER_CHECK_FAILED"})"));
  const auto log = log_text();
  // The expected text says 600ms although the fixture sets the pause to 20 ms, so these lines
  // check what is logged and not how long the updater waited.
  for (const char* line : {"check_update api request (attempt 1/3)", "check_update api request (attempt 3/3)",
                           "retry scheduled: next_attempt=2 after=600ms", "retry scheduled: next_attempt=3 after=600ms",
                           "check_update api failed: UPDATER_CHECK_FAILED"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  // Three attempts have two pauses between them, so no pause may be announced after the third.
  EXPECT_EQ(log.find("next_attempt=4"), std::string::npos);
}

// A check ends within its 60 s whatever the servers do: no attempt, and no pause before one, runs
// past that, on either road and across all the addresses of the own updater. The clock moves
// `per_request` with every request the server reads, and the requests fail at once (the server
// hangs up mid-body), so the test waits only on the requests.
TEST_F(UpdaterLoopbackTest, RetriesEndWhenTheCheckTimeIsOver) {
  // The body breaks off while it is being read, so the request itself fails and is tried again; a
  // complete but malformed body would be judged at once.
  HttpReply cut = http_reply(200, "OK", "{\"version\":");
  cut.behaviour = HttpReply::Behaviour::close_mid_body;
  struct Case {
    const char* name;
    bool release_service;  // road A; the own updater's two addresses otherwise
    std::chrono::seconds per_request;
    std::size_t first_requests;
    std::size_t second_requests;  // at the own updater's second address
    const char* gave_up;          // the attempt not made, "" when none was left out
  };
  // With 31 s per request the clock stands at 31 s after the first attempt and at 62 s after the
  // second, so the third is left out. With 61 s the second already is. At 25 s the third attempt
  // starts at 50 s and ends at 75 s, which leaves nothing for the second address. At 9 s all six
  // requests end at 54 s, within the 60 s.
  const Case cases[] = {
      {"three quick attempts", true, 1s, 3, 0, ""},
      {"two attempts of 31 s", true, 31s, 2, 0, "before attempt 3/3"},
      {"one attempt of 61 s", true, 61s, 1, 0, "before attempt 2/3"},
      {"the first address takes all the time", false, 25s, 3, 0, ""},
      {"both addresses within the time", false, 9s, 3, 3, ""},
  };
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++number;
    // A path of its own for each case makes its request counts start at zero, and the clock below
    // is computed from those counts.
    const std::string first = "/first/" + std::to_string(number) + "/";
    const std::string second = "/second/" + std::to_string(number) + "/";
    server.route(first, cut);
    server.route(second, cut);
    // A fresh log folder for each case: the absence of the gave-up line is checked too, and a line
    // left by an earlier case would spoil that.
    velto::testing::TempDir logs;
    UpdaterSettings settings = state->settings();
    settings.log_dir = logs.path();
    settings.plugin["endpoints"] = {server.url(first), server.url(second)};
    // `start` is fixed when the lambda is made, so this clock moves only when the server has read
    // a request: with 31 s and two requests it shows start plus 62 s. The cast to long keeps the
    // multiplication signed.
    settings.clock = [this, first, second, per_request = c.per_request, start = std::chrono::steady_clock::now()] {
      return start + per_request * static_cast<long>(server.request_count(first) + server.request_count(second));
    };
    auto checked = std::make_shared<UpdaterState>(settings);
    // Overrides the two plugin endpoints set above, which is why the release service cases expect
    // no request at the second address.
    if (c.release_service) set_updater_endpoints(*checked, server.url(first) + kQuery);
    EXPECT_EQ(check(checked), std::unexpected(error(kCheckFailed)));
    EXPECT_FALSE(checked->check_busy);
    EXPECT_EQ(server.request_count(first), c.first_requests);
    EXPECT_EQ(server.request_count(second), c.second_requests);
    std::ifstream in(logs / "updater.log");
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string gave_up = std::string("check_update api gave up: the check's 60000 ms were over ") + c.gave_up;
    // The line must be present exactly when the case names an attempt that was left out. An empty
    // `gave_up` leaves the common beginning of the line, which then must not occur at all.
    EXPECT_EQ(log.find(gave_up) != std::string::npos, *c.gave_up != '\0') << log;
  }
}

TEST_F(UpdaterLoopbackTest, RedirectToPlainHttpIsRefused) {
  use_release_service();
  // The endpoint itself is plain HTTP on this computer and is accepted; the same kind of address
  // is refused as the target of a redirect.
  server.route(kReleasePath, http_reply(302, "Found", "", {"Location: " + server.url("/elsewhere")}));
  // If the redirect were followed, 9.0.0 would be offered as an update and the check would
  // succeed. The request count of zero below shows that the target was not even contacted.
  server.route("/elsewhere", http_reply(200, "OK", R"({"version":"9.0.0","url":"u","signature":"s"})"));
  EXPECT_EQ(call(app, "check_update"), rejection_object(R"({"error_code":"UPDATER_CHECK_FAILED"})"));
  EXPECT_EQ(server.request_count("/elsewhere"), 0u);
  EXPECT_NE(log_text().find("check_update api request failed: "), std::string::npos);
}

// The refusal of a second check is the pages' news too: every page hears "error" and the code, the
// running check's "checking" stays the only other event, and its busy flag stays the running check's.
TEST_F(UpdaterLoopbackTest, StalledServerTimesOutAndASecondCheckIsRefusedWithAnError) {
  use_release_service();
  // The server sends the head and then nothing, so the first check stays busy until the low-speed
  // limit ends it. That leaves time for the second check.
  HttpReply stall = http_reply(200, "OK", "{}");
  stall.behaviour = HttpReply::Behaviour::stall_after_head;
  server.route(kReleasePath, stall);
  auto first = app.invoke("check_update", nlohmann::json::object(), "new");
  // Without this wait the second check could begin before the first had taken the busy flag, and
  // the two would swap roles.
  ASSERT_TRUE(velto::testing::eventually([&] { return server.request_count(kReleasePath) == 1; }));
  EXPECT_EQ(call(app, "check_update"), rejection_object(R"({"error_code":"UPDATER_CHECK_FAILED"})"));
  EXPECT_EQ(seen_events(), (std::vector<std::string>{"status \"checking\"", "status \"error\"",
                                                    "payload {\"error_code\":\"UPDATER_CHECK_FAILED\"}"}));
  EXPECT_TRUE(state->check_busy);  // still the running check's
  // The 30 s are an upper bound that keeps a hanging check from blocking the test for ever, not
  // the time expected.
  ASSERT_EQ(first.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(first.get(), rejection_object(R"({"error_code":"UPDATER_CHECK_FAILED"})"));
  EXPECT_FALSE(state->check_busy);
  EXPECT_NE(log_text().find("check_update api read body failed: "), std::string::npos) << log_text();
  // After the timeout a normal answer has to be served again, which shows that the failed check
  // left nothing behind that blocks the next one.
  server.route(kReleasePath, http_reply(200, "OK", R"({"version":"0.1.23","url":"u","signature":"s"})"));
  EXPECT_EQ(call(app, "check_update"), answer(R"({"available":true,"version":"0.1.23","notes":null})"));
}

TEST_F(UpdaterLoopbackTest, SignedPackageIsDownloadedVerifiedAndKept) {
  use_release_service();
  const std::string package(70000, 'p');
  server.route(kReleasePath, http_reply(200, "OK", manifest("0.1.23", "/pkg/velto.run", package)));
  for (bool with_length : {true, false}) {
    SCOPED_TRACE(with_length ? "with Content-Length" : "without Content-Length");
    HttpReply reply = http_reply(200, "OK", package);
    // Without a Content-Length the total is unknown, so the last progress event must carry null
    // for both the length and the percentage, while the bytes are still counted to 70000.
    reply.no_length = !with_length;
    server.route("/pkg/", reply);
    clear_events();
    ASSERT_EQ(call(app, "download_update"), answer("null"));
    const auto kept = state->downloaded_package();
    ASSERT_TRUE(kept);
    EXPECT_EQ(std::string(kept->bytes->begin(), kept->bytes->end()), package);
    EXPECT_EQ(kept->url, server.url("/pkg/velto.run"));
    const auto seen = seen_events();
    // The number of progress events in the middle depends on how the body arrives in pieces. The
    // test therefore pins the first three events from the front and the last three from the back.
    ASSERT_GE(seen.size(), 6u);
    EXPECT_EQ(seen[0], "status \"downloading\"");
    EXPECT_EQ(seen[1], R"(payload {"downloaded_bytes":0,"progress":0})");
    EXPECT_EQ(seen[2], R"(payload {"notes":"fixes","version":"0.1.23"})");
    EXPECT_EQ(seen[seen.size() - 3], with_length ? R"(payload {"content_length":70000,"downloaded_bytes":70000,"progress":100.0})"
                                                 : R"(payload {"content_length":null,"downloaded_bytes":70000,"progress":null})");
    EXPECT_EQ(seen[seen.size() - 2], "status \"available\"");
    EXPECT_EQ(seen.back(), R"(payload {"downloaded_ready":true})");
    EXPECT_NE(log_text().find("download complete: bytes=70000 sha256="), std::string::npos);
  }
  // The pending release now names the package: a second download asks the service no more.
  const auto lookups = server.request_count(kReleasePath);
  ASSERT_EQ(call(app, "download_update"), answer("null"));
  EXPECT_EQ(server.request_count(kReleasePath), lookups);
}

TEST_F(UpdaterLoopbackTest, FailedDownloadsKeepNothingAndTellThePages) {
  use_release_service();
  const std::string package(5000, 'q');
  HttpReply cut = http_reply(200, "OK", package);
  cut.behaviour = HttpReply::Behaviour::close_mid_body;
  HttpReply stall = http_reply(200, "OK", package);
  stall.behaviour = HttpReply::Behaviour::stall_after_head;
  struct Case {
    const char* name;
    HttpReply package_reply;
    std::string signature;  // empty: a good one
    std::string code;
  };
  // The first three replies never deliver a whole package and count as failed downloads. The last
  // two deliver it completely and fail at the signature: one was made with a fresh key that does
  // not belong to the configured public key, the other with the right key but for the file name
  // velto-0.0.1-Linux.sh, while the address ends in velto.run.
  const std::vector<Case> cases = {
      {"not_found", http_reply(404, "Not Found", "missing"), "", "UPDATER_DOWNLOAD_FAILED"},
      {"closed_mid_body", cut, "", "UPDATER_DOWNLOAD_FAILED"},
      {"stalled", stall, "", "UPDATER_DOWNLOAD_FAILED"},
      {"other_key", http_reply(200, "OK", package), testing::Signer().sign_b64(package), "UPDATER_INVALID_SIGNATURE"},
      // An old package with its own genuine signature, served for the release announced.
      {"older_package_signed_for_its_own_name", http_reply(200, "OK", package),
       signer.sign_b64(package, testing::for_file("velto-0.0.1-Linux.sh")), "UPDATER_INVALID_SIGNATURE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nlohmann::json body = {{"version", "0.1.23"},
                           {"url", server.url("/pkg/velto.run")},
                           {"signature", c.signature.empty() ? signer.sign_b64(package, testing::for_file("velto.run")) : c.signature}};
    server.route(kReleasePath, http_reply(200, "OK", body.dump()));
    server.route("/pkg/", c.package_reply);
    // A pending release would let the download skip the release service, and this case's own
    // signature and address would not be read.
    state->clear_pending_release();
    // An older package is put in place so that the check after the call shows a failed download
    // dropping it as well, and not merely adding nothing.
    state->set_downloaded_package("0.0.1", "old", std::make_shared<const std::vector<std::uint8_t>>());
    clear_events();
    EXPECT_EQ(call(app, "download_update"), rejection_object(R"({"error_code":")" + c.code + "\"}"));
    EXPECT_FALSE(state->downloaded_package());
    EXPECT_FALSE(state->download_busy);
    const auto seen = seen_events();
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[seen.size() - 2], "status \"error\"");
    EXPECT_EQ(seen.back(), "payload {\"error_code\":\"" + c.code + "\"}");
  }
  EXPECT_NE(log_text().find("[Updater] signature verify failed: trusted comment names file \"velto-0.0.1-Linux.sh\", "
                            "the manifest announced \"velto.run\""),
            std::string::npos)
      << log_text();
  const auto log = log_text();
  std::size_t complete = 0;
  // Counts the occurrences over the whole test; searching on from `at` + 1 steps past the hit just
  // found.
  for (auto at = log.find("download complete: bytes=5000"); at != std::string::npos;
       at = log.find("download complete: bytes=5000", at + 1)) {
    ++complete;
  }
  EXPECT_EQ(complete, 2u) << "only the two wrongly signed packages were complete";
}

TEST_F(UpdaterLoopbackTest, DownloadFinishingAfterTheEndpointsChangedIsDiscarded) {
  use_release_service();
  const std::string package(3000, 'r');
  server.route(kReleasePath, http_reply(200, "OK", manifest("0.1.23", "/pkg/velto.run", package)));
  server.route("/pkg/", http_reply(200, "OK", package));
  // Changes the endpoints on the progress event that reports all 3000 bytes: the body has arrived,
  // but the package is not yet kept. The result then belongs to a release service that is no
  // longer configured and must be thrown away, although its bytes and signature are good.
  on_event = [this](const std::string& event) {
    if (event.find("\"downloaded_bytes\":3000") != std::string::npos) {
      updater::set_updater_endpoints(*state, "https://other.example/releases/latest");
    }
  };
  EXPECT_EQ(call(app, "download_update"), rejection_object(R"({"error_code":"UPDATER_DOWNLOAD_FAILED"})"));
  EXPECT_FALSE(state->downloaded_package());
  EXPECT_NE(log_text().find("discarded"), std::string::npos);
}

TEST_F(UpdaterLoopbackTest, OwnUpdaterReadsLatestJsonForThisPlatform) {
  const std::string package(2048, 's');
  // No call to use_release_service() here, so the endpoint given to the plugin in SetUp answers
  // both the check and the download.
  server.route("/latest.json", http_reply(200, "OK", manifest("0.2.0", "/pkg/velto.run", package)));
  server.route("/pkg/", http_reply(200, "OK", package));
  EXPECT_EQ(call(app, "check_update"), answer(R"({"available":true,"version":"0.2.0","notes":"fixes"})"));
  EXPECT_FALSE(state->pending_release());  // this road's release names no package
  clear_events();
  ASSERT_EQ(call(app, "download_update"), answer("null"));
  const auto kept = state->downloaded_package();
  ASSERT_TRUE(kept);
  // On this road the package is kept without its address; the release service road stores it.
  EXPECT_FALSE(kept->url);
  EXPECT_EQ(kept->bytes->size(), package.size());
  const auto seen = seen_events();
  // After each chunk of an answer with a length, "downloading" again.
  EXPECT_EQ(seen[seen.size() - 3], "status \"downloading\"");

  // The announced version now equals the running one. For a check that is a valid answer, but a
  // download then has nothing to fetch and fails with the check's code.
  server.route("/latest.json", http_reply(200, "OK", manifest("0.1.22", "/pkg/velto.run", package)));
  EXPECT_EQ(call(app, "check_update"), answer(R"({"available":false,"version":null,"notes":null})"));
  // The log only grows here, so cutting off this length later leaves exactly what the next command
  // wrote.
  const auto log_before = log_text();
  clear_events();
  EXPECT_EQ(call(app, "download_update"), rejection_object(R"({"error_code":"UPDATER_CHECK_FAILED"})"));
  // The updater's own request lines aside, the command writes nothing for it.
  EXPECT_EQ(log_text().substr(log_before.size()).find("download_update"), std::string::npos) << log_text();
  EXPECT_EQ(seen_events(), (std::vector<std::string>{"status \"downloading\"", R"(payload {"downloaded_bytes":0,"progress":0})",
                                                     "status \"error\"", R"(payload {"error_code":"UPDATER_CHECK_FAILED"})"}));
}

// A stand-in installer: a script that writes the arguments it was started with, one a line.
std::string recording_installer(const std::filesystem::path& record) {
  // The script writes to a ".part" file and renames it at the end, so a test that waits for the
  // record to exist finds it complete. The path is put between single quotes and must not contain
  // one itself.
  return "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record.string() + ".part'\nmv '" +
         record.string() + ".part' '" + record.string() + "'\n";
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(InstallerTest, FileNameComesFromThePackageAddressOnlyWhenItIsPlain) {
  struct Case {
    std::optional<std::string> url;
    std::string name;
  };
  const std::string fallback = "Velto_0.1.23_update-installer.run";
  // The name is the last part of the address's path, without query and fragment. It falls back to
  // product and version when that part is missing, is "..", contains a colon, or when there is no
  // usable address. Percent sequences are not decoded: a%2F..%2Fb stays one plain name, whereas
  // decoding it would create separators.
  const Case cases[] = {
      {"https://r/releases/velto-0.1.23-Linux.sh", "velto-0.1.23-Linux.sh"},
      {"https://r/releases/velto-0.1.23-Linux.sh?x=1#f", "velto-0.1.23-Linux.sh"},
      {"https://r/releases/", fallback},
      {std::nullopt, fallback},
      {"https://r/releases/C:x.run", fallback},
      {"https://r/releases/a%2F..%2Fb", "a%2F..%2Fb"},
      {"https://r/releases/..", fallback},
      {"not a url", fallback},
  };
  for (const auto& c : cases) EXPECT_EQ(installer_file_name(c.url, "Velto", "0.1.23"), c.name) << c.url.value_or("none");
}

TEST(InstallerTest, ArgumentsInstallOverThisInstallationAndRestart) {
  // The number 5 among the configured arguments is skipped and the two strings around it are
  // appended in order.
  const nlohmann::json plugin = {{"linux", {{"installerArgs", {"--a", 5, "b"}}}}};
  EXPECT_EQ(installer_arguments("/opt/velto", 42, plugin),
            (std::vector<std::string>{"--prefix=/opt/velto", "--skip-license", "--exclude-subdir", "--wait-pid=42",
                                      "--restart", "--a", "b"}));
  // A "linux" entry that is not an object adds nothing, which leaves the five fixed arguments.
  EXPECT_EQ(installer_arguments("/opt/velto", 42, nlohmann::json{{"linux", 3}}).size(), 5u);
}

TEST_F(UpdaterLoopbackTest, DownloadAndInstallStartsTheVerifiedInstallerAndEndsTheProgram) {
  velto::testing::TempDir work;
  UpdaterSettings settings = installable(work);
  // Atomic because the callback can run on a job's thread while the test reads the value on its
  // own.
  std::atomic<int> ended{0};
  // Stands where the program would be ended after an installation; here it just counts, so the
  // test process lives on to check the results.
  settings.after_install = [&ended] { ++ended; };
  auto install_state = std::make_shared<UpdaterState>(settings);
  const auto record = work / "arguments";
  const std::string installer = recording_installer(record);
  server.route(kReleasePath, http_reply(200, "OK", manifest("0.1.23", "/pkg/velto-0.1.23-Linux.sh", installer)));
  server.route("/pkg/", http_reply(200, "OK", installer));
  // Set directly on this state: the command would change the one the app manages, which is a
  // different object.
  set_updater_endpoints(*install_state, server.url(kReleasePath) + kQuery);

  auto result = install(install_state);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(ended, 1);
  EXPECT_FALSE(install_state->downloaded_package());
  // The installer is a process of its own and may still be running when install() returns, hence
  // the wait for its record.
  ASSERT_TRUE(velto::testing::eventually([&] { return std::filesystem::exists(record); }, std::chrono::seconds(10)));
  // The plugin settings of the fixture hold no installer arguments, so just the fixed ones appear,
  // with this test's prefix and the process id of the test itself.
  EXPECT_EQ(read_text(record), "--prefix=" + (work / "prefix").string() + "\n--skip-license\n--exclude-subdir\n--wait-pid=" +
                                   std::to_string(::getpid()) + "\n--restart\n");
  // The installer sits alone in a private folder, complete and executable by its owner only.
  std::vector<std::filesystem::path> written;
  // The name of the private folder is not known to the test, so the installer is searched for by
  // file name in the whole working folder.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(work.path())) {
    if (entry.path().filename() == "velto-0.1.23-Linux.sh") written.push_back(entry.path());
  }
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(read_text(written[0]), installer);
  // Masking with perms::all leaves the permission bits, which must be exactly 0700: nothing for
  // group or others.
  EXPECT_EQ(std::filesystem::status(written[0]).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  EXPECT_EQ(std::filesystem::status(written[0].parent_path()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
}

// An installation this user cannot write (one made by root) is refused before any installer starts,
// with the reason in "updater.log"; one of the user's own, otherwise the same, is installed.
TEST(InstallerTest, AnInstallationThisUserCannotWriteIsRefusedBeforeTheInstallerStarts) {
  velto::testing::TempDir work;
  std::filesystem::create_directories(work / "system" / "bin");
  // Mode 0555 lets the folder be read and entered but not written.
  ASSERT_EQ(::chmod((work / "system" / "bin").c_str(), 0555), 0);
  const std::string installer = recording_installer(work / "arguments");
  // A view of the string's bytes without a copy; `installer` has to outlive both installations
  // below.
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(installer.data()), installer.size());
  // Root is not held back by permission bits, so as root the folder with mode 0555 would still be
  // writable and nothing would be refused. All findings are folded into one bool, the result the
  // outer expectation looks at.
  EXPECT_TRUE(velto::testing::in_unprivileged_child(work.path(), [&] {
    UpdaterSettings settings;
    settings.version = "0.1.22";
    settings.log_dir = work.path();
    settings.temp_dir = work.path();
    settings.install_prefix = work / "system";
    UpdaterState system(settings);
    const auto refused = install_package(system, bytes, "0.1.23", std::nullopt);
    // Looks for the folders that installers are written into. None may exist yet, because the
    // refusal has to come before anything is placed on disk.
    bool nothing_written = true;
    for (const auto& entry : std::filesystem::directory_iterator(work.path())) {
      if (entry.path().filename().string().starts_with("velto-update-")) nothing_written = false;
    }
    // Read before the second installation, which logs to the same file. The refusal must be the
    // very first line and name both the folder and the system's reason.
    const bool reason_logged =
        read_text(work / "updater.log")
            .starts_with("[Updater] install failed: the installation folder " + (work / "system" / "bin").string() +
                         " cannot be written: Permission denied\n");
    // The prefix is the one setting that changes, so the different outcome can only come from the
    // folder's permissions.
    settings.install_prefix = work / "own";
    std::filesystem::create_directories(work / "own" / "bin");
    UpdaterState own(settings);
    const auto installed = install_package(own, bytes, "0.1.23", std::nullopt);
    // The order matters: error() may be read only once `refused` is known to hold no value, and
    // the wait for the installer's record comes last so that it is spent only when all else holds.
    return !refused && refused.error() == error(kInstallFailed) && nothing_written && reason_logged &&
           installed.has_value() &&
           velto::testing::eventually([&] { return std::filesystem::exists(work / "arguments"); });
  }));
}

TEST_F(UpdaterLoopbackTest, InstallationIsRefusedDuringAClickRunAndWhileAnotherRuns) {
  // Goes through install() with the fixture's own state; `busy` is the callback that tells the
  // installation whether a run is in progress.
  auto run = [&](RuntimeBusy busy) { return install(state, std::move(busy)); };
  EXPECT_EQ(run([] { return true; }).error(), error(kBlockedByRuntime));
  EXPECT_FALSE(state->install_busy);
  // Set by hand to play an installation already under way. The refused attempt must not clear a
  // flag it did not take.
  state->install_busy = true;
  EXPECT_EQ(run([] { return false; }).error(), error(kInstallFailed));
  EXPECT_TRUE(state->install_busy);  // still the other installation's
  state->install_busy = false;
  // Both refusals reach the pages, and neither is preceded by "installing", since no installation
  // was begun.
  EXPECT_EQ(seen_events(), (std::vector<std::string>{"status \"error\"", R"(payload {"error_code":"UPDATER_BLOCKED_BY_RUNTIME"})",
                                                     "status \"error\"", R"(payload {"error_code":"UPDATER_INSTALL_FAILED"})"}));
}

// Servers that fail the same way on every attempt: an address that may not be fetched and a
// manifest over its cap are each tried once and written once.
TEST_F(UpdaterLoopbackTest, AFailureThatCannotChangeIsNotTriedAgain) {
  const std::string huge(2 * 1024 * 1024, ' ');
  // 32 chunks of 64 KiB make 2 MiB, twice the cap of 1048576 bytes. With no length announced the
  // excess shows up only while reading, whereas `huge` can be refused by its announced length.
  HttpReply unannounced = http_reply(200, "OK", "");
  unannounced.no_length = true;
  unannounced.chunks = std::vector<std::string>(32, std::string(64 * 1024, ' '));
  struct Case {
    const char* name;
    std::string endpoint;             // empty: the release service of this test
    std::optional<HttpReply> reply;   // the release service's answer
    std::string failure;              // the one failure line
  };
  // The first three addresses are refused before any connection is made, so they carry no reply
  // and expect no request. The last two reach the server once.
  const std::vector<Case> cases = {
      {"not an address", "not an address", std::nullopt, "check_update api request failed: invalid URL: not an address"},
      {"another scheme", "ftp://127.0.0.1/releases/latest", std::nullopt,
       "check_update api request failed: refused URL scheme ftp (only https, or http to this computer)"},
      {"plain http to another computer", "http://192.0.2.1/releases/latest", std::nullopt,
       "check_update api request failed: refused URL scheme http (only https, or http to this computer)"},
      {"a manifest announced over 1 MiB", "", http_reply(200, "OK", huge),
       "check_update api read body failed: answer larger than 1048576 bytes"},
      {"a manifest read over 1 MiB", "", unannounced,
       "check_update api read body failed: answer larger than 1048576 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The complete log text is compared below, so the lines of the previous case have to go first.
    std::filesystem::remove(dir / "updater.log");
    const std::string endpoint = c.endpoint.empty() ? server.url(kReleasePath) + kQuery : c.endpoint;
    if (c.reply) server.route(kReleasePath, *c.reply);
    const auto requests = server.request_count(kReleasePath);
    ASSERT_EQ(call(app, "set_updater_endpoints", nlohmann::json{{"endpoints", endpoint}}), answer("null"));
    EXPECT_EQ(call(app, "check_update"), rejection_object(R"({"error_code":"UPDATER_CHECK_FAILED"})"));
    EXPECT_EQ(server.request_count(kReleasePath) - requests, c.reply ? 1u : 0u);
    // Comparing the whole text shows that there was one attempt, no scheduled retry and a single
    // line for the failure.
    EXPECT_EQ(log_text(), "[Updater] check_update api request (attempt 1/3): " + endpoint + "\n[Updater] " + c.failure +
                              "\n[Updater] check_update api failed: UPDATER_CHECK_FAILED\n");
    EXPECT_FALSE(state->check_busy);
  }
}

// Deadlines short enough for a test: the manifest's whole request 300 ms, a package 300 ms plus its
// size at 100 MB/s.
class UpdaterDeadlineTest : public UpdaterLoopbackTest {
 protected:
  void SetUp() override {
    // Must be set before the base class's SetUp, which applies it while building the state; set
    // afterwards it would have no effect.
    tune = [](UpdaterSettings& settings) {
      settings.manifest_deadline = std::chrono::milliseconds(300);
      // An announced length of 50,000,000 bytes adds 500 ms at this rate, so such a package gets
      // 800 ms in all.
      settings.package_deadline = {std::chrono::milliseconds(300), 100'000'000};
    };
    UpdaterLoopbackTest::SetUp();
  }
};

// A server that keeps sending, fast enough for the low-speed limit and far too slowly to finish,
// ends at the deadline; the busy flag goes with it, and the next check or download is served.
TEST_F(UpdaterDeadlineTest, ADrippingServerEndsAtTheDeadlineAndFreesTheBusyFlag) {
  use_release_service();
  HttpReply drip = http_reply(200, "OK", "");
  drip.behaviour = HttpReply::Behaviour::drip;
  // At 20 KB/s about 6 KB arrive within 300 ms. That is far below the manifest's 1 MiB cap, so the
  // deadline is what ends the request, not the size.
  drip.chunks = {std::string(200, ' ')};  // 20 KB/s
  server.route(kReleasePath, drip);
  EXPECT_EQ(call(app, "check_update"), rejection_object(R"({"error_code":"UPDATER_CHECK_FAILED"})"));
  EXPECT_FALSE(state->check_busy);
  // curl names the time it had taken when it noticed the deadline, which a busy machine makes a few
  // milliseconds later than the deadline itself; never earlier.
  const std::string log = log_text();
  std::smatch timeout;
  // The log must name a timeout while reading the body; the captured number is the time curl says
  // had passed.
  ASSERT_TRUE(std::regex_search(log, timeout,
                                std::regex("check_update api read body failed: Timeout was reached: Operation timed out "
                                           "after ([0-9]+) milliseconds")))
      << log;
  EXPECT_GE(std::stoi(timeout[1].str()), 300) << log;

  const std::string package(3000, 'd');
  server.route(kReleasePath, http_reply(200, "OK", manifest("0.1.23", "/pkg/velto.run", package)));
  EXPECT_EQ(call(app, "check_update"), answer(R"({"available":true,"version":"0.1.23","notes":"fixes"})"));
  // Both kinds of package answer have to end at a deadline: one that announces far more than it
  // will deliver in time, and one that gives no length to reckon with.
  for (std::uint64_t announced : {std::uint64_t{50'000'000}, std::uint64_t{0}}) {
    SCOPED_TRACE(announced ? "50 MB announced" : "no length announced");
    HttpReply package_drip = drip;
    package_drip.drip_length = announced;
    server.route("/pkg/", package_drip);
    EXPECT_EQ(call(app, "download_update"), rejection_object(R"({"error_code":"UPDATER_DOWNLOAD_FAILED"})"));
    EXPECT_FALSE(state->download_busy);
    EXPECT_NE(log_text().find("download_update package failed: answer not complete within its deadline"), std::string::npos)
        << log_text();
  }
  // After two failed downloads a normal answer must succeed, so neither the flag nor anything else
  // of the failures stays behind.
  server.route("/pkg/", http_reply(200, "OK", package));
  EXPECT_EQ(call(app, "download_update"), answer("null"));
}

// The own updater's road: a fresh installation says "done" before its last progress, and a cached
// package that fails to install is logged under its own context.
TEST_F(UpdaterLoopbackTest, OwnUpdaterInstallationReportsInTheOrderOfItsRoad) {
  velto::testing::TempDir work;
  UpdaterSettings settings = installable(work);
  // A callable that does nothing, so that a successful installation does not end the test process.
  settings.after_install = [] {};
  const std::string installer = recording_installer(work / "arguments");
  server.route("/latest.json", http_reply(200, "OK", manifest("0.1.23", "/pkg/velto-0.1.23-Linux.sh", installer)));
  server.route("/pkg/", http_reply(200, "OK", installer));

  // This state holds no package yet, so install() has to look up, download and verify it first.
  auto fresh = std::make_shared<UpdaterState>(settings);
  clear_events();
  ASSERT_TRUE(install(fresh).has_value());
  auto seen = seen_events();
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(seen.end() - 3, seen.end()),
            (std::vector<std::string>{"status \"installing\"", "status \"done\"", R"(payload {"progress":100})"}));
  // The final progress is sent once; a second one from the download or the installation would be
  // wrong on this road.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), R"(payload {"progress":100})"), 1);

  settings.install_prefix.reset();  // the installer cannot be placed
  auto cached = std::make_shared<UpdaterState>(settings);
  // Placed directly in the state, so no download events come first: the list below begins with
  // "installing".
  cached->set_downloaded_package("0.1.23", std::nullopt,
                                 std::make_shared<const std::vector<std::uint8_t>>(installer.begin(), installer.end()));
  clear_events();
  EXPECT_EQ(install(cached).error(), error(kInstallFailed));
  // With a cached package the progress of 100 comes right after "installing" and before the
  // outcome is known, so here it does not stand for success.
  EXPECT_EQ(seen_events(), (std::vector<std::string>{"status \"installing\"", R"(payload {"progress":100})", "status \"error\"",
                                                     R"(payload {"error_code":"UPDATER_INSTALL_FAILED"})"}));
  const auto log = log_text();
  EXPECT_NE(log.find("[Updater] install cached failed code=UPDATER_INSTALL_FAILED: "), std::string::npos) << log;
  EXPECT_EQ(log.find("install failed stage="), std::string::npos) << log;
}

TEST(UpdaterNoEndpointTest, NothingIsSentWithoutAnEndpoint) {
  velto::testing::TempDir dir;
  framework::App app{framework::AppOptions{"com.velto.test", {}}};
  UpdaterSettings settings;
  settings.version = "0.1.22";
  // An empty list of endpoints leaves the plugin nothing to ask, and the test starts no server at
  // all.
  settings.plugin = {{"endpoints", nlohmann::json::array()}, {"pubkey", ""}};
  settings.log_dir = dir.path();
  app.manage(std::make_shared<UpdaterState>(settings));
  main::install_command_table(app);
  ::unsetenv("UPDATER_ENDPOINTS");
  EXPECT_EQ(call(app, "check_update"), rejection_object(R"({"error_code":"UPDATER_NO_ENDPOINT"})"));
  EXPECT_EQ(call(app, "download_update"), rejection_object(R"({"error_code":"UPDATER_NO_ENDPOINT"})"));
  // Changing this setting needs no endpoint and must work where checks and downloads are refused.
  EXPECT_EQ(call(app, "set_auto_update_enabled", nlohmann::json{{"enabled", false}}), answer("null"));
  EXPECT_FALSE(app.state<UpdaterState>()->auto_update_enabled);
  std::ifstream in(dir / "updater.log");
  std::stringstream text;
  text << in.rdbuf();
  // The whole log is one line for each refused command. There is no line about an attempt, so the
  // commands stopped before any request, and the change of setting wrote nothing.
  EXPECT_EQ(text.str(),
            "[Updater] check_update resolve_endpoints failed: UPDATER_NO_ENDPOINT\n"
            "[Updater] download_update resolve_endpoints failed: UPDATER_NO_ENDPOINT\n");
}

}  // namespace
}  // namespace velto::updater
