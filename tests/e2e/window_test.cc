// The main window as a user sees it on an X11 desktop, driven only by real pointer and keyboard
// input (XTest) on the rendered page, once without and once with a compositing manager: every menu
// and dialog, closed each way it can be, gives the window back its strip's size, size hints and
// pixels; switching skill and language leaves the strip a fresh start would show; hiding and showing
// keep the window where it was; Auto Click started by the button with the pointer resting on it does
// not stop itself; the Chinese strip has its glyphs. What the page shows is read back through a
// test script that writes the places of the elements the test presses whenever they change.
#include <gtest/gtest.h>

// OpenCV first: the X headers define names (None, Status) that its headers use.
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/compositor.h"
#include "e2e/page_places.h"
#include "e2e/page_reports.h"
#include "e2e/screen_area.h"
#include "e2e/tray_host.h"
#include "e2e/velto_process.h"
#include "e2e/x_windows.h"
#include "matcher/test_images.h"
#include "support/eventually.h"
#include "support/session_bus.h"
#include "support/temp_dir.h"
#include "support/x_test_window.h"

namespace {

using namespace std::chrono_literals;
using velto::testing::Compositor;
using velto::testing::eventually;
using velto::testing::SessionBus;
using velto::testing::TempDir;
using velto::testing::TrayHost;
using velto::testing::VeltoProcess;
using velto::testing::XTestWindow;
using velto::testing::x_windows::cardinals;
using velto::testing::x_windows::Geometry;
using velto::testing::x_windows::geometry_of;
using velto::testing::x_windows::window_named;

// `SETUP` (given before this script) seeds the page's storage at the first load: the skill, and
// recordings for the recording list. The page then reports, at every frame where anything changed,
// the rectangle of each element the test may press, the strip's state, and whether the page has
// stood still: the same places for ten frames and no animation running.
constexpr const char* kWindowScript = R"JS(
  const ipc = window.__VELTO_IPC__;
  const say = (what, o) => console.log(what + ' ' + JSON.stringify(o));
  const recording = (id, startedAt, order) => ({
    sessionId: id, runId: 2000000 + order, status: 'completed', startedAt, endedAt: startedAt, durationMs: 400,
    events: [{ eventType: 'mouse.click', ts: startedAt, timeMs: 100, button: 'left', key: null, code: null, text: null,
               modifiers: null, coords: { windowX: null, windowY: null, screenX: 1900, screenY: 1070 }, data: {} }],
    targetHwnd: null, targetPid: null, windowRectStart: null, windowLabel: null, missingStart: false,
    stopReason: 'user_stop', errorCode: null, eventsCount: 1, hookKeyboardEvents: 0, hookMouseEvents: 1, order });
  // A new user's start needs no seeding, and keeps what its first load heard (a hotkey refused at
  // start is told once).
  const seeding = SETUP.skill !== 'auto-click' || SETUP.recordings;
  if (ipc.label === 'new' && seeding && !sessionStorage.getItem('seeded')) {
    // The script runs after the page's own start: what it seeds is read at the next load.
    sessionStorage.setItem('seeded', '1');
    localStorage.setItem('velto-new-skill', SETUP.skill);
    if (SETUP.recordings) {
      localStorage.setItem('velto-recording-sessions', JSON.stringify(['w-1']));
      localStorage.setItem('velto-recording-session.w-1', JSON.stringify(recording('w-1', '2026-01-01T10:00:00Z', 1)));
    }
    location.reload();
  } else if (ipc.label === 'new') {
    const targets = {
      bar: '.new-topbar', skill: '.new-skill-button', start: '.new-primary-btn', settings: '.new-icon-btn--settings',
      feedback: '.new-icon-btn--feedback', closeWindow: '.new-icon-btn--close', params: '.new-status-action',
      chip: '.new-status-hotkey-trigger', pill: '.new-status-record-pill', mode: '.new-status-replay-mode-btn',
      pressLabel: '.new-status-press-label', skillName: '.new-skill-name',
      itemAuto: '.new-skill-item[data-skill="auto-click"]', itemRecord: '.new-skill-item[data-skill="record"]',
      itemFind: '.new-skill-item[data-skill="find-click"]', popover: '.new-skill-popover',
      modal: '.new-modal', modalClose: '.new-modal .new-modal-close', backdrop: '.new-modal-backdrop',
      tabGeneral: '.new-settings-tab[data-tab="general"]', tabHotkeys: '.new-settings-tab[data-tab="hotkeys"]',
      tabAbout: '.new-settings-tab[data-tab="about"]', langZh: '.new-general-segment-btn[data-value="zh-CN"]',
      langEn: '.new-general-segment-btn[data-value="en-US"]', toast: '.n-message',
      recordingItem: '.new-recording-item[data-recording-id="w-1"]',
      dismiss: '.new-topbar-hotkey-warning-secondary', liveDot: '.new-status-recording-live-icon',
      liveDotByWindow: '.new-status-recording-live-icon[data-drawn-by-window]',
    };
    let clicks = 0;
    document.addEventListener('click', (e) => {
      if (e.target.closest && e.target.closest('.new-primary-btn')) say('CLICKED', { n: ++clicks });
    }, true);
    watchPlaces(targets);
  }
)JS";

using Report = nlohmann::json;

struct StartState {
  std::string skill = "auto-click";
  bool recordings = false;
  std::string language = "en-US";
  nlohmann::json behavior = nlohmann::json::object();  // merged into the settings' "behavior"
  // Files copied into the home before the start: (path in the home, file to copy).
  std::vector<std::pair<std::string, std::filesystem::path>> files;
};

// The window's size and the size hints the window manager reads: a strip the user cannot resize
// has min = max = its size.
struct Strip {
  int x = 0, y = 0, width = 0, height = 0;
  int min_width = 0, min_height = 0, max_width = 0, max_height = 0;
  bool viewable = false;

  bool same_size(const Strip& other) const { return width == other.width && height == other.height; }
  bool pinned() const { return min_width == width && max_width == width && min_height == height && max_height == height; }
};

std::ostream& operator<<(std::ostream& out, const Strip& s) {
  return out << s.width << "x" << s.height << "+" << s.x << "+" << s.y << " hints min " << s.min_width << "x"
             << s.min_height << " max " << s.max_width << "x" << s.max_height << (s.viewable ? "" : " unmapped");
}

// Pixels whose colour differs by more than `level` in some channel. Two fresh starts differ in no
// pixel by more than a few levels (text is drawn the same each time); a ghost of an earlier drawing,
// a missing label or a stale dialog differs in hundreds.
int pixels_apart(const cv::Mat& a, const cv::Mat& b, int level = 48) {
  if (a.size() != b.size()) return a.rows * a.cols + 1;
  cv::Mat diff;
  cv::absdiff(a, b, diff);
  int count = 0;
  for (int y = 0; y < diff.rows; ++y) {
    for (int x = 0; x < diff.cols; ++x) {
      const auto& p = diff.at<cv::Vec3b>(y, x);
      if (p[0] > level || p[1] > level || p[2] > level) ++count;
    }
  }
  return count;
}
// At most this many pixels may differ from a fresh start's (see pixels_apart).
constexpr int kFreshTolerance = 40;

