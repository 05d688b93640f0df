// The feedback dialog and the About panel of the real program, driven only by real pointer and
// keyboard input (XTest) on the rendered page. Feedback is opened from the strip's button, typed in
// and sent with Ctrl+Enter or the submit button to a local feedback server, which receives the exact
// body. The About panel, opened from the settings, shows the version and takes an update from a
// local release service through check, download and installation. A test script on the page writes
// the state of the dialogs to the console whenever it changes, with the page's size (`viewport`),
// which the driver needs to click.
#include <gtest/gtest.h>

// OpenCV first: the X headers define names (None, Status) that its headers use.
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <X11/Xutil.h>

#include "e2e/compositor.h"
#include "e2e/page_driver.h"
#include "e2e/velto_process.h"
#include "support/eventually.h"
#include "support/local_http_server.h"
#include "support/temp_dir.h"
#include "updater/signer.h"

namespace {

using namespace std::chrono_literals;
using velto::testing::eventually;
using velto::testing::http_reply;
using velto::testing::HttpReply;
using velto::testing::LocalHttpServer;
using velto::testing::PageDriver;
using velto::testing::TempDir;
using velto::testing::VeltoProcess;
using Report = nlohmann::json;

// The strip's two buttons; the feedback dialog's fields with their places and values, its submit
// button, hint and the toasts; the settings tabs; the About panel's version, status card, buttons
// and error line.
constexpr const char* kPageScript = R"JS(
  const ipc = window.__VELTO_IPC__;
  if (ipc.label === 'new') {
    const centre = (el) => {
      if (!el) return null;
      const r = el.getBoundingClientRect();
      return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];
    };
    const text = (el) => (el ? el.textContent.trim() : null);
    let last = '';
    const report = () => {
      const modal = document.querySelector('.new-feedback-modal');
      const submit = modal && modal.querySelector('button[type=submit]');
      const fields = modal ? [...modal.querySelectorAll('input, textarea')] : [];
      const about = document.querySelector('.new-about-panel');
      const state = {
        focus: document.hasFocus(),
        viewport: [window.innerWidth, window.innerHeight],
        feedbackButton: centre(document.querySelector('.new-icon-btn--feedback')),
        settingsButton: centre(document.querySelector('.new-icon-btn--settings')),
        badge: !!document.querySelector('.new-icon-btn-badge'),
        open: !!modal,
        fields: fields.map(centre),
        values: fields.map((f) => f.value),
        focused: fields.indexOf(document.activeElement),
        submit: centre(submit),
        label: text(submit),
        disabled: submit ? submit.disabled : null,
        hint: modal ? text(modal.querySelector('.new-hotkey-hint')) : null,
        toasts: [...document.querySelectorAll('.n-message__content')].map(text),
        tabs: [...document.querySelectorAll('.new-settings-tab')].map((t) => ({ label: text(t), at: centre(t) })),
        about: about && {
          version: text(about.querySelector('.new-about-subtitle')),
          title: text(about.querySelector('.new-about-status-title')),
          actions: [...about.querySelectorAll('.new-about-card-actions button')].map((b) => ({ label: text(b), at: centre(b), disabled: b.disabled })),
          switchAt: centre(about.querySelector('.new-about-switch')),
          autoUpdate: about.querySelector('.new-about-switch').getAttribute('aria-checked'),
          error: text(about.querySelector('.new-about-error')),
        },
      };
      const key = JSON.stringify(state);
      if (key === last) return;
      last = key;
      console.log('E2E ' + key);
    };
    new MutationObserver(report).observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
    document.addEventListener('input', report, true);
    for (const event of ['focus', 'blur', 'resize']) window.addEventListener(event, report);
    document.addEventListener('focusin', report, true);
    report();
  }
)JS";

const std::string kNullProperties =
    R"("properties":{"os":null,"os_version":null,"app_version":null,"ip":null,"distinct_id":null,"anonymous_id":null})";

