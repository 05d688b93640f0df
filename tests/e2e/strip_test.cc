// The strip of the real program, driven only by real pointer and keyboard input (XTest) on the
// rendered page: Auto Click started with the main button clicks a helper window, and is stopped by
// the F8 hotkey and by the button. What the page shows is read back through a test script that
// writes the main button's state and place to the console whenever they change.
#include <gtest/gtest.h>

// OpenCV first: the X headers define names (None, Status) that its headers use.
#include "matcher/test_images.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/compositor.h"
#include "e2e/page_reports.h"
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
using velto::testing::x_windows::geometry_of;
using velto::testing::x_windows::window_named;
using velto::testing::x_windows::windows_of;

constexpr const char* kStripScript = R"JS(
  const ipc = window.__VELTO_IPC__;
  if (ipc.label === 'new') {
    const log = (o) => console.log('E2E ' + JSON.stringify(o));
    let last = null;
    const report = () => {
      const button = document.querySelector('.new-primary-btn');
      if (!button) return;
      const r = button.getBoundingClientRect();
      const state = { running: button.classList.contains('is-running'), label: button.textContent.trim(),
                      x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
      const key = JSON.stringify(state);
      if (key === last) return;
      last = key;
      if (state.running) return log(state);
      ipc.invoke('get_status').then((status) => log({ ...state, status: status.status }));
    };
    let clicks = 0;
    document.addEventListener('click', (e) => {
      if (e.target.closest && e.target.closest('.new-primary-btn')) console.log('CLICKED ' + ++clicks);
    }, true);
    // A slow click rhythm, so that the pointer has left the button before the first click.
    ipc.invoke('set_config', { behavior: { intervalMs: 1500, strategy: { id: 'fixed_interval', params: { intervalMs: 1500 } } } })
      .catch((e) => console.log('SET_CONFIG ' + JSON.stringify(e))).then(() => {
        new MutationObserver(report).observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
        report();
      });
  }
)JS";

// Sets the preferences once, reloads, and then writes what the strip looks like whenever it changes.
constexpr const char* kLookScript = R"JS(
  const ipc = window.__VELTO_IPC__;
  if (ipc.label === 'new') {
    if (!sessionStorage.getItem('preferences set')) {
      sessionStorage.setItem('preferences set', '1');
      ipc.invoke('set_config', { preference: { theme: 'system', language: 'zh-CN' } }).then(() => location.reload());
    } else {
      let last = '';
      const report = () => {
        const button = document.querySelector('.new-primary-btn');
        const root = document.getElementById('new-root');
        if (!button || !root) return;
        const look = JSON.stringify({ dark: root.classList.contains('theme-dark'), label: button.textContent.trim(),
                                      lang: document.documentElement.lang });
        if (look !== last) console.log('LOOK ' + (last = look));
      };
      new MutationObserver(report).observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
    }
  }
)JS";

// Find & Click: the overlay tells when its picker opened; the main page shows the strip's state,
// the rectangle the back end passed on, and the stored capture rectangle once a target is shown.
constexpr const char* kCaptureScript = R"JS(
  const ipc = window.__VELTO_IPC__;
  const say = (what, o) => console.log(what + ' ' + JSON.stringify(o));
  if (ipc.label === 'fx_overlay') {
    ipc.listen('fx-capture-open', () => setTimeout(() => say('PICKER', { open: true }), 0));
  }
  if (ipc.label === 'new' && !sessionStorage.getItem('skill set')) {
    // The script runs after the page's own start: the stored skill is read at the next load.
    sessionStorage.setItem('skill set', '1');
    localStorage.setItem('velto-new-skill', 'find-click');
    location.reload();
  } else if (ipc.label === 'new') {
    ipc.listen('fx-capture-rect', (e) => say('RECT', e.payload));
    let last = '';
    const report = () => {
      const button = document.querySelector('.new-primary-btn');
      if (!button) return;
      const r = button.getBoundingClientRect();
      const state = { label: button.textContent.trim(), targets: document.querySelectorAll('.new-target-thumb').length,
                      x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
      const key = JSON.stringify(state);
      if (key === last) return;
      last = key;
      say('E2E', state);
      if (state.targets > 0) {
        ipc.invoke('get_config').then((c) => say('STORED', c.behavior.templateSets.find((s) => s.id === 'default')));
      }
    };
    new MutationObserver(report).observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
    report();
  }
)JS";