// How a step opens something and how it is closed again.
struct OpenClose {
  std::string what;
  std::vector<std::string> open;  // elements clicked in turn
  std::string close;              // an element, or "Escape", or "backdrop"
};

class WindowE2eTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
    XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
    if (GetParam()) {
      compositor_.emplace(display_);
      ASSERT_TRUE(compositor_->running());
    }
    park_pointer();
  }
  void TearDown() override {
    app_.reset();
    compositor_.reset();
    if (display_) XCloseDisplay(display_);
  }

  // Starts the program with `setup` (and `env`), and waits until its strip has settled. The page
  // script and the settings are those of a new user, with the given language.
  void start(const StartState& setup, std::vector<std::string> env = {}, bool settle = true) {
    app_.reset();
    home_ = dir_ / ("home-" + std::to_string(++starts_));
    std::filesystem::create_directories(dir_ / "script");
    std::ofstream(dir_ / "script" / "window.js")
        << "const SETUP = " << nlohmann::json{{"skill", setup.skill}, {"recordings", setup.recordings}}.dump() << ";\n"
        << velto::testing::kPlacesReporter << kWindowScript;
    nlohmann::json config = nlohmann::json::parse(std::ifstream(VELTO_DEFAULT_CONFIG));
    config["preference"]["language"] = setup.language;
    for (const auto& [key, value] : setup.behavior.items()) config["behavior"][key] = value;
    for (const auto& [to, from] : setup.files) {
      std::filesystem::create_directories((home_ / to).parent_path());
      std::filesystem::copy_file(from, home_ / to, std::filesystem::copy_options::overwrite_existing);
    }
    std::filesystem::create_directories(config_file().parent_path());
    std::ofstream(config_file()) << config.dump();
    env.push_back("VELTO_PAGE_CONSOLE=1");
    env.push_back("VELTO_E2E_PAGE_SCRIPT=" + (dir_ / "script" / "window.js").string());
    app_.emplace(home_, std::vector<std::string>{}, env);
    std::optional<Window> main;
    ASSERT_TRUE(eventually([&] { return (main = window_named(display_, app_->pid(), "Velto New")).has_value(); }, 20s))
        << app_->output();
    main_ = *main;
    if (settle) {
      ASSERT_TRUE(settled()) << strip() << "\n" << app_->output();
    }
  }
  std::filesystem::path config_file() const { return home_ / "config" / "com.velto.app" / "config.json"; }

  // The newest page report that satisfies `match`, once the page has made it.
  std::optional<Report> wait_for(const std::function<bool(const Report&)>& match) {
    std::optional<Report> found;
    eventually(
        [&] {
          app_->wait_for_text("CONSOLE LOG E2E", 50ms);
          auto all = velto::testing::page_reports(app_->output(), "E2E");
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

  Strip strip() {
    Strip s;
    Geometry g = geometry_of(display_, main_);
    s.x = g.x;
    s.y = g.y;
    s.width = static_cast<int>(g.width);
    s.height = static_cast<int>(g.height);
    s.viewable = g.viewable;
    XSizeHints hints{};
    long supplied = 0;
    if (XGetWMNormalHints(display_, main_, &hints, &supplied)) {
      if (hints.flags & PMinSize) s.min_width = hints.min_width, s.min_height = hints.min_height;
      if (hints.flags & PMaxSize) s.max_width = hints.max_width, s.max_height = hints.max_height;
    }
    return s;
  }

  // The strip has settled: nothing open, the page still, the bar as wide as the window, and the X
  // window at the page's size with its size pinned there.
  bool settled() {
    auto report = wait_for([&](const Report& r) {
      return r.contains("stable") && r["stable"] == true && r["expanded"] == false && r["barWidth"] == r["viewport"][0];
    });
    if (!report) return false;
    return eventually([&] {
      Strip s = strip();
      auto now = latest();
      return s.viewable && s.pinned() && now["stable"] == true && now["expanded"] == false &&
             s.width == now["viewport"][0].get<int>() && s.height == now["viewport"][1].get<int>() &&
             now["barWidth"] == now["viewport"][0];
    });
  }

  void park_pointer() {
    XTestFakeMotionEvent(display_, -1, 1910, 1070, CurrentTime);
    XSync(display_, False);
  }
  void click_at(int x, int y, unsigned button = 1) {
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(display_, button, True, CurrentTime);
    // A person holds the button for a moment; a release in the same instant as the press can reach
    // the page before it has handled the press, and then makes no click.
    XTestFakeButtonEvent(display_, button, False, 40);
    XSync(display_, False);
  }
  // The screen point of a page point.
  std::pair<int, int> on_screen(int x, int y) {
    int ox = 0, oy = 0;
    Window child;
    XTranslateCoordinates(display_, main_, DefaultRootWindow(display_), 0, 0, &ox, &oy, &child);
    return {ox + x, oy + y};
  }
  // Clicks an element where the page last reported it, once the page has stood still and the window
  // holds it (a click beside the window would take the focus away, which closes most dialogs).
  void click(const std::string& name) {
    int x = 0, y = 0;
    ASSERT_TRUE(eventually(
        [&] {
          app_->wait_for_text("CONSOLE LOG E2E", 50ms);
          auto now = latest();
          if (!now.contains(name) || now["stable"] != true) return false;
          x = now[name]["x"].get<int>();
          y = now[name]["y"].get<int>();
          Strip s = strip();
          return s.width > x && s.height > y && now["viewport"][0].get<int>() > x && now["viewport"][1].get<int>() > y;
        },
        30s))
        << name << "\n" << app_->output();
    auto [sx, sy] = on_screen(x, y);
    click_at(sx, sy);
  }
  // Clicks the open dialog's backdrop beside the dialog.
  void click_backdrop() {
    std::optional<Report> open = wait_for([](const Report& r) { return r.contains("backdrop") && r["stable"] == true; });
    ASSERT_TRUE(open) << app_->output();
    const auto& b = (*open)["backdrop"];
    const auto& m = (*open)["modal"];
    // Beside the dialog: under it when there is room, else to its left.
    int x = b["l"].get<int>() + 3, y = b["b"].get<int>() - 3;
    if (y <= m["b"].get<int>()) y = m["t"].get<int>() + 3;
    ASSERT_TRUE(x < m["l"].get<int>() || y > m["b"].get<int>()) << *open;
    auto [sx, sy] = on_screen(x, y);
    click_at(sx, sy);
  }
  // Escape for what the page has open, once the page's window has the keyboard: the click that
  // opened it gives the window the focus, and the window manager may hand that over only after the
  // page has grown; a key pressed before goes to the window that had the focus.
  void press_escape_into_page() {
    EXPECT_TRUE(wait_for([](const Report& r) { return !r["focus"].is_null(); }))
        << "the page never had the keyboard: " << latest();
    press(XK_Escape);
  }
  void press(KeySym key, KeySym modifier = NoSymbol) {
    if (modifier != NoSymbol) XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, modifier), True, CurrentTime);
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, key), True, CurrentTime);
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, key), False, CurrentTime);
    if (modifier != NoSymbol) XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, modifier), False, CurrentTime);
    XSync(display_, False);
  }

  // What the screen shows where the window is.
  cv::Mat shot() {
    Strip s = strip();
    return velto::testing::screen_area(display_, s.x, s.y, s.width, s.height);
  }
  // Saves `picture` under VELTO_SCREENSHOT_DIR when that names a folder, and always beside the test's
  // output when a comparison fails.
  void keep(const cv::Mat& picture, const std::string& name) {
    const char* folder = std::getenv("VELTO_SCREENSHOT_DIR");
    const std::string suffix = GetParam() ? "-composited" : "";
    if (folder && *folder) cv::imwrite((std::filesystem::path(folder) / (name + suffix + ".png")).string(), picture);
  }

  // The strip has settled again and looks as `fresh` did; `what` names the step for the failure.
  // After a run, with a compositor, the overlay above the strip clears what the run's ripples drew
  // there only once the last of them has played.
  void expect_fresh(const Strip& fresh_strip, const cv::Mat& fresh, const std::string& what) {
    park_pointer();
    EXPECT_TRUE(settled()) << what << ": " << strip() << "\n" << latest();
    Strip now = strip();
    EXPECT_TRUE(now.same_size(fresh_strip) && now.pinned()) << what << ": " << now << ", fresh " << fresh_strip << "\n"
                                                            << latest();
    EXPECT_NEAR(now.x, fresh_strip.x, 2) << what;
    EXPECT_NEAR(now.y, fresh_strip.y, 2) << what;
    cv::Mat picture;
    int apart = 0;
    const auto compare = [&] {
      picture = shot();
      apart = pixels_apart(picture, fresh);
      return apart <= kFreshTolerance;
    };
    // With a compositor the window's transparent parts show what lies beneath, and the window redraws
    // its page afresh once the page has settled: the whole strip is compared until it matches, within
    // the wait's bound, and a drawing left behind for good still fails.
    if (GetParam()) {
      eventually(compare);
    } else {
      compare();
    }
    EXPECT_LE(apart, kFreshTolerance) << what << ": " << apart << " pixels differ from a fresh start; focus on "
                                      << latest()["focus"];
    if (apart > kFreshTolerance) {
      cv::imwrite((dir_ / "fresh.png").string(), fresh);
      cv::imwrite((dir_ / "after.png").string(), picture);
      cv::Mat both;
      if (picture.size() == fresh.size()) {
        cv::vconcat(fresh, picture, both);
        keep(both, "differs-" + what);
      }
    }
  }

  // Waits until the window has grown to hold what opened.
  void expect_grown(const Strip& fresh, const std::string& what) {
    EXPECT_TRUE(eventually([&] { return strip().height > fresh.height; })) << what << " did not grow the window: " << strip();
  }

  // From the strip as it started (`name` for its picture), each step opens and closes something;
  // after each the strip must be as it started.
  void open_and_close_each(const std::vector<OpenClose>& steps, const std::string& name) {
    const Strip fresh_strip = strip();
    const cv::Mat fresh = shot();
    keep(fresh, "window-fresh-" + name);
    for (const auto& step : steps) {
      SCOPED_TRACE(step.what);
      for (const auto& element : step.open) click(element);
      expect_grown(fresh_strip, step.what);
      if (step.close == "Escape") press_escape_into_page();
      else if (step.close == "backdrop") click_backdrop();
      else click(step.close);
      expect_fresh(fresh_strip, fresh, step.what);
    }
  }

  // Left-clicks the program's icon where the tray host embedded it. The icon's menu opens on the
  // left click too, and holds the keyboard until it is closed: it is closed again.
  void click_tray_icon() {
    std::optional<Window> icon;
    ASSERT_TRUE(eventually([&] {
      for (Window w : velto::testing::x_windows::windows_of(display_, app_->pid())) {
        Geometry g = geometry_of(display_, w);
        if (w != main_ && g.viewable && g.width <= 64 && g.height <= 64) icon = w;
      }
      return icon.has_value();
    })) << "the icon is embedded in the tray host";
    Geometry at = geometry_of(display_, *icon);
    click_at(at.x + static_cast<int>(at.width / 2), at.y + static_cast<int>(at.height / 2));
    const auto menu_open = [&] {
      for (Window w : velto::testing::x_windows::windows_of(display_, app_->pid())) {
        Geometry g = geometry_of(display_, w);
        if (w != main_ && w != *icon && g.viewable && g.width > 30 && g.width < 600 && g.height < 200) return true;
      }
      return false;
    };
    ASSERT_TRUE(eventually(menu_open)) << "the icon's menu opens";
    press(XK_Escape);
    ASSERT_TRUE(eventually([&] { return !menu_open(); }));
  }
  // The window manager's state of the strip (NormalState, IconicState), 0 when it has none.
  unsigned long wm_state() {
    auto state = cardinals(display_, main_, "WM_STATE", XInternAtom(display_, "WM_STATE", False));
    return state && !state->empty() ? (*state)[0] : 0;
  }

  ::Display* display_ = nullptr;
  std::optional<Compositor> compositor_;
  TempDir dir_;
  std::filesystem::path home_;
  int starts_ = 0;
  std::optional<VeltoProcess> app_;
  Window main_ = 0;
};

