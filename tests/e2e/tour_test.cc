// A new user's first tour of the program, by real pointer and keyboard input (XTest) on the rendered
// page only: Auto Click clicks a helper window until F8; Find & Click captures a picture in a helper
// window by dragging over it, runs and clicks it; Record records a click and typing into the helper,
// replays it once and then in a loop; the settings' panels and the feedback dialog open and close.
// Each step checks what it did (the helper's input, the strip's state). With VELTO_SCREENSHOT_DIR
// naming a folder, the main window's area is saved at each step as "tour-NN-what.png" (the shots in
// docs/ are taken this way).
#include <gtest/gtest.h>

// OpenCV first: the X headers define names (None, Status) that its headers use.
#include <opencv2/imgcodecs.hpp>

#include "matcher/test_images.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "e2e/compositor.h"
#include "e2e/page_places.h"
#include "e2e/page_reports.h"
#include "e2e/screen_area.h"
#include "e2e/velto_process.h"
#include "e2e/x_windows.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "support/x_test_window.h"

namespace {

using namespace std::chrono_literals;
using velto::testing::Compositor;
using velto::testing::eventually;
using velto::testing::TempDir;
using velto::testing::VeltoProcess;
using velto::testing::XTestWindow;
using velto::testing::XTestWindowOptions;
using velto::testing::x_windows::geometry_of;
using velto::testing::x_windows::window_named;
using velto::testing::x_windows::windows_of;
using Report = nlohmann::json;

// The text of the element `name` in a page report; empty when the page does not show it.
std::string text(const Report& report, const std::string& name) {
  return report.contains(name) ? report[name]["text"].get<std::string>() : std::string();
}

// The main page reports, whenever anything changed, the rectangle and text of each element the tour
// presses or reads, the strip's state, and whether the page has stood still for ten frames with no
// animation running. The capture overlay reports when its picker has the snapshot and its size.
constexpr const char* kTourScript = R"JS(
  const ipc = window.__VELTO_IPC__;
  const say = (what, o) => console.log(what + ' ' + JSON.stringify(o));
  if (ipc.label === 'fx_overlay') {
    let size = '';
    const reportSize = () => {
      if (size !== (size = innerWidth + 'x' + innerHeight)) say('OVERLAY', { width: innerWidth, height: innerHeight });
    };
    addEventListener('resize', reportSize);
    // The picker takes the pointer once it has the snapshot and its page gets pointer events; a
    // move seen before the snapshot (the pointer crossing the hidden overlay) tells nothing.
    ipc.listen('fx-capture-snapshot', () => setTimeout(() => {
      say('SNAPSHOT', {});
      addEventListener('mousemove', () => say('POINTER', {}), { once: true });
    }, 0));
    reportSize();
  }
  if (ipc.label === 'new') {
    const targets = {
      skill: '.new-skill-button', skillName: '.new-skill-name', start: '.new-primary-btn',
      settings: '.new-icon-btn--settings', feedback: '.new-icon-btn--feedback',
      itemAuto: '.new-skill-item[data-skill="auto-click"]', itemRecord: '.new-skill-item[data-skill="record"]',
      itemFind: '.new-skill-item[data-skill="find-click"]',
      modal: '.new-modal', modalClose: '.new-modal .new-modal-close', feedbackMessage: '.new-feedback-message',
      tabGeneral: '.new-settings-tab[data-tab="general"]', tabHotkeys: '.new-settings-tab[data-tab="hotkeys"]',
      tabAbout: '.new-settings-tab[data-tab="about"]', activeTab: '.new-settings-tab.active',
      version: '.new-about-subtitle', pill: '.new-status-record-pill', mode: '.new-status-replay-mode-btn',
      recordingItem: '.new-recording-item', target: '.new-target-thumb', accuracy: '.new-status-action',
      preview: '.new-target-preview',
      fixed: '.new-replay-settings-body > div:nth-of-type(1) .new-replay-settings-radio',
      loop: '.new-replay-settings-body > div:nth-of-type(2) .new-replay-settings-radio',
    };
    watchPlaces(targets);
  }
)JS";

// The helper shows a textured picture (a flat colour gives the template matcher nothing to find),
// here, with the point the tour clicks into it and the rectangle it drags over it.
constexpr int kHelperX = 100, kHelperY = 560;
constexpr int kPointX = 250, kPointY = 660;

