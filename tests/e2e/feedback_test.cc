// The feedback dialog and the About panel of the real program, driven only by real pointer and
// keyboard input (XTest) on the rendered page. Feedback is opened from the strip's button, typed in
// and sent with Ctrl+Enter or the submit button to a local feedback server, which receives the exact
// body. The About panel, opened from the settings, shows the version and takes an update from a
// local release service through check, download and installation. A test script on the page writes
// the state of the dialogs to the console whenever it changes, with the page's size (`viewport`),
// which the driver needs to click.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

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

// A field of the About panel's report; null while the panel is not shown.
nlohmann::json panel_field(const Report& s, const char* field) {
  return s.contains("about") && s["about"].is_object() ? s["about"][field] : nlohmann::json();
}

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
    app_ = std::make_unique<VeltoProcess>(dir_ / "home", std::vector<std::string>{}, std::move(env));
    page_ = std::make_unique<PageDriver>(display_, *app_);
    // Input goes to the window once it has the focus; until then a click may be its first.
    auto idle = page_->wait_report([](const Report& s) { return !s["feedbackButton"].is_null() && s["focus"] == true; });
    if (!idle || !page_->find_window()) return std::nullopt;
    return idle;
  }

  // Clicks the strip's feedback button where the page last reported it until the dialog shows: the
  // strip settles its width in the first moments after start, moving the button.
  std::optional<Report> open_feedback() {
    for (int attempt = 0; attempt < 5; ++attempt) {
      if (!page_->click(page_->latest()["feedbackButton"])) return std::nullopt;
      auto open = page_->wait_report([](const Report& s) { return s["open"] == true && s["fields"].size() == 3; }, 5s);
      if (open) return open;
    }
    return std::nullopt;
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

  ::Display* display_ = nullptr;
  LocalHttpServer server_;
  TempDir dir_;
  std::unique_ptr<VeltoProcess> app_;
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

// The About panel against a local release service that offers a newer release. With auto update on
// (the first start), the page checks by itself 5 s after start and downloads the package at once.
class AboutE2eTest : public PageE2eTest {
 protected:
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
  std::optional<Report> open_about(const Report& strip) {
    if (!page_->click(strip["settingsButton"])) return std::nullopt;
    auto settings = page_->wait_report([](const Report& s) { return s["tabs"].size() == 3; });
    if (!settings || !page_->click((*settings)["tabs"][2]["at"])) return std::nullopt;
    return page_->wait_report([](const Report& s) { return s["about"].is_object(); });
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
  auto about = open_about(*ready);
  ASSERT_TRUE(about) << output();
  EXPECT_EQ((*about)["about"]["version"], std::string("v") + VELTO_VERSION);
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
  // The check and the download each read the release description; the installation took the
  // package the download kept.
  EXPECT_EQ(server_.request_count("/latest.json"), 2u);
  EXPECT_EQ(server_.request_count("/pkg/"), 1u);
}

TEST_F(AboutE2eTest, AFailedDownloadShowsItsErrorCodeAndCheckTriesAgain) {
  offer_release(signer_.sign_b64("another package"));
  ASSERT_TRUE(start(update_env())) << output();
  auto strip = page_->wait_report([](const Report& s) { return !s["settingsButton"].is_null(); });
  ASSERT_TRUE(strip) << output();
  auto about = open_about(*strip);
  ASSERT_TRUE(about) << output();
  auto failed = page_->wait_report([](const Report& s) {
    return panel_field(s, "title") == "Update failed" && panel_field(s, "actions").size() == 1;
  });
  ASSERT_TRUE(failed) << output();
  EXPECT_EQ((*failed)["about"]["error"], "Error code UPDATER_INVALID_SIGNATURE");
  EXPECT_EQ((*failed)["about"]["actions"][0]["label"], "Check updates");
  EXPECT_EQ((*failed)["badge"], true);

  const std::size_t before = velto::testing::reports_of(output(), "E2E").size();
  ASSERT_TRUE(page_->click((*failed)["about"]["actions"][0]["at"]));
  // A new check and download: the card reads "Checking" first and ends with the same failure.
  auto again = page_->wait_report([&](const Report& s) {
    auto all = velto::testing::reports_of(output(), "E2E");
    bool checked = false;
    for (std::size_t i = before; i < all.size(); ++i) checked = checked || panel_field(all[i], "title") == "Checking for updates...";
    return checked && panel_field(s, "title") == "Update failed";
  });
  ASSERT_TRUE(again) << output();
  EXPECT_EQ((*again)["about"]["error"], "Error code UPDATER_INVALID_SIGNATURE");
  EXPECT_EQ(server_.request_count("/latest.json"), 4u);
}

}  // namespace