class PageE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
    XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
    std::filesystem::create_directories(dir_ / "script");
    std::ofstream(dir_ / "script" / "page.js") << kPageScript;
  }
  void TearDown() override {
    page_.reset();
    app_.reset();
    if (display_) XCloseDisplay(display_);
  }

  // Starts the program and waits until the strip shows its buttons.
  std::optional<Report> start(std::vector<std::string> env = {}) {
    env.push_back("VELTO_PAGE_CONSOLE=1");
    env.push_back("VELTO_E2E_PAGE_SCRIPT=" + (dir_ / "script" / "page.js").string());
    env.push_back("VELTO_FEEDBACK_ENDPOINT=" + server_.url(""));
    app_ = std::make_unique<VeltoProcess>(binary_, dir_ / "home", std::vector<std::string>{}, std::move(env));
    page_ = std::make_unique<PageDriver>(display_, *app_);
    // Input goes to the window once it has the focus; until then a click may be its first.
    auto idle = page_->wait_report([](const Report& s) { return !s["feedbackButton"].is_null() && s["focus"] == true; });
    if (!idle || !page_->find_window()) return std::nullopt;
    settle();
    return page_->latest();
  }

  // Clicks a button of the strip where the page last reported it until `shown` holds: the strip
  // settles its width in the first moments after start, moving its buttons.
  std::optional<Report> open_from_strip(const char* button, const std::function<bool(const Report&)>& shown) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      if (!page_->click(page_->latest()[button])) return std::nullopt;
      if (auto open = page_->wait_report(shown, 5s)) return open;
    }
    return std::nullopt;
  }
  std::optional<Report> open_feedback() {
    return open_from_strip("feedbackButton", [](const Report& s) { return s["open"] == true && s["fields"].size() == 3; });
  }

  // Opens the feedback dialog from the strip and types into its fields (name, e-mail, message).
  std::optional<Report> open_and_fill(const std::string& name, const std::string& email, const std::string& message) {
    if (!start()) return std::nullopt;
    auto open = open_feedback();
    if (!open) return std::nullopt;
    const std::string texts[] = {name, email, message};
    for (int i = 0; i < 3; ++i) {
      if (texts[i].empty()) continue;
      // Keys typed before the field has the focus would go elsewhere; the dialog is still settling
      // into place, so a click that missed is made again where the field now is.
      const auto focused = [&](const Report& s) { return s["focused"] == i; };
      bool has_focus = false;
      for (int attempt = 0; attempt < 5 && !has_focus; ++attempt) {
        if (!page_->click(page_->latest()["fields"][i])) return std::nullopt;
        has_focus = page_->wait_report(focused, 5s).has_value();
      }
      if (!has_focus) return std::nullopt;
      page_->type(texts[i]);
      const auto typed = [&](const Report& s) { return s["values"].size() == 3 && s["values"][i] == texts[i]; };
      if (!page_->wait_report(typed)) return std::nullopt;
    }
    return page_->wait_report([](const Report& s) { return s["open"] == true; });
  }

  std::string output() { return app_ ? app_->output() : std::string(); }

  // Waits until the page has reported nothing new for 700 ms: the strip settles its width after
  // start (a click on the place a button has just left would grab the window to move it), and the
  // dialogs animate as they open.
  void settle() {
    for (int i = 0; i < 20; ++i) {
      const auto before = velto::testing::reports_of(output(), "E2E").size();
      const auto changed = [&](const Report&) { return velto::testing::reports_of(output(), "E2E").size() > before; };
      if (!page_->wait_report(changed, 700ms)) return;
    }
  }

  ::Display* display_ = nullptr;
  LocalHttpServer server_;
  TempDir dir_;
  std::unique_ptr<VeltoProcess> app_;
  std::string binary_ = VELTO_BINARY;
  std::unique_ptr<PageDriver> page_;
};

using FeedbackE2eTest = PageE2eTest;