TEST_P(WindowE2eTest, EveryMenuAndDialogClosedEveryWayGivesBackTheFreshStrip) {
  // Auto Click: its skill menu, its own settings, the settings with each panel, feedback and the
  // hotkey editor.
  start(StartState{});
  open_and_close_each({
      {"skill menu closed by Escape", {"skill"}, "Escape"},
      {"skill menu closed by a press outside it", {"skill"}, "pressLabel"},
      {"skill menu closed by choosing the skill", {"skill"}, "itemAuto"},
      {"Auto Click settings closed by its close button", {"params"}, "modalClose"},
      {"Auto Click settings closed by Escape", {"params"}, "Escape"},
      {"Auto Click settings closed by a click beside it", {"params"}, "backdrop"},
      {"settings, hotkeys and about panels, closed by the close button", {"settings", "tabHotkeys", "tabAbout"}, "modalClose"},
      {"settings on the general panel closed by Escape", {"settings", "tabGeneral"}, "Escape"},
      {"feedback closed by its close button", {"feedback"}, "modalClose"},
      {"feedback closed by Escape", {"feedback"}, "Escape"},
      {"hotkey editor closed by Escape", {"chip"}, "Escape"},
  }, "auto-click");
}

TEST_P(WindowE2eTest, TheDialogsOfRecordClosedEveryWayGiveBackTheFreshStrip) {
  start(StartState{.skill = "record", .recordings = true});
  open_and_close_each({
           {"recording list closed by picking the recording", {"pill"}, "recordingItem"},
           {"recording list closed by Escape", {"pill"}, "Escape"},
           {"recording list closed by a click beside it", {"pill"}, "backdrop"},
           {"replay settings closed by its close button", {"mode"}, "modalClose"},
           {"replay settings closed by a click beside it", {"mode"}, "backdrop"},
       }, "record");
}