// Every state the page reported, oldest first.
std::vector<nlohmann::json> states(const std::string& output) { return velto::testing::page_reports(output, "E2E"); }

class StripE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
    XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
    std::filesystem::create_directories(dir_ / "script");
    std::ofstream(dir_ / "script" / "strip.js") << kStripScript;
  }
  void TearDown() override {
    if (display_) XCloseDisplay(display_);
  }

  // The newest state that satisfies `match`, once the page has reported it.
  std::optional<nlohmann::json> wait_state(VeltoProcess& app, const std::function<bool(const nlohmann::json&)>& match) {
    std::optional<nlohmann::json> found;
    eventually(
        [&] {
          app.wait_for_text("CONSOLE LOG E2E", 100ms);
          auto all = states(app.output());
          if (!all.empty() && match(all.back())) found = all.back();
          return found.has_value();
        },
        30s);
    return found;
  }

  // Clicks the page's main button and waits until the page has taken the click.
  bool click_button(VeltoProcess& app, int x, int y) {
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XSync(display_, False);
    return app.wait_for_text("CLICKED " + std::to_string(++clicks_), 10s).has_value();
  }
  void move_to(int x, int y) { XTestFakeMotionEvent(display_, -1, x, y, CurrentTime); }
  void press_key(KeySym key) {
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, key), True, CurrentTime);
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, key), False, CurrentTime);
  }

  ::Display* display_ = nullptr;
  int clicks_ = 0;
  TempDir dir_;
};

TEST_F(StripE2eTest, AutoClickStartsFromTheMainButtonAndStopsByF8AndByTheButton) {
  XTestWindow helper({.name = "velto-strip-target", .x = 100, .y = 560, .width = 300, .height = 200});
  ASSERT_TRUE(helper.ready());
  VeltoProcess app(dir_ / "home", {},
                   {"VELTO_PAGE_CONSOLE=1", "VELTO_E2E_PAGE_SCRIPT=" + (dir_ / "script" / "strip.js").string()});
  auto idle = wait_state(app, [](const nlohmann::json& s) { return s["label"] == "Start" && !s["running"]; });
  ASSERT_TRUE(idle) << app.output();
  std::optional<Window> main;
  ASSERT_TRUE(eventually([&] { return (main = window_named(display_, app.pid(), "Velto New")).has_value(); }, 10s));
  int ox = 0, oy = 0;
  Window child;
  XTranslateCoordinates(display_, *main, DefaultRootWindow(display_), 0, 0, &ox, &oy, &child);
  const int bx = ox + (*idle)["x"].get<int>(), by = oy + (*idle)["y"].get<int>();
  const int hx = 250, hy = 660;

  // Started by the button; the pointer then rests on the helper, where the loop clicks.
  ASSERT_TRUE(click_button(app, bx, by)) << app.output();
  move_to(hx, hy);
  XSync(display_, False);
  auto running = wait_state(app, [](const nlohmann::json& s) { return s["running"] == true; });
  ASSERT_TRUE(running) << app.output();
  EXPECT_EQ((*running)["label"], "Stop");
  ASSERT_TRUE(helper.wait_for_event("button_press", 5s)) << app.output();

  // Stopped by the Start/Stop hotkey.
  press_key(XK_F8);
  XSync(display_, False);
  auto stopped = wait_state(app, [](const nlohmann::json& s) { return s["running"] == false && s.contains("status"); });
  ASSERT_TRUE(stopped) << app.output();
  EXPECT_EQ((*stopped)["label"], "Start");
  EXPECT_NE((*stopped)["status"], "Running");

  helper.drain();

  // Started again, then stopped by the button itself.
  const std::size_t before = states(app.output()).size();
  ASSERT_TRUE(click_button(app, bx, by)) << app.output();
  move_to(hx, hy);
  XSync(display_, False);
  ASSERT_TRUE(wait_state(app, [](const nlohmann::json& s) { return s["running"] == true; })) << app.output();
  ASSERT_TRUE(helper.wait_for_event("button_press", 5s)) << app.output();
  ASSERT_TRUE(click_button(app, bx, by)) << app.output();
  auto again = wait_state(app, [&](const nlohmann::json& s) {
    return s["running"] == false && s.contains("status") && states(app.output()).size() > before + 1;
  });
  ASSERT_TRUE(again) << app.output();
  EXPECT_NE((*again)["status"], "Running");
}