TEST_F(FeedbackE2eTest, FeedbackTypedInTheDialogAndSentWithCtrlEnterArrivesWithTheExactBody) {
  server_.route("/feedback", http_reply(200, "OK", "{}"));
  auto filled = open_and_fill("Ann", "ann@example.com", "Clicks work fine");
  ASSERT_TRUE(filled) << output();
  EXPECT_EQ((*filled)["hint"], "Ctrl + Enter to send");
  EXPECT_EQ((*filled)["disabled"], false);

  page_->chord(XK_Control_L, XK_Return);
  ASSERT_TRUE(eventually([&] { return server_.request_count("/feedback") == 1; }, 20s)) << output();
  const auto request = server_.requests().back();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.headers.at("content-type"), "application/json");
  EXPECT_EQ(request.body, R"({"message":"Clicks work fine","email":"ann@example.com","name":"Ann",)" + kNullProperties + "}");

  auto sent = page_->wait_report([](const Report& s) {
    return s["open"] == false && s["toasts"] == nlohmann::json::array({"Thanks! Feedback sent."});
  });
  ASSERT_TRUE(sent) << output();

  // Reopened after a successful send, the form is empty.
  auto reopened = open_feedback();
  ASSERT_TRUE(reopened) << output();
  EXPECT_EQ((*reopened)["values"], nlohmann::json::array({"", "", ""}));
  EXPECT_EQ((*reopened)["disabled"], true);
}

TEST_F(FeedbackE2eTest, ARefusedSendKeepsTheFormAndTheSubmitButtonSendsAgain) {
  server_.route("/feedback", http_reply(500, "Internal Server Error", "down"));
  auto filled = open_and_fill("", "bo@example.org", "Second try");
  ASSERT_TRUE(filled) << output();

  ASSERT_TRUE(page_->click((*filled)["submit"]));
  auto refused = page_->wait_report([](const Report& s) {
    return s["toasts"] == nlohmann::json::array({"Failed to send. Please try again."}) && s["disabled"] == false;
  });
  ASSERT_TRUE(refused) << output();
  EXPECT_EQ((*refused)["open"], true);
  EXPECT_EQ((*refused)["values"], nlohmann::json::array({"", "bo@example.org", "Second try"}));
  EXPECT_EQ((*refused)["label"], "Submit");

  server_.route("/feedback", http_reply(204, "No Content", ""));
  ASSERT_TRUE(page_->click((*refused)["submit"]));
  ASSERT_TRUE(eventually([&] { return server_.request_count("/feedback") == 2; }, 20s)) << output();
  // The page leaves a blank name out; the back end writes the missing name as null.
  EXPECT_EQ(server_.requests().back().body,
            R"({"message":"Second try","email":"bo@example.org","name":null,)" + kNullProperties + "}");
  EXPECT_TRUE(page_->wait_report([](const Report& s) { return s["open"] == false; })) << output();
}

// A field of the About panel's report; null while the panel is not shown.
nlohmann::json panel_field(const Report& s, const char* field) {
  return s.contains("about") && s["about"].is_object() ? s["about"][field] : nlohmann::json();
}

// The About panel against a local release service that offers a newer release. With auto update on
// (the first start), the page checks by itself 5 s after start and downloads the package at once.
class AboutE2eTest : public PageE2eTest {
 protected:
  // An update installs over the running program's installation, <prefix>/bin/velto, and refuses one
  // it cannot write; so the program runs from a prefix of the test's own, linked to the build's.
  void SetUp() override {
    PageE2eTest::SetUp();
    const auto bin = dir_ / "prefix" / "bin";
    std::filesystem::create_directories(bin);
    std::error_code linked;
    std::filesystem::create_hard_link(VELTO_BINARY, bin / "velto", linked);
    if (linked) std::filesystem::copy_file(VELTO_BINARY, bin / "velto");
    binary_ = (bin / "velto").string();
  }