// The hint on the function keys that a new user's first run started by the button shows, closed
// every way: by Escape, by a click beside it and by its own time. It shows once for a user, so each
// way starts a new one.
TEST_P(WindowE2eTest, TheFunctionKeyHintClosedEveryWayGivesBackTheFreshStrip) {
  for (const std::string close : {"Escape", "backdrop", "its time"}) {
    SCOPED_TRACE(close);
    start(StartState{});
    const Strip fresh_strip = strip();
    const cv::Mat fresh = shot();
    click("start");
    // The run clicks at the pointer: away from the strip.
    park_pointer();
    ASSERT_TRUE(wait_for([](const Report& r) { return r["running"] == true && r.contains("modal") && r["stable"] == true; }))
        << app_->output();
    expect_grown(fresh_strip, "the hint");
    if (close == "Escape") {
      press(XK_Escape);
    } else if (close == "backdrop") {
      click_backdrop();
      park_pointer();
    }
    ASSERT_TRUE(wait_for([](const Report& r) { return !r.contains("modal") && r["running"] == true; })) << app_->output();
    press(XK_F8);
    ASSERT_TRUE(wait_for([](const Report& r) { return r["running"] == false; })) << app_->output();
    expect_fresh(fresh_strip, fresh, "the hint closed by " + close);
  }
}

// Another program holds the Start/Stop hotkey: the warning that a start shows, closed every way,
// gives the strip back its size, and every way leaves the same strip.
TEST_P(WindowE2eTest, TheHotkeyWarningClosedEveryWayGivesBackTheStrip) {
  // Taken before any start: a program that has just ended may still hold its grabs.
  const int f8 = XKeysymToKeycode(display_, XK_F8);
  XGrabKey(display_, f8, 0, DefaultRootWindow(display_), True, GrabModeAsync, GrabModeAsync);
  XSync(display_, False);
  std::optional<Strip> first;
  cv::Mat first_shot;
  for (const std::string close : {"Escape", "dismiss", "backdrop"}) {
    SCOPED_TRACE(close);
    start(StartState{}, {}, false);
    ASSERT_TRUE(wait_for([](const Report& r) { return r.contains("dismiss") && r["stable"] == true; })) << app_->output();
    if (close == "Escape") press(XK_Escape);
    else if (close == "backdrop") click_backdrop();
    else click(close);
    if (!first) {
      park_pointer();
      ASSERT_TRUE(settled()) << strip() << "\n" << latest();
      first = strip();
      first_shot = shot();
    } else {
      expect_fresh(*first, first_shot, "the warning closed by " + close);
    }
  }
  app_.reset();
  XUngrabKey(display_, f8, 0, DefaultRootWindow(display_));
  XSync(display_, False);
  // The strip the warning left is as large as a start without it.
  start(StartState{});
  EXPECT_TRUE(first->same_size(strip()) && first->pinned()) << *first << ", a start without the warning " << strip();
}

TEST_P(WindowE2eTest, SwitchingSkillAndLanguageInEveryOrderLeavesTheStripAFreshStartShows) {
  for (const std::string skill : {"auto-click", "record", "find-click"}) {
    SCOPED_TRACE(skill);
    start(StartState{.skill = skill});
    const Strip fresh_strip = strip();
    const cv::Mat fresh = shot();
    keep(fresh, "window-fresh-" + skill);
    const std::string item = skill == "auto-click" ? "itemAuto" : skill == "record" ? "itemRecord" : "itemFind";
    for (const std::string other : {"itemAuto", "itemRecord", "itemFind"}) {
      if (other == item) continue;
      click("skill");
      click(other);
      ASSERT_TRUE(settled()) << other;
      click("skill");
      click(item);
      expect_fresh(fresh_strip, fresh, skill + " -> " + other + " -> back");
    }
    // Chinese, then English again, chosen in the settings.
    click("settings");
    click("langZh");
    ASSERT_TRUE(wait_for([](const Report& r) { return r["lang"] == "zh-CN"; }));
    click("langEn");
    ASSERT_TRUE(wait_for([](const Report& r) { return r["lang"] == "en-US"; }));
    click("modalClose");
    expect_fresh(fresh_strip, fresh, skill + ": language zh-CN and back");
  }
}

TEST_P(WindowE2eTest, HidingAndShowingKeepTheWindowWhereItWas) {
  TrayHost tray(display_);
  ASSERT_TRUE(tray.running());
  // A session bus without a StatusNotifier watcher: the XEmbed status icon is taken.
  SessionBus bus;
  ASSERT_FALSE(bus.address().empty());
  start(StartState{}, {"DBUS_SESSION_BUS_ADDRESS=" + bus.address()});
  // The user moves the strip somewhere else first.
  XMoveWindow(display_, main_, 300, 500);
  XSync(display_, False);
  ASSERT_TRUE(eventually([&] { return strip().x == 300 && strip().y == 500; })) << strip();
  const auto expect_back = [&](const std::string& how) {
    ASSERT_TRUE(eventually([&] { return strip().viewable; })) << how << ": " << strip() << "\n" << app_->output();
    Strip s = strip();
    EXPECT_NEAR(s.x, 300, 2) << how << ": " << s;
    EXPECT_NEAR(s.y, 500, 2) << how << ": " << s;
  };

  press(XK_F2);
  ASSERT_TRUE(eventually([&] { return !strip().viewable; })) << "F2 hides the strip";
  // The hidden strip had the focus: the X server drops it until the window manager hands it on, and
  // a key pressed in between reaches no one, not even a global grab. A person is never that quick.
  ASSERT_TRUE(eventually([&] {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    return focus != None;
  })) << "the window manager gives the focus on";
  press(XK_F2);
  expect_back("shown again by F2");

  click("closeWindow");
  ASSERT_TRUE(eventually([&] { return !strip().viewable; })) << "the close button hides the strip to the tray";
  click_tray_icon();
  expect_back("shown again by the tray icon");

  press(XK_F2);
  ASSERT_TRUE(eventually([&] { return !strip().viewable; }));
  VeltoProcess second(home_, {}, {});
  EXPECT_EQ(second.wait_exit(10s), 0) << second.output();
  expect_back("shown again by a second start");
}

// The window manager iconifies the strip (a task bar's button, a key of its own): one click on the
// tray icon brings it back, at its place.
TEST_P(WindowE2eTest, TheTrayIconBringsBackAStripTheWindowManagerIconified) {
  TrayHost tray(display_);
  ASSERT_TRUE(tray.running());
  SessionBus bus;
  ASSERT_FALSE(bus.address().empty());
  start(StartState{}, {"DBUS_SESSION_BUS_ADDRESS=" + bus.address()});
  const Strip before = strip();
  ASSERT_TRUE(XIconifyWindow(display_, main_, DefaultScreen(display_)));
  XSync(display_, False);
  ASSERT_TRUE(eventually([&] { return !strip().viewable && wm_state() == IconicState; })) << strip();
  click_tray_icon();
  EXPECT_TRUE(eventually([&] { return strip().viewable && wm_state() == NormalState; }))
      << "the tray icon shows the strip: " << strip() << ", state " << wm_state() << "\n" << app_->output();
  EXPECT_NEAR(strip().x, before.x, 2) << strip();
  EXPECT_NEAR(strip().y, before.y, 2) << strip();
}