// A template is captured by pressing the strip's "Select" and dragging over a helper window in the
// overlay; the rectangle dragged (at a device scale of 1) is the one submitted and stored. A run
// started from the strip that ends by itself brings the strip back to "Start".
TEST_F(StripE2eTest, FindAndClickCapturesTheDraggedRectangleAndARunThatEndsByItselfReturnsTheStripToArmed) {
  Compositor compositor(display_);
  ASSERT_TRUE(compositor.running());
  // A textured picture: a flat colour gives the template matcher nothing to find.
  const auto picture = velto::testing::write_png(dir_ / "pattern.png", velto::testing::textured_image(300, 200, CV_8UC3, 7));
  XTestWindow helper({.name = "velto-strip-pattern", .x = 100, .y = 560, .png = picture});
  ASSERT_TRUE(helper.ready());
  std::ofstream(dir_ / "script" / "capture.js") << kCaptureScript;
  // The strip runs Find & Click with tracking, which follows the target until it is stopped; a
  // maximum duration makes the run end by itself.
  nlohmann::json config = nlohmann::json::parse(std::ifstream(VELTO_DEFAULT_CONFIG));
  config["behavior"]["runtimeTrackingMaxDurationMs"] = 1500;
  std::filesystem::create_directories(dir_ / "home" / "config" / "com.velto.app");
  std::ofstream(dir_ / "home" / "config" / "com.velto.app" / "config.json") << config.dump();
  VeltoProcess app(dir_ / "home", {},
                   {"VELTO_PAGE_CONSOLE=1", "VELTO_E2E_PAGE_SCRIPT=" + (dir_ / "script" / "capture.js").string()});
  auto select = wait_state(app, [](const nlohmann::json& s) { return s["label"] == "Select"; });
  ASSERT_TRUE(select) << app.output();
  std::optional<Window> main;
  ASSERT_TRUE(eventually([&] { return (main = window_named(display_, app.pid(), "Velto New")).has_value(); }, 10s));
  int ox = 0, oy = 0;
  Window child;
  XTranslateCoordinates(display_, *main, DefaultRootWindow(display_), 0, 0, &ox, &oy, &child);

  XTestFakeMotionEvent(display_, -1, ox + (*select)["x"].get<int>(), oy + (*select)["y"].get<int>(), CurrentTime);
  XTestFakeButtonEvent(display_, 1, True, CurrentTime);
  XTestFakeButtonEvent(display_, 1, False, CurrentTime);
  XSync(display_, False);
  ASSERT_TRUE(app.wait_for_text("CONSOLE LOG PICKER", 20s)) << app.output();
  // The window manager maps the overlay at its own pace; the drag goes to it once it is shown.
  ASSERT_TRUE(eventually(
      [&] {
        for (Window w : windows_of(display_, app.pid())) {
          auto g = geometry_of(display_, w);
          if (g.viewable && g.width == 1920 && g.height == 1080) return true;
        }
        return false;
      },
      10s));

  // Dragged from (260, 700) up and left to (150, 610): the rectangle 150, 610, 110 x 90.
  XTestFakeMotionEvent(display_, -1, 260, 700, CurrentTime);
  XTestFakeButtonEvent(display_, 1, True, CurrentTime);
  for (int step = 1; step <= 10; ++step) XTestFakeMotionEvent(display_, -1, 260 - 11 * step, 700 - 9 * step, CurrentTime);
  XTestFakeButtonEvent(display_, 1, False, CurrentTime);
  XSync(display_, False);

  auto rect = app.wait_for_text("CONSOLE LOG RECT", 20s);
  ASSERT_TRUE(rect) << app.output();
  auto payload = nlohmann::json::parse(rect->substr(rect->find("RECT ") + 5));
  EXPECT_EQ(payload["x"], 150);
  EXPECT_EQ(payload["y"], 610);
  EXPECT_EQ(payload["w"], 110);
  EXPECT_EQ(payload["h"], 90);

  auto stored = app.wait_for_text("CONSOLE LOG STORED", 20s);
  ASSERT_TRUE(stored) << app.output();
  auto set = nlohmann::json::parse(stored->substr(stored->find("STORED ") + 7));
  ASSERT_FALSE(set["variants"].empty()) << set.dump();
  EXPECT_EQ(set["variants"][0]["targetSpec"]["captureRect"], (nlohmann::json{{"x", 150}, {"y", 610}, {"w", 110}, {"h", 90}}));
  EXPECT_EQ(set["variants"][0]["targetSpec"]["match"]["threshold"], 0.75);
  auto armed = wait_state(app, [](const nlohmann::json& s) { return s["label"] == "Start" && s["targets"] == 1; });
  ASSERT_TRUE(armed) << app.output();

  // The run started from the strip ends by itself, and the strip returns to its armed state.
  const std::size_t before = states(app.output()).size();
  XTestFakeMotionEvent(display_, -1, ox + (*armed)["x"].get<int>(), oy + (*armed)["y"].get<int>(), CurrentTime);
  XTestFakeButtonEvent(display_, 1, True, CurrentTime);
  XTestFakeButtonEvent(display_, 1, False, CurrentTime);
  XSync(display_, False);
  ASSERT_TRUE(app.wait_for_text(R"(CONSOLE LOG E2E {"label":"Stop")", 20s)) << app.output();
  EXPECT_TRUE(wait_state(app, [&](const nlohmann::json& s) {
    auto all = states(app.output());
    return s["label"] == "Start" && all.size() > before + 1;
  })) << app.output();
}

class StripLookE2eTest : public ::testing::TestWithParam<bool> {};

// The theme "system" follows the desktop's dark or light preference, and the language setting
// switches the strip's texts to Chinese.
TEST_P(StripLookE2eTest, TheThemeFollowsTheSystemAndChineseShowsTheChineseTexts) {
  const bool dark = GetParam();
  TempDir dir;
  std::filesystem::create_directories(dir / "script");
  std::ofstream(dir / "script" / "look.js") << kLookScript;
  VeltoProcess app(dir / "home", {},
                   {"VELTO_PAGE_CONSOLE=1", "VELTO_E2E_PAGE_SCRIPT=" + (dir / "script" / "look.js").string(),
                    dark ? "GTK_THEME=Adwaita:dark" : "GTK_THEME=Adwaita"});
  const std::string expected = std::string("LOOK {\"dark\":") + (dark ? "true" : "false") +
                               R"(,"label":"开始","lang":"zh-CN"})";
  EXPECT_TRUE(app.wait_for_text(expected, 30s)) << app.output();
}

INSTANTIATE_TEST_SUITE_P(DarkAndLight, StripLookE2eTest, ::testing::Values(false, true));

}  // namespace