  // Offers version 99.0.0 whose package, a script that writes its arguments beside it, is signed
  // with `signature` (a good one when empty).
  void offer_release(std::string signature = {}) {
    package_ = "#!/bin/sh\necho \"$@\" > '" + (dir_ / "installed").string() + "'\n";
    if (signature.empty()) signature = signer_.sign_b64(package_);
    nlohmann::json manifest = {{"version", "99.0.0"},
                               {"notes", "Faster clicks"},
                               {"url", server_.url("/pkg/velto-installer.run")},
                               {"signature", signature}};
    server_.route("/latest.json", http_reply(200, "OK", manifest.dump()));
    server_.route("/pkg/", http_reply(200, "OK", package_));
  }

  std::vector<std::string> update_env() {
    return {"UPDATER_ENDPOINTS=" + server_.url("/latest.json"), "UPDATER_PUBKEY=" + signer_.public_key_b64()};
  }

  // Opens the settings from the strip's gear and shows the About tab.
  std::optional<Report> open_about() {
    if (!open_from_strip("settingsButton", [](const Report& s) { return s["tabs"].size() == 3; })) return std::nullopt;
    // The dialog drops into place as it opens: a click that missed the tab is made again.
    for (int attempt = 0; attempt < 5; ++attempt) {
      auto tabs = page_->latest()["tabs"];
      if (tabs.size() != 3 || !page_->click(tabs[2]["at"])) return std::nullopt;
      if (auto shown = page_->wait_report([](const Report& s) { return s["about"].is_object(); }, 5s)) return shown;
    }
    return std::nullopt;
  }

  velto::updater::testing::Signer signer_;
  std::string package_;
};

TEST_F(AboutE2eTest, ShowsTheVersionAndInstallsTheDownloadedReleaseWithUpdateNow) {
  offer_release();
  ASSERT_TRUE(start(update_env())) << output();
  // The automatic check found the release and downloaded it: the gear carries the badge.
  auto ready = page_->wait_report([](const Report& s) { return s["badge"] == true; });
  ASSERT_TRUE(ready) << output();
  ASSERT_TRUE(open_about()) << output();
  const std::string version = std::string("v") + VELTO_VERSION;
  EXPECT_TRUE(page_->wait_report([&](const Report& s) { return panel_field(s, "version") == version; })) << output();
  auto downloaded = page_->wait_report([](const Report& s) { return panel_field(s, "title") == "Download complete"; });
  ASSERT_TRUE(downloaded) << output();
  ASSERT_EQ((*downloaded)["about"]["actions"].size(), 1u) << downloaded->dump();
  EXPECT_EQ((*downloaded)["about"]["actions"][0]["label"], "Update now");
  EXPECT_EQ((*downloaded)["about"]["autoUpdate"], "true");

  // The switch turns auto update off in the back end's state too.
  ASSERT_TRUE(page_->click((*downloaded)["about"]["switchAt"]));
  auto off = page_->wait_report([](const Report& s) { return panel_field(s, "autoUpdate") == "false"; });
  ASSERT_TRUE(off) << output();

  ASSERT_TRUE(page_->click((*off)["about"]["actions"][0]["at"]));
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(dir_ / "installed"); }, 30s)) << output();
  // The installation took the package the download kept.
  EXPECT_EQ(server_.request_count("/pkg/"), 1u);
}

TEST_F(AboutE2eTest, AFailedDownloadShowsItsErrorCodeAndCheckTriesAgain) {
  offer_release(signer_.sign_b64("another package"));
  ASSERT_TRUE(start(update_env())) << output();
  auto strip = page_->wait_report([](const Report& s) { return !s["settingsButton"].is_null(); });
  ASSERT_TRUE(strip) << output();
  auto about = open_about();
  ASSERT_TRUE(about) << output();
  auto failed = page_->wait_report([](const Report& s) {
    return panel_field(s, "title") == "Update failed" && panel_field(s, "actions").size() == 1 &&
           panel_field(s, "error") == "Error code UPDATER_INVALID_SIGNATURE";
  });
  ASSERT_TRUE(failed) << output();
  EXPECT_EQ((*failed)["about"]["actions"][0]["label"], "Check updates");
  EXPECT_EQ((*failed)["badge"], true);

  const std::size_t before = velto::testing::reports_of(output(), "E2E").size();
  ASSERT_TRUE(page_->click((*failed)["about"]["actions"][0]["at"]));
  // A new check and download: the card reads "Checking" first and ends with the same failure.
  // (The automatic check and its download read the release description twice, this check and its
  // download twice more.)
  ASSERT_TRUE(eventually([&] { return server_.request_count("/latest.json") == 4; }, 30s)) << output();
  auto again = page_->wait_report([&](const Report& s) {
    auto all = velto::testing::reports_of(output(), "E2E");
    bool checked = false;
    for (std::size_t i = before; i < all.size(); ++i) checked = checked || panel_field(all[i], "title") == "Checking for updates...";
    return checked && panel_field(s, "title") == "Update failed" && panel_field(s, "error") == "Error code UPDATER_INVALID_SIGNATURE";
  });
  ASSERT_TRUE(again) << output();
}