TEST_P(WindowE2eTest, WithoutATrayTheCloseButtonLeavesTheStripInTheTaskBar) {
  start(StartState{});
  click("closeWindow");
  ASSERT_TRUE(eventually([&] { return !strip().viewable; })) << "the strip goes away";
  // Iconified, not withdrawn: the window manager still lists it, and the task bar can show it again.
  auto state = cardinals(display_, main_, "WM_STATE", XInternAtom(display_, "WM_STATE", False));
  ASSERT_TRUE(state && !state->empty());
  EXPECT_EQ((*state)[0], static_cast<unsigned long>(IconicState));
  auto listed = cardinals(display_, DefaultRootWindow(display_), "_NET_CLIENT_LIST", XA_WINDOW);
  ASSERT_TRUE(listed.has_value());
  EXPECT_NE(std::find(listed->begin(), listed->end(), main_), listed->end());
  EXPECT_TRUE(app_->wait_for_text("no tray icon is shown, so the main window was minimised", 5s))
      << "the close says where the window went\n" << app_->output();

  // On a desktop with neither tray nor task bar, one press of the show/hide hotkey brings it back.
  ASSERT_TRUE(eventually([&] {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    return focus != None;
  })) << "the window manager gives the focus on";
  press(XK_F2);
  EXPECT_TRUE(eventually([&] { return strip().viewable; })) << "one F2 shows the strip: " << strip() << "\n"
                                                            << app_->output();
}

// The user puts the strip near the bottom of the screen: each dialog that grows the window is shown
// whole while it is open (the window moves up as far as it must), and once it is closed the strip
// is back where the user put it.
TEST_P(WindowE2eTest, NearTheScreensBottomEveryDialogIsWhollyOnScreenAndTheStripStaysWhereItWasPut) {
  for (const std::string skill : {"auto-click", "record"}) {
    SCOPED_TRACE(skill);
    start(StartState{.skill = skill, .recordings = skill == "record"});
    const Strip fresh = strip();
    const int x = fresh.x, y = 1080 - 40 - fresh.height;
    XMoveWindow(display_, main_, x, y);
    XSync(display_, False);
    ASSERT_TRUE(eventually([&] { return strip().x == x && strip().y == y; })) << strip();
    ASSERT_TRUE(settled()) << strip();
    const std::vector<OpenClose> steps =
        skill == "auto-click"
            ? std::vector<OpenClose>{{"skill menu", {"skill"}, "Escape"},
                                     {"Auto Click settings", {"params"}, "Escape"},
                                     {"settings", {"settings"}, "Escape"},
                                     {"feedback", {"feedback"}, "Escape"},
                                     {"hotkey editor", {"chip"}, "Escape"}}
            : std::vector<OpenClose>{{"recording list", {"pill"}, "Escape"}, {"replay settings", {"mode"}, "Escape"}};
    for (const auto& step : steps) {
      SCOPED_TRACE(step.what);
      for (const auto& element : step.open) click(element);
      expect_grown(fresh, step.what);
      // Open and still: the window and what it holds lie wholly on the screen.
      auto open = wait_for([&](const Report& r) {
        return r["expanded"] == true && r["stable"] == true && r["viewport"][1].get<int>() == strip().height;
      });
      ASSERT_TRUE(open) << app_->output();
      const Strip grown = strip();
      EXPECT_GE(grown.y, 0) << grown;
      EXPECT_LE(grown.y + grown.height, 1080) << grown;
      const char* shown = open->contains("modal") ? "modal" : "popover";
      ASSERT_TRUE(open->contains(shown)) << *open;
      auto [left, top] = on_screen((*open)[shown]["l"].get<int>(), (*open)[shown]["t"].get<int>());
      auto [right, bottom] = on_screen((*open)[shown]["r"].get<int>(), (*open)[shown]["b"].get<int>());
      EXPECT_TRUE(left >= 0 && top >= 0 && right <= 1920 && bottom <= 1080)
          << step.what << " at " << left << "," << top << ".." << right << "," << bottom << " in " << grown;
      keep(velto::testing::screen_area(display_, 0, 0, 1920, 1080), "near-bottom-" + skill + "-" + std::to_string(&step - &steps[0]));
      press_escape_into_page();
      park_pointer();
      EXPECT_TRUE(settled()) << step.what << ": " << strip();
      EXPECT_NEAR(strip().x, x, 1) << step.what << ": " << strip();
      EXPECT_NEAR(strip().y, y, 1) << step.what << ": " << strip();
    }
  }
}

// A run started and stopped leaves the strip as a fresh start shows it, with and without a
// compositor: Auto Click (started and stopped by F8) and Record (by the main button).
TEST_P(WindowE2eTest, AfterAutoClickAndRecordRunsTheStripIsTheFreshOne) {
  start(StartState{});
  Strip fresh_strip = strip();
  cv::Mat fresh = shot();
  for (int run = 0; run < 2; ++run) {
    press(XK_F8);
    ASSERT_TRUE(wait_for([](const Report& r) { return r["running"] == true; })) << app_->output();
    press(XK_F8);
    ASSERT_TRUE(wait_for([](const Report& r) { return r["running"] == false; })) << app_->output();
    expect_fresh(fresh_strip, fresh, "Auto Click run " + std::to_string(run + 1));
  }
  start(StartState{.skill = "record"});
  fresh_strip = strip();
  fresh = shot();
  keep(fresh, "window-fresh-record-run");
  click("start");
  ASSERT_TRUE(wait_for([](const Report& r) { return r["running"] == true && r["stable"] == true; })) << app_->output();
  click("start");
  ASSERT_TRUE(wait_for([](const Report& r) { return r["running"] == false; })) << app_->output();
  // The recording made is now the one the strip offers: the fresh strip to compare with is a new
  // start that has it too.
  ASSERT_TRUE(settled());
  const cv::Mat after = shot();
  keep(after, "window-after-record-run");
  app_.reset();
  app_.emplace(home_, std::vector<std::string>{},
               std::vector<std::string>{"VELTO_PAGE_CONSOLE=1", "VELTO_E2E_PAGE_SCRIPT=" + (dir_ / "script" / "window.js").string()});
  std::optional<Window> main;
  ASSERT_TRUE(eventually([&] { return (main = window_named(display_, app_->pid(), "Velto New")).has_value(); }, 20s));
  main_ = *main;
  ASSERT_TRUE(settled()) << strip();
  cv::Mat again;
  int apart = 0;
  eventually([&] {
    again = shot();
    apart = pixels_apart(after, again);
    return apart <= kFreshTolerance;
  });
  EXPECT_LE(apart, kFreshTolerance) << "the strip after a Record run differs from a fresh start's in " << apart << " pixels";
  if (apart > kFreshTolerance && after.size() == again.size()) {
    cv::Mat both;
    cv::vconcat(again, after, both);
    keep(both, "differs-after-record-run");
  }
}