class TourE2eTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
    XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
    if (GetParam()) {
      compositor_.emplace(display_);
      ASSERT_TRUE(compositor_->running());
    }
  }
  void TearDown() override {
    app_.reset();
    compositor_.reset();
    if (display_) XCloseDisplay(display_);
  }

  void start() {
    std::filesystem::create_directories(dir_ / "script");
    std::ofstream(dir_ / "script" / "tour.js") << velto::testing::kPlacesReporter << kTourScript;
    app_.emplace(dir_ / "home", std::vector<std::string>{},
                 std::vector<std::string>{"VELTO_PAGE_CONSOLE=1",
                                          "VELTO_E2E_PAGE_SCRIPT=" + (dir_ / "script" / "tour.js").string()});
    std::optional<Window> main;
    ASSERT_TRUE(eventually([&] { return (main = window_named(display_, app_->pid(), "Velto New")).has_value(); }, 20s))
        << app_->output();
    main_ = *main;
  }

  // The newest page report that satisfies `match`, once the page has made it.
  std::optional<Report> wait_for(const std::function<bool(const Report&)>& match, const std::string& tag = "E2E") {
    std::optional<Report> found;
    eventually(
        [&] {
          app_->wait_for_text("CONSOLE LOG " + tag, 50ms);
          auto all = velto::testing::page_reports(app_->output(), tag);
          if (!all.empty() && match(all.back())) found = all.back();
          return found.has_value();
        },
        30s);
    return found;
  }
  Report latest() {
    auto all = velto::testing::page_reports(app_->output(), "E2E");
    return all.empty() ? Report() : all.back();
  }
  // A report after the first `since` showed the strip running, and the page now stands still with
  // the strip idle again: a run that ended.
  std::optional<Report> ran_and_ended(std::size_t since) {
    return wait_for([&](const Report& r) {
      const auto all = velto::testing::page_reports(app_->output(), "E2E");
      const bool ran = std::any_of(all.begin() + static_cast<std::ptrdiff_t>(std::min(since, all.size())), all.end(),
                                   [](const Report& o) { return o["running"] == true; });
      return ran && r["running"] == false && r["stable"] == true;
    });
  }
  std::size_t reports() { return velto::testing::page_reports(app_->output(), "E2E").size(); }
  // The page stands still with `name` shown (or, with `shown` false, gone).
  std::optional<Report> settled_with(const std::string& name, bool shown = true) {
    return wait_for([&](const Report& r) { return r["stable"] == true && r.contains(name) == shown; });
  }

  void click_at(int x, int y) {
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    // A person holds the button for a moment; a release in the same instant as the press can reach
    // the page before it has handled the press, and then makes no click.
    XTestFakeButtonEvent(display_, 1, False, 40);
    XSync(display_, False);
  }
  // Clicks an element where the page last reported it, once the page stands still and the window
  // holds it (a click beside the window takes the focus away, which closes most dialogs).
  void click(const std::string& name) {
    int x = 0, y = 0;
    ASSERT_TRUE(eventually(
        [&] {
          app_->wait_for_text("CONSOLE LOG E2E", 50ms);
          auto now = latest();
          if (!now.contains(name) || now["stable"] != true) return false;
          x = now[name]["x"].get<int>();
          y = now[name]["y"].get<int>();
          auto g = geometry_of(display_, main_);
          return static_cast<int>(g.width) > x && static_cast<int>(g.height) > y;
        },
        30s))
        << name << "\n" << app_->output();
    int ox = 0, oy = 0;
    Window child;
    XTranslateCoordinates(display_, main_, DefaultRootWindow(display_), 0, 0, &ox, &oy, &child);
    click_at(ox + x, oy + y);
  }
  void press(KeySym key) {
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, key), True, CurrentTime);
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, key), False, CurrentTime);
    XSync(display_, False);
  }
  // Keys go to the active window: the window manager activates a clicked window in its own time.
  bool active(std::uint64_t window) {
    return eventually([&] {
      auto now = velto::testing::x_windows::cardinals(display_, DefaultRootWindow(display_), "_NET_ACTIVE_WINDOW", XA_WINDOW);
      return now && !now->empty() && (*now)[0] == window;
    });
  }
  void pick_skill(const std::string& item, const std::string& name) {
    click("skill");
    click(item);
    ASSERT_TRUE(wait_for([&](const Report& r) {
      return r["stable"] == true && !r.contains(item) && text(r, "skillName") == name;
    })) << app_->output();
  }
  // Presses the strip's "Select", waits until the overlay's picker has the snapshot and covers the
  // screen, and drags over the helper's picture from (260, 700) up and left to (150, 610).
  void capture_by_drag() {
    ASSERT_TRUE(wait_for([](const Report& r) { return r["stable"] == true && text(r, "start") == "Select"; }));
    // The overlay's page listens from its start on: the picker opens nowhere before.
    ASSERT_TRUE(app_->wait_for_text("CONSOLE LOG OVERLAY", 30s)) << app_->output();
    click("start");
    ASSERT_TRUE(app_->wait_for_text("CONSOLE LOG SNAPSHOT", 20s)) << app_->output();
    ASSERT_TRUE(eventually([&] {
      for (Window w : windows_of(display_, app_->pid())) {
        auto g = geometry_of(display_, w);
        if (g.viewable && g.width == 1920 && g.height == 1080) return true;
      }
      return false;
    }));
    ASSERT_TRUE(wait_for([](const Report& r) { return r["width"] > 800 && r["height"] > 600; }, "OVERLAY"));
    // A press before the picker's page gets the pointer goes nowhere: the pointer is moved about the
    // drag's start until the page has seen it.
    int nudge = 0;
    ASSERT_TRUE(eventually([&] {
      XTestFakeMotionEvent(display_, -1, 260 + (++nudge % 2), 700, CurrentTime);
      XSync(display_, False);
      return app_->wait_for_text("CONSOLE LOG POINTER", 50ms).has_value();
    })) << app_->output();
    XTestFakeMotionEvent(display_, -1, 260, 700, CurrentTime);
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    for (int step = 1; step <= 10; ++step) XTestFakeMotionEvent(display_, -1, 260 - 11 * step, 700 - 9 * step, CurrentTime);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XSync(display_, False);
  }

  // With VELTO_SCREENSHOT_DIR naming a folder: the main window's area as tour-NN-what.png, once the
  // page stands still.
  void screenshot(const std::string& what) {
    const char* folder = std::getenv("VELTO_SCREENSHOT_DIR");
    ++shots_;
    if (!folder || !*folder) return;
    // The pointer off the window: no hover look and no tooltip in the picture. A run leads the
    // pointer itself.
    if (latest()["running"] == false) {
      XTestFakeMotionEvent(display_, -1, 1910, 1070, CurrentTime);
      XSync(display_, False);
    }
    ASSERT_TRUE(wait_for([](const Report& r) { return r["stable"] == true; }));
    // The window holds what the page shows. Under a compositor the page's viewport is 1 px shorter
    // for a few frames while its view is redrawn afresh: the newest report is compared each time.
    ASSERT_TRUE(eventually([&] {
      auto g = geometry_of(display_, main_);
      const Report page = latest();
      return static_cast<int>(g.width) == page["viewport"][0].get<int>() && static_cast<int>(g.height) == page["viewport"][1].get<int>();
    }));
    // The page stands still before the screen shows it: a few captures in a row the same. A running
    // skill's pulsing mark never stands still, and then the newest capture is taken.
    cv::Mat last, now;
    int same = 0;
    eventually(
        [&] {
          auto g = geometry_of(display_, main_);
          now = velto::testing::screen_area(display_, g.x, g.y, static_cast<int>(g.width), static_cast<int>(g.height));
          const bool equal = !last.empty() && now.size() == last.size() && cv::norm(now, last, cv::NORM_INF) == 0;
          same = equal ? same + 1 : 0;
          last = now;
          return same >= 20;
        },
        3s);
    char number[8];
    std::snprintf(number, sizeof number, "%02d", shots_);
    const std::string name = std::string("tour-") + number + "-" + what + (GetParam() ? "-composited" : "") + ".png";
    cv::imwrite((std::filesystem::path(folder) / name).string(), now);
  }

  ::Display* display_ = nullptr;
  std::optional<Compositor> compositor_;
  TempDir dir_;
  std::optional<VeltoProcess> app_;
  Window main_ = 0;
  int shots_ = 0;
};