// A release service that reads the request and never answers holds the automatic check no longer
// than the check's 60 s, its retries included: the first attempt gets its 30 s, the second what is
// left, and no third is made. The page then shows the failure, and the check the user asks for next
// is answered rather than refused as busy.
TEST_F(AboutE2eTest, ASilentServiceEndsTheCheckInTimeAndTheNextCheckIsAnswered) {
  HttpReply silent = http_reply(200, "OK", "");
  silent.behaviour = HttpReply::Behaviour::silent;
  server_.route("/latest.json", silent);
  ASSERT_TRUE(start(update_env())) << output();
  ASSERT_TRUE(open_about()) << output();
  ASSERT_TRUE(page_->wait_report([](const Report& s) { return panel_field(s, "title") == "Checking for updates..."; }))
      << output();
  // The wait only ends a test that hangs: the check's own deadline is what ends it.
  auto failed = page_->wait_report(
      [](const Report& s) {
        return panel_field(s, "title") == "Update failed" && panel_field(s, "error") == "Error code UPDATER_CHECK_FAILED" &&
               panel_field(s, "actions").size() == 1;
      },
      180s);
  ASSERT_TRUE(failed) << output();
  EXPECT_EQ(server_.request_count("/latest.json"), 2u);
  std::string log;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_ / "home")) {
    if (entry.path().filename() != "updater.log") continue;
    std::ifstream in(entry.path());
    log.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  EXPECT_NE(log.find("check_update api gave up: the check's 60000 ms were over before attempt 3/3"), std::string::npos) << log;
  EXPECT_EQ(log.find("(attempt 3/3)"), std::string::npos) << log;

  offer_release();
  ASSERT_EQ((*failed)["about"]["actions"][0]["label"], "Check updates");
  ASSERT_TRUE(page_->click((*failed)["about"]["actions"][0]["at"]));
  auto downloaded = page_->wait_report([](const Report& s) { return panel_field(s, "title") == "Download complete"; }, 60s);
  ASSERT_TRUE(downloaded) << output();
  EXPECT_EQ(server_.request_count("/latest.json"), 4u);  // the check's and its download's
}

// The pictures of docs/: the feedback dialog and the About panel with a downloaded update and with
// a failed one, in the light and the dark theme and once in Chinese. Made only when
// VELTO_DOCS_SHOTS names the folder to write them to.
class DocsShots : public AboutE2eTest, public ::testing::WithParamInterface<std::pair<const char*, const char*>> {
 protected:
  // The composited window over a grey desktop, as a PNG file.
  void shot(const std::string& name) {
    auto g = velto::testing::x_windows::geometry_of(display_, page_->window());
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), g.x, g.y, g.width, g.height, AllPlanes, ZPixmap);
    ASSERT_NE(image, nullptr);
    cv::Mat bgra(static_cast<int>(g.height), static_cast<int>(g.width), CV_8UC4, image->data, image->bytes_per_line);
    cv::Mat bgr;
    cv::cvtColor(bgra, bgr, cv::COLOR_BGRA2BGR);
    cv::imwrite((std::filesystem::path(std::getenv("VELTO_DOCS_SHOTS")) / (name + ".png")).string(), bgr);
    XDestroyImage(image);
  }

  // Starts the program with the variant's theme and language.
  std::optional<Report> start_as(const std::vector<std::string>& env) {
    const auto [theme, language] = GetParam();
    std::filesystem::create_directories(dir_ / "home" / "config" / "com.velto.app");
    nlohmann::json config = nlohmann::json::parse(std::ifstream(VELTO_DEFAULT_CONFIG));
    config["preference"]["theme"] = theme;
    config["preference"]["language"] = language;
    std::ofstream(dir_ / "home" / "config" / "com.velto.app" / "config.json") << config.dump();
    return start(env);
  }

};