// A Find & Click run with tracking on a pattern, started and stopped by F8 after it has clicked the
// pattern, leaves the strip as a fresh start shows it, with and without a compositor: neither the
// run's state on the strip nor what the program hides and shows around its captures stays behind.
TEST_P(WindowE2eTest, AfterFindAndClickRunsTheStripIsTheFreshOne) {
  const cv::Mat pattern = velto::testing::textured_image(240, 160, CV_8UC3, 11);
  const std::string picture = velto::testing::write_png(dir_ / "pattern.png", pattern);
  velto::testing::write_png(dir_ / "template.png", pattern(cv::Rect(90, 50, 64, 64)).clone());
  XTestWindow target({.name = "velto-window-pattern", .x = 200, .y = 700, .png = picture});
  ASSERT_TRUE(target.ready());
  const Geometry at = geometry_of(display_, static_cast<Window>(target.window()));
  const nlohmann::json window = {{"hwnd", target.window()}, {"pid", target.pid()}, {"exe", "velto_x_test_window"},
                                 {"cacheHwnd", target.window()}, {"cachePid", target.pid()}};
  const nlohmann::json variant = {{"templateRef", "templates/pattern.png"}, {"targetSpec", {{"match", {{"threshold", 0.9}}}}}};
  start(StartState{
      .skill = "find-click",
      .behavior = {{"runtimeTrackingEnabled", true},
                   {"runtimeTrackingTickMs", 50},
                   {"templateSets", {{{"id", "default"}, {"windowTarget", window}, {"variants", {variant}}}}},
                   {"modeState", {{"dynamicTrack", {{"templateSetId", "default"}, {"activeTemplateRef", "templates/pattern.png"}}}}}},
      .files = {{"data/com.velto.app/templates/pattern.png", dir_ / "template.png"}}});
  const Strip fresh_strip = strip();
  const cv::Mat fresh = shot();
  keep(fresh, "window-fresh-find-click-run");
  for (int run = 0; run < 2; ++run) {
    press(XK_F8);
    ASSERT_TRUE(wait_for([](const Report& r) { return r["running"] == true; })) << app_->output();
    // Clicked at the pattern's centre, beside the strip.
    auto clicked = target.wait_for_event("button_press", 30s);
    ASSERT_TRUE(clicked) << app_->output();
    EXPECT_EQ((*clicked)["x_root"], at.x + 90 + 32);
    EXPECT_EQ((*clicked)["y_root"], at.y + 50 + 32);
    ASSERT_TRUE(target.wait_for_event("button_press", 10s)) << "the run clicks on\n" << app_->output();
    press(XK_F8);
    ASSERT_TRUE(wait_for([](const Report& r) { return r["running"] == false; })) << app_->output();
    expect_fresh(fresh_strip, fresh, "Find & Click run " + std::to_string(run + 1));
  }
}

// Under a compositor, from the moment the main window is first mapped, every picture of it shows
// either what lies beneath or the strip: no area of it is ever black (a transparent window's first
// frame, drawn before its page has painted, must not show an opaque or black backing).
TEST_P(WindowE2eTest, FromItsFirstMapTheStripNeverShowsABlackArea) {
  // Without a compositor the see-through parts are black by design, and so is the whole window
  // for the moment between its map and the page's first paint.
  if (!GetParam()) GTEST_SKIP() << "a transparent window shows black where no compositor runs";
  start(StartState{}, {}, false);
  std::vector<cv::Mat> early;
  // Read as fast as round trips go, from the first map until the page reports that it stands still.
  eventually(
      [&] {
        const Strip s = strip();
        if (s.viewable) early.push_back(velto::testing::screen_area(display_, s.x, s.y, s.width, s.height));
        const Report r = latest();
        return r.contains("stable") && r["stable"] == true;
      },
      30s);
  ASSERT_TRUE(settled()) << strip() << "\n" << app_->output();
  const Report places = latest();
  early.push_back(shot());
  ASSERT_GT(early.size(), 1u) << "the strip was never seen before it settled";
  // What the page draws opaque: the bar and the icons above it. Everything else of the window is
  // see-through, and black there is an area that hides the desktop, however long it stays.
  std::vector<cv::Rect> drawn;
  for (const char* name : {"bar", "feedback", "settings", "closeWindow"}) {
    ASSERT_TRUE(places.contains(name)) << name << " is not shown: " << places;
    const auto& r = places[name];
    drawn.emplace_back(cv::Point(r["l"].get<int>(), r["t"].get<int>()), cv::Point(r["r"].get<int>(), r["b"].get<int>()));
  }
  const auto near_black = [](const cv::Vec3b& p) { return p[0] <= 8 && p[1] <= 8 && p[2] <= 8; };
  int worst = 0;
  std::size_t worst_at = 0;
  for (std::size_t i = 0; i < early.size(); ++i) {
    const cv::Mat& picture = early[i];
    int black = 0;
    for (int y = 0; y < picture.rows; ++y) {
      for (int x = 0; x < picture.cols; ++x) {
        const bool see_through = std::ranges::none_of(drawn, [&](const cv::Rect& r) { return r.contains({x, y}); });
        if (see_through && near_black(picture.at<cv::Vec3b>(y, x))) ++black;
      }
    }
    if (black > worst) worst = black, worst_at = i;
  }
  if (worst > kFreshTolerance) keep(early[worst_at], "window-first-frames-black");
  EXPECT_LE(worst, kFreshTolerance) << "picture " << worst_at + 1 << " of " << early.size() << " after the first map has "
                                    << worst << " black pixels outside what the page draws";
}