TEST_P(TourE2eTest, ANewUsersPathThroughEverySkillTheSettingsAndFeedback) {
  const auto picture = velto::testing::write_png(dir_ / "pattern.png", velto::testing::textured_image(300, 200, CV_8UC3, 7));
  XTestWindow helper(XTestWindowOptions{.name = "velto-tour-helper", .x = kHelperX, .y = kHelperY, .png = picture});
  ASSERT_TRUE(helper.ready());
  start();
  const auto count = [](const std::vector<nlohmann::json>& events, const std::string& what) {
    return std::ranges::count_if(events, [&](const auto& e) { return e["event"] == what; });
  };

  // Auto Click, at the cursor: started by the main button with the pointer then on the helper,
  // which the run clicks; F8 stops it.
  ASSERT_TRUE(wait_for([](const Report& r) { return r["stable"] == true && text(r, "skillName") == "Auto Click"; }))
      << app_->output();
  screenshot("auto-click");
  click("start");
  XTestFakeMotionEvent(display_, -1, kPointX, kPointY, CurrentTime);
  XSync(display_, False);
  ASSERT_TRUE(wait_for([](const Report& r) { return r["running"] == true && text(r, "start") == "Stop"; }));
  ASSERT_TRUE(helper.wait_for_event("button_press", 10s)) << app_->output();
  ASSERT_TRUE(helper.wait_for_event("button_press", 10s)) << "the run clicks on";
  screenshot("auto-click-running");
  press(XK_F8);
  ASSERT_TRUE(wait_for([](const Report& r) { return r["running"] == false && text(r, "start") == "Start"; }))
      << "F8 stops the run";

  // Find & Click: a target captured by dragging over the helper's picture, then a run that clicks
  // it at the rectangle's centre, stopped by F8.
  pick_skill("itemFind", "Find & Click");
  screenshot("find-click");
  // Where the picker shows its hint, the desktop is seen again once the capture is over.
  const auto hint_area = [&] { return velto::testing::screen_area(display_, 760, 0, 400, 60); };
  const cv::Mat before_capture = hint_area();
  capture_by_drag();
  ASSERT_TRUE(wait_for([](const Report& r) {
    return r["stable"] == true && r.contains("target") && text(r, "start") == "Start";
  })) << app_->output();
  EXPECT_TRUE(eventually([&] { return cv::norm(hint_area(), before_capture, cv::NORM_INF) == 0; }))
      << "the picker stays on the screen";
  screenshot("find-click-target");
  // The target's accuracy dialog and its preview, each closed every way: the window grows to hold
  // them and gives the strip back its size.
  const auto strip_size = geometry_of(display_, main_);
  const auto closes_back = [&](const std::string& opener, const std::string& shown, const std::function<void()>& close,
                               const std::string& what) {
    SCOPED_TRACE(what);
    click(opener);
    ASSERT_TRUE(settled_with(shown)) << app_->output();
    EXPECT_GT(geometry_of(display_, main_).height, strip_size.height) << "the window grew to hold it";
    close();
    ASSERT_TRUE(settled_with(shown, false)) << app_->output();
    EXPECT_TRUE(eventually([&] {
      const auto now = geometry_of(display_, main_);
      XSizeHints hints{};
      long supplied = 0;
      return now.width == strip_size.width && now.height == strip_size.height &&
             XGetWMNormalHints(display_, main_, &hints, &supplied) && (hints.flags & PMaxSize) &&
             hints.max_height == static_cast<int>(strip_size.height);
    })) << "the strip is back at " << strip_size.width << "x" << strip_size.height;
  };
  closes_back("accuracy", "modal", [&] { press(XK_Escape); }, "accuracy closed by Escape");
  closes_back("accuracy", "modal", [&] { click("modalClose"); }, "accuracy closed by its close button");
  closes_back("target", "preview", [&] { press(XK_Escape); }, "preview closed by Escape");
  closes_back("target", "preview", [&] { click("target"); }, "preview closed by its thumbnail");
  helper.drain();
  click("start");
  ASSERT_TRUE(wait_for([](const Report& r) { return r["running"] == true; })) << app_->output();
  auto clicked = helper.wait_for_event("button_press", 30s);
  ASSERT_TRUE(clicked) << app_->output();
  EXPECT_EQ((*clicked)["x_root"], 205);
  EXPECT_EQ((*clicked)["y_root"], 655);
  screenshot("find-click-running");
  press(XK_F8);
  ASSERT_TRUE(wait_for([](const Report& r) { return r["running"] == false && text(r, "start") == "Start"; }));

  // Record: a click into the helper and the letters "ab" typed into it, stopped by the main button.
  pick_skill("itemRecord", "Record");
  screenshot("record");
  click("start");
  ASSERT_TRUE(wait_for([](const Report& r) { return r["running"] == true; })) << app_->output();
  screenshot("recording");
  helper.drain();
  click_at(kPointX, kPointY);
  ASSERT_TRUE(helper.wait_for_event("button_release", 10s)) << app_->output();
  ASSERT_TRUE(active(helper.window()));
  press(XK_a);
  press(XK_b);
  const int b_key = XKeysymToKeycode(display_, XK_b);
  const auto b_released = [&](const nlohmann::json& e) { return e["event"] == "key_release" && e["keycode"] == b_key; };
  ASSERT_EQ(count(helper.read_until(b_released), "key_release"), 2) << app_->output();
  click("start");
  auto recorded = wait_for([](const Report& r) { return r["running"] == false && r["stable"] == true && r.contains("pill"); });
  ASSERT_TRUE(recorded) << app_->output();
  screenshot("recorded");

  // The recording list holds the new recording; picking it closes the list.
  click("pill");
  ASSERT_TRUE(settled_with("recordingItem")) << app_->output();
  screenshot("recording-list");
  click("recordingItem");
  ASSERT_TRUE(settled_with("modal", false));

  // A replay repeats in a loop at first: the replay settings set it to play once.
  click("mode");
  ASSERT_TRUE(settled_with("fixed"));
  click("fixed");
  ASSERT_TRUE(wait_for([](const Report& r) { return text(r, "mode") == "Repeat 1x"; })) << app_->output();
  press(XK_Escape);
  ASSERT_TRUE(settled_with("modal", false));
  helper.drain();
  std::size_t before = reports();
  click("start");
  // The pass plays the click and the two keys into the helper, then ends by itself.
  auto played = helper.read_until(b_released, 30s);
  EXPECT_EQ(count(played, "button_press"), 1) << app_->output();
  EXPECT_EQ(count(played, "key_release"), 2);
  ASSERT_TRUE(ran_and_ended(before)) << "the single pass ends by itself\n" << app_->output();

  // Then in a loop until F8.
  click("mode");
  ASSERT_TRUE(settled_with("loop"));
  click("loop");
  ASSERT_TRUE(wait_for([](const Report& r) { return text(r, "mode") == "Loop"; })) << app_->output();
  screenshot("replay-settings-loop");
  click("modalClose");
  ASSERT_TRUE(settled_with("modal", false));
  helper.drain();
  click("start");
  ASSERT_TRUE(wait_for([](const Report& r) { return r["running"] == true; })) << app_->output();
  auto looped = helper.read_until([presses = 0](const nlohmann::json& e) mutable {
    return e["event"] == "button_press" && ++presses == 3;
  }, 30s);
  EXPECT_EQ(count(looped, "button_press"), 3) << "the loop plays pass after pass";
  screenshot("replaying");
  EXPECT_EQ(latest()["running"], true) << "the loop goes on";
  before = reports();
  press(XK_F8);
  ASSERT_TRUE(wait_for([&](const Report& r) { return r["running"] == false && r["stable"] == true && reports() > before; }))
      << "F8 stops the loop";

  // The settings: General, Hotkeys and About, then closed.
  click("settings");
  ASSERT_TRUE(wait_for([](const Report& r) { return r["stable"] == true && !text(r, "activeTab").empty() && text(r, "activeTab") == text(r, "tabGeneral"); }));
  screenshot("settings-general");
  click("tabHotkeys");
  ASSERT_TRUE(wait_for([](const Report& r) { return r["stable"] == true && !text(r, "activeTab").empty() && text(r, "activeTab") == text(r, "tabHotkeys"); }));
  screenshot("settings-hotkeys");
  click("tabAbout");
  auto about = wait_for([](const Report& r) { return r["stable"] == true && r.contains("version"); });
  ASSERT_TRUE(about);
  EXPECT_NE((*about)["version"]["text"].get<std::string>().find(VELTO_VERSION), std::string::npos) << *about;
  screenshot("settings-about");
  click("modalClose");
  ASSERT_TRUE(settled_with("modal", false));

  // Feedback, opened and closed.
  click("feedback");
  ASSERT_TRUE(settled_with("feedbackMessage"));
  screenshot("feedback");
  click("modalClose");
  ASSERT_TRUE(wait_for([](const Report& r) {
    return r["stable"] == true && !r.contains("modal") && r.contains("pill") && text(r, "start") == "Start";
  }));
  screenshot("back-to-the-strip");
}

INSTANTIATE_TEST_SUITE_P(WithoutAndWithACompositor, TourE2eTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Composited" : "Plain"; });

}  // namespace