TEST_P(DocsShots, FeedbackAndAbout) {
  const char* folder = std::getenv("VELTO_DOCS_SHOTS");
  if (folder == nullptr) GTEST_SKIP() << "VELTO_DOCS_SHOTS names no folder";
  const std::string variant = std::string(GetParam().first) + (std::string(GetParam().second) == "zh-CN" ? "-zh" : "");
  ::Display* d = display_;
  XSetWindowBackground(d, DefaultRootWindow(d), 0x9a9a9a);
  XClearWindow(d, DefaultRootWindow(d));
  velto::testing::Compositor compositor(d);
  ASSERT_TRUE(compositor.running());

  offer_release();
  auto strip = start_as(update_env());
  ASSERT_TRUE(strip) << output();
  auto open = open_feedback();
  ASSERT_TRUE(open) << output();
  ASSERT_TRUE(page_->click((*open)["fields"][1]));
  ASSERT_TRUE(page_->wait_report([](const Report& s) { return s["focused"] == 1; }));
  page_->type("ann@example.com");
  ASSERT_TRUE(page_->wait_report([](const Report& s) { return s["values"].size() == 3 && s["values"][1] == "ann@example.com"; }));
  settle();
  shot("feedback-" + variant);
  page_->press(XK_Escape);

  auto ready = page_->wait_report([](const Report& s) { return s["badge"] == true && s["open"] == false; });
  ASSERT_TRUE(ready) << output();
  ASSERT_TRUE(open_about()) << output();
  ASSERT_TRUE(page_->wait_report([](const Report& s) { return panel_field(s, "actions").size() == 1 && panel_field(s, "version") != "v-"; }));
  settle();
  shot("about-update-ready-" + variant);
}

TEST_P(DocsShots, AboutWithAFailedUpdate) {
  const char* folder = std::getenv("VELTO_DOCS_SHOTS");
  if (folder == nullptr) GTEST_SKIP() << "VELTO_DOCS_SHOTS names no folder";
  const std::string variant = std::string(GetParam().first) + (std::string(GetParam().second) == "zh-CN" ? "-zh" : "");
  ::Display* d = display_;
  XSetWindowBackground(d, DefaultRootWindow(d), 0x9a9a9a);
  XClearWindow(d, DefaultRootWindow(d));
  velto::testing::Compositor compositor(d);
  ASSERT_TRUE(compositor.running());
  offer_release(signer_.sign_b64("another package"));
  auto strip = start_as(update_env());
  ASSERT_TRUE(strip) << output();
  ASSERT_TRUE(open_about()) << output();
  ASSERT_TRUE(page_->wait_report([](const Report& s) { return !panel_field(s, "error").is_null() && panel_field(s, "version") != "v-"; }));
  settle();
  shot("about-update-failed-" + variant);
}

// Named by their look, not by the addresses of the texts, so a test keeps its name from build to build.
INSTANTIATE_TEST_SUITE_P(Looks, DocsShots,
                         ::testing::Values(std::pair{"light", "en-US"}, std::pair{"dark", "en-US"}, std::pair{"light", "zh-CN"}),
                         [](const ::testing::TestParamInfo<std::pair<const char*, const char*>>& info) {
                           std::string name = std::string(info.param.first) + "_" + info.param.second;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