// Started as a user starts it: a new home, no settings file, no page script, no report lines. Where
// the window's own pixels are fully transparent, the screen must show what lay there before the
// program started. (A tool that reads each window's own pixels and drops their alpha, as xwd does
// with windows of several depths, shows these parts black: only what the compositor drew on the
// root counts.)
TEST_P(WindowE2eTest, StartedAsAUserStartsItTheStripShowsTheDesktopThroughItsSeeThroughParts) {
  if (!GetParam()) GTEST_SKIP() << "a transparent window shows black where no compositor runs";
  // A compositor that has just taken the screen leaves the root black until its first repaint; the
  // server's desktop beneath is grey.
  cv::Mat beneath;
  ASSERT_TRUE(eventually([&] {
    beneath = velto::testing::screen_area(display_, 0, 0, 1920, 1080);
    const cv::Vec3b& centre = beneath.at<cv::Vec3b>(540, 960);
    return centre[0] > 8 || centre[1] > 8 || centre[2] > 8;
  })) << "the desktop stays black";
  home_ = dir_ / "home-as-a-user";
  app_.emplace(home_, std::vector<std::string>{}, std::vector<std::string>{"VELTO_STARTUP_REPORT=0"});
  std::optional<Window> main;
  ASSERT_TRUE(eventually([&] { return (main = window_named(display_, app_->pid(), "Velto New")).has_value(); }, 20s))
      << app_->output();
  main_ = *main;
  int opaque = 0, see_through = 0, hidden = 0, black = 0;
  cv::Mat picture;
  std::string first_hidden;
  // Until the page has drawn its bar and every see-through pixel shows the desktop; a black area
  // that stays (or anything else the window leaves over the desktop) runs into the bound.
  eventually(
      [&] {
        const Strip s = strip();
        if (!s.viewable || s.width <= 0 || s.height <= 0) return false;
        XImage* own = XGetImage(display_, main_, 0, 0, static_cast<unsigned>(s.width), static_cast<unsigned>(s.height),
                                AllPlanes, ZPixmap);
        if (own == nullptr) return false;
        picture = velto::testing::screen_area(display_, s.x, s.y, s.width, s.height);
        opaque = see_through = hidden = black = 0;
        first_hidden.clear();
        for (int y = 0; y < s.height; ++y) {
          for (int x = 0; x < s.width; ++x) {
            const unsigned long pixel = XGetPixel(own, x, y);
            const unsigned long alpha = (pixel >> 24) & 0xff;
            if (alpha == 0xff) ++opaque;
            // An opaque black the page does not draw: its background painted over the desktop.
            if (alpha == 0xff && (pixel & 0xff) <= 8 && ((pixel >> 8) & 0xff) <= 8 && ((pixel >> 16) & 0xff) <= 8) ++black;
            if (alpha != 0 || s.y + y >= beneath.rows || s.x + x >= beneath.cols || s.x + x < 0 || s.y + y < 0) continue;
            ++see_through;
            const cv::Vec3b& was = beneath.at<cv::Vec3b>(s.y + y, s.x + x);
            const cv::Vec3b& now = picture.at<cv::Vec3b>(y, x);
            if (std::abs(was[0] - now[0]) > 48 || std::abs(was[1] - now[1]) > 48 || std::abs(was[2] - now[2]) > 48) {
              if (hidden++ == 0) {
                first_hidden = "at " + std::to_string(x) + "," + std::to_string(y) + " the desktop was " +
                               std::to_string(was[2]) + "," + std::to_string(was[1]) + "," + std::to_string(was[0]) +
                               " and the screen shows " + std::to_string(now[2]) + "," + std::to_string(now[1]) + "," +
                               std::to_string(now[0]);
              }
            }
          }
        }
        XDestroyImage(own);
        return opaque > 1000 && see_through > 1000 && hidden <= kFreshTolerance && black <= kFreshTolerance;
      },
      30s);
  if (hidden > kFreshTolerance || black > kFreshTolerance) {
    keep(picture, "window-as-a-user-hides-the-desktop");
    const Strip s = strip();
    keep(beneath(cv::Rect(s.x, s.y, s.width, s.height) & cv::Rect(0, 0, beneath.cols, beneath.rows)).clone(),
         "window-as-a-user-desktop-beneath");
  }
  EXPECT_GT(opaque, 1000) << "the page drew no bar\n" << app_->output();
  EXPECT_GT(see_through, 1000) << "the window has no see-through part";
  EXPECT_LE(black, kFreshTolerance) << black << " pixels of the window are opaque black";
  EXPECT_LE(hidden, kFreshTolerance) << hidden << " of " << see_through
                                     << " see-through pixels do not show the desktop beneath; " << first_hidden;
}

// The compositing manager stops and starts again while the program runs (a desktop session that
// starts its compositor after its programs does the second): without it the strip's see-through
// parts are black, and once it runs again the strip is the one a fresh start under it shows, with
// no black left where the page used to be opaque.
TEST_P(WindowE2eTest, ACompositorStartedAfterTheProgramGetsTheFreshStrip) {
  if (!GetParam()) GTEST_SKIP() << "stops and starts the compositor of the composited case";
  start(StartState{});
  const Strip fresh_strip = strip();
  const cv::Mat fresh = shot();
  const auto corner_black = [&] {
    const cv::Mat now = shot();
    const cv::Vec3b p = now.at<cv::Vec3b>(2, 2);
    return p[0] <= 8 && p[1] <= 8 && p[2] <= 8;
  };
  ASSERT_FALSE(corner_black()) << "the fresh strip's corner shows what lies beneath";
  compositor_.reset();
  ASSERT_TRUE(eventually(corner_black)) << "without a compositor the see-through corner is black";
  compositor_.emplace(display_);
  ASSERT_TRUE(compositor_->running());
  expect_fresh(fresh_strip, fresh, "the compositor started again");
}

TEST_P(WindowE2eTest, AutoClickStartedByTheButtonUnderTheRestingPointerClicksOnUntilF8OrTheUsersClick) {
  start(StartState{});
  // At the cursor, every 100 ms: the run's own clicks land on the main button, now "Stop".
  click("start");
  ASSERT_TRUE(wait_for([](const Report& r) { return r["running"] == true; })) << app_->output();
  const auto clicked = [&] { return velto::testing::page_reports(app_->output(), "CLICKED").size(); };
  const std::size_t first = clicked();
  EXPECT_TRUE(eventually([&] { return clicked() >= first + 5; })) << "the run clicks on";
  EXPECT_EQ(latest()["running"], true) << "its own clicks did not stop it";
  press(XK_F8);
  ASSERT_TRUE(wait_for([](const Report& r) { return r["running"] == false; })) << "F8 stops it";

  // Started again; the user's own click, once the pointer has left the button and come back,
  // stops it.
  click("start");
  ASSERT_TRUE(wait_for([](const Report& r) { return r["running"] == true; }));
  const std::size_t again = clicked();
  ASSERT_TRUE(eventually([&] { return clicked() >= again + 3; }));
  EXPECT_EQ(latest()["running"], true);
  park_pointer();
  click("start");
  EXPECT_TRUE(wait_for([](const Report& r) { return r["running"] == false; })) << "the user's click stops it";
}

// The ink of an element's rectangle: pixels far from the rectangle's most common colour.
int ink(const cv::Mat& picture, const Report& element) {
  cv::Rect area(cv::Point(element["l"].get<int>(), element["t"].get<int>()),
                cv::Point(element["r"].get<int>(), element["b"].get<int>()));
  area &= cv::Rect(0, 0, picture.cols, picture.rows);
  cv::Mat part = picture(area);
  const cv::Vec3b corner = part.at<cv::Vec3b>(0, 0);
  int count = 0;
  for (int y = 0; y < part.rows; ++y) {
    for (int x = 0; x < part.cols; ++x) {
      const auto& p = part.at<cv::Vec3b>(y, x);
      if (std::abs(p[0] - corner[0]) + std::abs(p[1] - corner[1]) + std::abs(p[2] - corner[2]) > 150) ++count;
    }
  }
  return count;
}

// The rows of a strip picture that are one colour along the whole bar, away from its rounded
// ends: the bar's shadow above it, and the bar's own fill near its top edge (below the bar, the main
// button's own glow joins the shadow).
struct BarRows {
  int left = 0, right = 0;
  std::vector<int> rows;
};
BarRows bar_rows(const Report& bar) {
  BarRows r{bar["l"].get<int>() + 24, bar["r"].get<int>() - 24, {}};
  const int top = bar["t"].get<int>();
  for (int y : {top - 4, top - 3, top - 2, top - 1, top + 3, top + 4}) r.rows.push_back(y);
  return r;
}
int channel_gap(const cv::Vec3b& a, const cv::Vec3b& b) {
  return std::max({std::abs(a[0] - b[0]), std::abs(a[1] - b[1]), std::abs(a[2] - b[2])});
}
// Pixels of `picture` on `rows` that differ by more than `level` from what `reference` shows at the
// left end of the same row: a frame drawn again over itself darkens the shadow by tens of levels and
// whitens the bar by a few where it landed, and a frame missing shows the desktop there.
int off_the_rows(const cv::Mat& picture, const cv::Mat& reference, const BarRows& r, int level = 3) {
  int count = 0;
  for (int y : r.rows) {
    if (y < 0 || y >= picture.rows || y >= reference.rows) continue;
    const cv::Vec3b expected = reference.at<cv::Vec3b>(y, r.left);
    for (int x = r.left; x < r.right && x < picture.cols; ++x) {
      if (channel_gap(picture.at<cv::Vec3b>(y, x), expected) > level) ++count;
    }
  }
  return count;
}

// A recording started by its hotkey changes the strip's status and shows a mark that pulses for as
// long as it runs. Under a compositor the change must not stay drawn over the strip as it was (its
// translucent shadow and fill stacked on themselves): soon after the strip has settled, and for as
// long as the mark keeps pulsing, the strip's shadow and fill are those of the strip before, along
// the bar's whole width, and the mark's own box keeps the bar's fill at its corners, where the mark
// never draws. The window draws the mark for the page: it shows in every picture, pulsing, and
// leaves nothing behind once the recording ends.
TEST_P(WindowE2eTest, WhileARecordingRunsItsPulsingMarkLeavesTheStripAsAFreshDrawingShowsIt) {
  start(StartState{.skill = "record"});
  const cv::Mat ready = shot();
  keep(ready, "window-record-ready");
  press(XK_F9);
  // The page hands the mark to its window to draw, which takes it.
  auto report = wait_for([](const Report& r) {
    return r["running"] == true && r["stable"] == true && r.contains("liveDot") && r.contains("liveDotByWindow");
  });
  ASSERT_TRUE(report) << app_->output();
  ASSERT_TRUE(eventually([&] { return strip().width == (*report)["viewport"][0].get<int>(); }));
  const BarRows rows = bar_rows((*report)["bar"]);
  const auto& dot = (*report)["liveDot"];
  // Where the mark's box meets the bar: its four corners, against the bar beside the box.
  const auto mark_apart = [&](const cv::Mat& picture) {
    const int l = dot["l"].get<int>(), t = dot["t"].get<int>(), r = dot["r"].get<int>() - 1, b = dot["b"].get<int>() - 1;
    int worst = 0;
    for (auto [x, y] : {std::pair{l, t}, std::pair{r, t}, std::pair{l, b}, std::pair{r, b}}) {
      worst = std::max(worst, channel_gap(picture.at<cv::Vec3b>(y, x), picture.at<cv::Vec3b>(y, l - 4)));
    }
    return worst;
  };
  // The mark's red within its box and the margin its ring pulses out to.
  const auto mark_red = [&](const cv::Mat& picture) {
    const int l = dot["l"].get<int>(), t = dot["t"].get<int>(), r = dot["r"].get<int>(), b = dot["b"].get<int>();
    const int margin = (r - l) / 3;
    int count = 0;
    for (int y = std::max(0, t - margin); y < std::min(picture.rows, b + margin); ++y) {
      for (int x = std::max(0, l - margin); x < std::min(picture.cols, r + margin); ++x) {
        const cv::Vec3b p = picture.at<cv::Vec3b>(y, x);
        if (p[2] - p[1] > 40) ++count;
      }
    }
    return count;
  };
  cv::Mat picture;
  int apart = 0;
  // Soon, as a user sees it, with room for a busy machine; a stacked frame stayed for good.
  const bool cleared = eventually(
      [&] {
        picture = shot();
        apart = off_the_rows(picture, ready, rows);
        return apart == 0;
      },
      3s);
  keep(picture, "window-recording");
  EXPECT_TRUE(cleared) << apart << " pixels of the bar's shadow and fill differ from the strip before the recording";
  // For three periods of the mark's pulse, every picture of the strip: the page keeps drawing the
  // mark all along, and the window redraws it afresh now and then meanwhile.
  int pictures = 0, worst_rows = 0, worst_mark = 0, least_red = std::numeric_limits<int>::max();
  std::set<int> reds;  // the mark's red in each picture: a pulse changes it
  cv::Mat worst_picture;
  for (const auto until = std::chrono::steady_clock::now() + 4s; std::chrono::steady_clock::now() < until; ++pictures) {
    picture = shot();
    const int off = off_the_rows(picture, ready, rows);
    if (off > worst_rows) worst_rows = off, worst_picture = picture;
    worst_mark = std::max(worst_mark, mark_apart(picture));
    const int red = mark_red(picture);
    least_red = std::min(least_red, red);
    reds.insert(red);
  }
  EXPECT_GT(pictures, 10);
  EXPECT_GT(least_red, 8) << "a picture of the recording strip showed no mark";
  EXPECT_GT(reds.size(), 2u) << "the mark did not pulse";
  EXPECT_EQ(worst_rows, 0) << "while the mark pulsed, a picture of " << pictures << " had " << worst_rows
                           << " pixels of the bar's shadow and fill off";
  // The bar's fill is nearly opaque: a frame of the mark drawn over the last one whitens its box by
  // a few levels and no more, where a mark stacking on itself frame after frame goes far beyond.
  EXPECT_LE(worst_mark, 8) << "the corners of the mark's box differ from the bar beside it";
  if (worst_rows > 0) keep(worst_picture, "differs-while-recording");
  EXPECT_EQ(latest()["running"], true) << "the recording ran all along";
  // Once the recording ends, nothing of the mark stays where it was.
  press(XK_F8);
  ASSERT_TRUE(wait_for([](const Report& r) { return r["running"] == false && r["stable"] == true && !r.contains("liveDot"); }));
  EXPECT_TRUE(eventually([&] { return mark_red(picture = shot()) == 0; }, 3s)) << mark_red(picture) << " red pixels stayed";
  keep(picture, "window-recording-ended");
}

TEST_P(WindowE2eTest, TheChineseStripAndSettingsHaveInkWhereTheirLabelsAre) {
  start(StartState{.language = "zh-CN"});
  auto report = wait_for([](const Report& r) { return r["lang"] == "zh-CN" && r["stable"] == true; });
  ASSERT_TRUE(report);
  cv::Mat strip_picture = shot();
  keep(strip_picture, "window-zh-strip");
  EXPECT_EQ((*report)["skillName"]["text"], "自动点击");
  EXPECT_GT(ink(strip_picture, (*report)["skillName"]), 20) << "the skill name";
  EXPECT_GT(ink(strip_picture, (*report)["start"]), 20) << "the main button";
  EXPECT_GT(ink(strip_picture, (*report)["pressLabel"]), 20) << "the status line";

  click("settings");
  auto settings = wait_for([](const Report& r) { return r.contains("tabGeneral") && r["stable"] == true; });
  ASSERT_TRUE(settings);
  ASSERT_TRUE(eventually([&] { return strip().height >= (*settings)["tabHotkeys"]["b"].get<int>(); }));
  cv::Mat settings_picture = shot();
  keep(settings_picture, "window-zh-settings");
  EXPECT_GT(ink(settings_picture, (*settings)["tabGeneral"]), 20) << "the general tab";
  EXPECT_GT(ink(settings_picture, (*settings)["tabHotkeys"]), 20) << "the hotkeys tab";
}

INSTANTIATE_TEST_SUITE_P(WithoutAndWithACompositor, WindowE2eTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Composited" : "Plain"; });

}  // namespace
