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

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/compositor.h"
#include "e2e/page_reports.h"
#include "e2e/stored_recordings.h"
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

// Find & Click: the overlay tells when its picker opened and its size; the main page shows the
// strip's state, its own size, the rectangle the back end passed on, and the stored capture
// rectangle once a target is shown. A script that defines `forgetSnapshot` first has the picker
// drop the snapshot it was sent.
constexpr const char* kCaptureScript = R"JS(
  const ipc = window.__VELTO_IPC__;
  const say = (what, o) => console.log(what + ' ' + JSON.stringify(o));
  if (ipc.label === 'fx_overlay') {
    // The page learns its window's full size only once the window is first shown, after "open".
    let size = '';
    const reportSize = () => {
      if (size !== (size = innerWidth + 'x' + innerHeight)) say('OVERLAY', { width: innerWidth, height: innerHeight });
    };
    addEventListener('resize', reportSize);
    ipc.listen('fx-capture-open', () => setTimeout(() => { say('PICKER', { open: true }); reportSize(); }, 0));
    ipc.listen('fx-capture-snapshot', () => setTimeout(() => {
      // A page that released before the snapshot reached it has none: a second "open" makes the
      // picker start afresh without one, while the back end keeps the opening's snapshot.
      if (typeof forgetSnapshot !== 'undefined') ipc.dispatch('fx-capture-open', {});
      say('SNAPSHOT', {});
    }, 0));
    reportSize();
  }
  if (ipc.label === 'new' && !sessionStorage.getItem('skill set')) {
    // The script runs after the page's own start: the stored skill is read at the next load.
    sessionStorage.setItem('skill set', '1');
    localStorage.setItem('velto-new-skill', 'find-click');
    location.reload();
  } else if (ipc.label === 'new') {
    let size = '';
    const reportSize = () => {
      if (size !== (size = innerWidth + 'x' + innerHeight)) say('MAIN', { width: innerWidth, height: innerHeight });
    };
    addEventListener('resize', reportSize);
    reportSize();
    ipc.listen('fx-capture-rect', (e) => say('RECT', e.payload));
    let refusals = 0;
    ipc.listen('trace-event', (e) => {
      const p = e.payload && e.payload.payload;
      if (e.payload.event === 'tool.result' && p && p.tool === 'click' && !p.success && refusals++ < 3) say('REFUSED', p);
    });
    let clicks = 0;
    document.addEventListener('click', (e) => {
      if (e.target.closest && e.target.closest('.new-primary-btn')) console.log('CLICKED ' + ++clicks);
    }, true);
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
    // The button moves without a change to the document when the window changes width.
    addEventListener('resize', report);
    report();
  }
)JS";

// Record: the page reports the strip (main button, skill button, the Record item of an open skill
// menu) whenever it changes, and the newest stored recording whenever the page writes its storage.
constexpr const char* kRecordScript = R"JS(
  const ipc = window.__VELTO_IPC__;
  if (ipc.label === 'new') {
    const say = (what, o) => console.log(what + ' ' + JSON.stringify(o));
    const centre = (element) => {
      if (!element) return null;
      const r = element.getBoundingClientRect();
      return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
    };
    let clicks = 0;
    document.addEventListener('click', (e) => {
      if (e.target.closest && e.target.closest('.new-primary-btn')) console.log('CLICKED ' + ++clicks);
    }, true);
    let last = '';
    let lastStored = '';
    const report = () => {
      const button = document.querySelector('.new-primary-btn');
      if (button) {
        const state = { label: button.textContent.trim(), running: button.classList.contains('is-running'),
                        x: centre(button).x, y: centre(button).y,
                        skill: centre(document.querySelector('.new-skill-button')),
                        name: document.querySelector('.new-skill-name')?.textContent.trim(),
                        still: document.getAnimations().length === 0,
                        record: centre(document.querySelector('.new-skill-item[data-skill="record"]')) };
        const key = JSON.stringify(state);
        if (key !== last) say('E2E', JSON.parse(last = key));
      }
      // One reading of the stored recording at a time, so that the reports keep the order of the writes.
      storedReports = storedReports.then(reportStored, reportStored);
    };
    let storedReports = Promise.resolve();
    const reportStored = async () => {
      const ids = JSON.parse(localStorage.getItem('velto-recording-sessions') || '[]');
      const newest = ids.length ? JSON.parse(localStorage.getItem('velto-recording-session.' + ids[ids.length - 1]) || 'null') : null;
      const events = newest && typeof newest.eventsInDatabase === 'number' ? await storedEvents(newest.sessionId) : newest ? newest.events : [];
      const stored = JSON.stringify({ count: ids.length, status: newest && newest.status, order: newest && newest.order,
        events: events.filter((e) => e.eventType !== 'mouse.move').map((e) => ({
          type: e.eventType, code: e.code ?? null, x: e.coords?.screenX ?? null, y: e.coords?.screenY ?? null,
          hwnd: e.data?.window_hwnd ?? null })) });
      if (stored !== lastStored) say('STORED', JSON.parse(lastStored = stored));
    };
    const setItem = Storage.prototype.setItem;
    Storage.prototype.setItem = function (key, value) {
      setItem.call(this, key, value);
      queueMicrotask(report);
    };
    new MutationObserver(report).observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
    document.addEventListener('animationend', report, true);
    // A moving button is reported still once its move ends: a transition's end changes no node.
    document.addEventListener('transitionend', report, true);
    report();
  }
)JS";

// Every value the page wrote after `what` (E2E: the strip's states), oldest first.
std::vector<nlohmann::json> states(const std::string& output, const std::string& what = "E2E") {
  return velto::testing::page_reports(output, what);
}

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

  // The newest state that satisfies `match`, once the page has reported it (after `what`).
  std::optional<nlohmann::json> wait_state(VeltoProcess& app, const std::function<bool(const nlohmann::json&)>& match,
                                           const std::string& what = "E2E") {
    std::optional<nlohmann::json> found;
    eventually(
        [&] {
          app.wait_for_text("CONSOLE LOG " + what, 100ms);
          auto all = states(app.output(), what);
          if (!all.empty() && match(all.back())) found = all.back();
          return found.has_value();
        },
        30s);
    return found;
  }

  // The screen position of a point of the main window's page.
  std::pair<int, int> on_screen(VeltoProcess& app, const nlohmann::json& point) {
    auto main = window_named(display_, app.pid(), "Velto New");
    if (!main) return {-1, -1};
    int ox = 0, oy = 0;
    Window child;
    XTranslateCoordinates(display_, *main, DefaultRootWindow(display_), 0, 0, &ox, &oy, &child);
    return {ox + point["x"].get<int>(), oy + point["y"].get<int>()};
  }
  // Presses the strip's "Select", waits for the overlay's picker, drags from (260, 700) up and left
  // to (150, 610), and answers the rectangle the back end passed on to the strip. `before_drag`
  // runs once the snapshot has arrived; false from it ends the capture.
  std::optional<nlohmann::json> capture_by_drag(VeltoProcess& app, const std::function<bool()>& before_drag = {}) {
    auto select = wait_state(app, [](const nlohmann::json& s) { return s["label"] == "Select"; });
    if (!select || !eventually([&] { return window_named(display_, app.pid(), "Velto New").has_value(); }, 10s)) {
      return std::nullopt;
    }
    // The overlay's page listens from its start on: "open" goes nowhere before.
    if (!app.wait_for_text("CONSOLE LOG OVERLAY", 30s)) return std::nullopt;
    if (!press_main_button(app) || !app.wait_for_text("CONSOLE LOG PICKER", 20s)) return std::nullopt;
    // A user drags over the frozen picture of the screen, from which the template is then cut; cut
    // from the live screen instead, it could hold the picker's own marks not yet repainted away.
    if (!app.wait_for_text("CONSOLE LOG SNAPSHOT", 20s)) return std::nullopt;
    // The window manager maps the overlay at its own pace; the drag goes to it once it is shown.
    if (!eventually(
            [&] {
              for (Window w : windows_of(display_, app.pid())) {
                auto g = geometry_of(display_, w);
                if (g.viewable && g.width == 1920 && g.height == 1080) return true;
              }
              return false;
            },
            10s)) {
      return std::nullopt;
    }
    // ... and its page has taken the whole screen (it starts at the window's first size, 800 x 600).
    if (!wait_state(app, [](const nlohmann::json& s) { return s["width"] > 800 && s["height"] > 600; }, "OVERLAY")) {
      return std::nullopt;
    }
    if (before_drag && !before_drag()) return std::nullopt;
    XTestFakeMotionEvent(display_, -1, 260, 700, CurrentTime);
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    for (int step = 1; step <= 10; ++step) XTestFakeMotionEvent(display_, -1, 260 - 11 * step, 700 - 9 * step, CurrentTime);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XSync(display_, False);
    auto rect = app.wait_for_text("CONSOLE LOG RECT", 20s);
    if (!rect) return std::nullopt;
    return nlohmann::json::parse(rect->substr(rect->find("RECT ") + 5));
  }

  // The run's records in the program's log, newest last: what a failed run check shows.
  std::string run_records() {
    std::string text;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_ / "home")) {
      if (!entry.path().filename().string().starts_with("tolvane.log.jsonl")) continue;
      std::ifstream in(entry.path());
      for (std::string line; std::getline(in, line);) {
        if (line.find("\"runtime.") != std::string::npos || line.find("\"tool.") != std::string::npos) {
          text += line.substr(0, 400) + "\n";
        }
      }
    }
    return text;
  }

  void click_at(int x, int y) {
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    // A person holds the button for a moment; a release in the same instant as the press can reach
    // the page before it has handled the press, and then makes no click.
    XTestFakeButtonEvent(display_, 1, False, 40);
    XSync(display_, False);
  }

  // Clicks the page's main button and waits until the page has taken the click.
  bool click_button(VeltoProcess& app, int x, int y) {
    click_at(x, y);
    return app.wait_for_text("CLICKED " + std::to_string(++clicks_), 10s).has_value();
  }
  // Presses the main button where the page last put it, until the page has taken one click: a press
  // and release that the strip's re-rendering or re-sizing splits between two places makes no click
  // and does nothing, so the button is pressed again.
  bool press_main_button(VeltoProcess& app) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      const auto before = states(app.output(), "CLICKED").size();
      auto [sx, sy] = on_screen(app, states(app.output()).back());
      click_at(sx, sy);
      if (app.wait_for_text("CONSOLE LOG CLICKED " + std::to_string(before + 1), 10s)) return true;
    }
    return false;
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

// Record is picked in the skill menu and started with the main button; a click and a key typed into
// a helper window are recorded, the main button stops the recording, and the page's store keeps it.
TEST_F(StripE2eTest, RecordPickedInTheMenuKeepsTheClickAndTypingIntoAHelperWindowInTheStore) {
  XTestWindow helper({.name = "velto-strip-recorded", .klass = "VeltoStripRecorded", .x = 100, .y = 560,
                      .width = 300, .height = 200});
  ASSERT_TRUE(helper.ready());
  std::ofstream(dir_ / "script" / "record.js") << velto::testing::kStoredEventsScript << kRecordScript;
  VeltoProcess app(dir_ / "home", {},
                   {"VELTO_PAGE_CONSOLE=1", "VELTO_E2E_PAGE_SCRIPT=" + (dir_ / "script" / "record.js").string()});
  auto idle = wait_state(app, [](const nlohmann::json& s) { return s["label"] == "Start" && !s["skill"].is_null(); });
  ASSERT_TRUE(idle) << app.output();
  ASSERT_TRUE(eventually([&] { return window_named(display_, app.pid(), "Velto New").has_value(); }, 10s));

  idle = states(app.output()).back();
  auto [sx, sy] = on_screen(app, (*idle)["skill"]);
  click_at(sx, sy);
  // The menu springs open: its items are where they stay once the animation has ended.
  auto menu = wait_state(app, [](const nlohmann::json& s) { return !s["record"].is_null() && s["still"] == true; });
  ASSERT_TRUE(menu) << app.output();
  // The menu hangs below the strip: the window grows to hold it at its own pace, and a press
  // outside the window would close the menu.
  const int item_bottom = (*menu)["record"]["y"].get<int>() + 20;
  ASSERT_TRUE(eventually([&] {
    auto main = window_named(display_, app.pid(), "Velto New");
    return main && static_cast<int>(geometry_of(display_, *main).height) > item_bottom;
  }, 10s)) << app.output();
  menu = wait_state(app, [](const nlohmann::json& s) { return !s["record"].is_null() && s["still"] == true; });
  ASSERT_TRUE(menu) << app.output();
  auto [rx, ry] = on_screen(app, (*menu)["record"]);
  click_at(rx, ry);
  // The strip lays itself out anew for the skill, and the main button slides to its place: pressed
  // on its way, the press missed it.
  auto armed = wait_state(app, [](const nlohmann::json& s) {
    return s["record"].is_null() && s["name"] == "Record" && s["still"] == true;
  });
  ASSERT_TRUE(armed) << app.output();

  // Started by the main button; the recording exists in the store before anything is recorded.
  auto [bx, by] = on_screen(app, *armed);
  ASSERT_TRUE(click_button(app, bx, by)) << app.output();
  ASSERT_TRUE(wait_state(app, [](const nlohmann::json& s) { return s["running"] == true; })) << app.output();
  ASSERT_TRUE(wait_state(app, [](const nlohmann::json& s) { return s["status"] == "recording"; }, "STORED"))
      << app.output();

  // A click into the helper (which also gives it the keyboard), then the letter a typed into it.
  click_at(140, 590);
  ASSERT_TRUE(helper.wait_for_event("button_release", 10s)) << app.output();
  ASSERT_TRUE(wait_state(app, [](const nlohmann::json& s) {
    return std::ranges::any_of(s["events"], [](const auto& e) { return e["type"] == "mouse.click"; });
  }, "STORED")) << app.output();
  // Keys belong to the active window, and the window manager activates the clicked helper in its own time.
  ASSERT_TRUE(eventually([&] {
    auto active = velto::testing::x_windows::cardinals(display_, DefaultRootWindow(display_), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    return active && !active->empty() && (*active)[0] == helper.window();
  }, 10s)) << app.output();
  XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, XK_a), True, CurrentTime);
  XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, XK_a), False, CurrentTime);
  XSync(display_, False);
  ASSERT_TRUE(helper.wait_for_event("key_release", 10s)) << app.output();
  ASSERT_TRUE(wait_state(app, [](const nlohmann::json& s) {
    return std::ranges::any_of(s["events"], [](const auto& e) { return e["type"] == "key.up"; });
  }, "STORED")) << app.output();

  // Stopped by the main button: the strip is idle and the store keeps the completed recording.
  ASSERT_TRUE(click_button(app, bx, by)) << app.output();
  ASSERT_TRUE(wait_state(app, [](const nlohmann::json& s) { return s["running"] == false; })) << app.output();
  auto kept = wait_state(app, [](const nlohmann::json& s) { return s["status"] == "completed"; }, "STORED");
  ASSERT_TRUE(kept) << app.output();
  EXPECT_EQ((*kept)["count"], 1);
  EXPECT_EQ((*kept)["order"], 1);
  const auto& events = (*kept)["events"];
  ASSERT_GE(events.size(), 4u) << kept->dump();
  const nlohmann::json helper_hwnd = helper.window();
  EXPECT_EQ(events[0], (nlohmann::json{{"type", "mouse.down"}, {"code", nullptr}, {"x", 140.0}, {"y", 590.0}, {"hwnd", helper_hwnd}}));
  EXPECT_EQ(events[1]["type"], "mouse.click");
  EXPECT_EQ(events[1]["hwnd"], helper_hwnd);
  EXPECT_EQ(events[2]["type"], "key.down");
  EXPECT_EQ(events[2]["code"], "vk_41");
  EXPECT_EQ(events[3]["type"], "key.up");
  EXPECT_EQ(events[3]["code"], "vk_41");
}

// A template is captured by pressing the strip's "Select" and dragging over a helper window in the
// overlay; the rectangle dragged (at a device scale of 1) is the one submitted and stored. A run
// started from the strip clicks the helper; the helper then goes away, the run ends by itself and
// the strip is back at "Start".
TEST_F(StripE2eTest, FindAndClickCapturesTheDraggedRectangleClicksItAndARunThatEndsByItselfReturnsTheStripToArmed) {
  Compositor compositor(display_);
  ASSERT_TRUE(compositor.running());
  // A textured picture: a flat colour gives the template matcher nothing to find.
  const auto picture = velto::testing::write_png(dir_ / "pattern.png", velto::testing::textured_image(300, 200, CV_8UC3, 7));
  std::optional<XTestWindow> helper(std::in_place, XTestWindowOptions{.name = "velto-strip-pattern", .x = 100, .y = 560,
                                                                      .png = picture});
  ASSERT_TRUE(helper->ready());
  std::ofstream(dir_ / "script" / "capture.js") << kCaptureScript;
  VeltoProcess app(dir_ / "home", {},
                   {"VELTO_PAGE_CONSOLE=1", "VELTO_E2E_PAGE_SCRIPT=" + (dir_ / "script" / "capture.js").string()});
  auto payload = capture_by_drag(app);
  ASSERT_TRUE(payload) << app.output();
  EXPECT_EQ((*payload)["x"], 150);
  EXPECT_EQ((*payload)["y"], 610);
  EXPECT_EQ((*payload)["w"], 110);
  EXPECT_EQ((*payload)["h"], 90);

  auto stored = app.wait_for_text("CONSOLE LOG STORED", 20s);
  ASSERT_TRUE(stored) << app.output();
  auto set = nlohmann::json::parse(stored->substr(stored->find("STORED ") + 7));
  ASSERT_FALSE(set["variants"].empty()) << set.dump();
  EXPECT_EQ(set["variants"][0]["targetSpec"]["captureRect"], (nlohmann::json{{"x", 150}, {"y", 610}, {"w", 110}, {"h", 90}}));
  EXPECT_EQ(set["variants"][0]["targetSpec"]["match"]["threshold"], 0.75);
  // The run's window is the one under the rectangle once the overlay lets the mouse through again;
  // the overlay itself there, and the run's clicks would all be refused as not in front.
  EXPECT_EQ(set["windowTarget"]["hwnd"], helper->window()) << set.dump();
  auto armed = wait_state(app, [](const nlohmann::json& s) { return s["label"] == "Start" && s["targets"] == 1; });
  ASSERT_TRUE(armed) << app.output();

  const std::size_t before = states(app.output()).size();
  // The strip settles at its width with the target after the capture: pressed where it is now.
  ASSERT_TRUE(press_main_button(app)) << app.output();
  ASSERT_TRUE(app.wait_for_text(R"(CONSOLE LOG E2E {"label":"Stop")", 20s)) << app.output();
  // The strip holds the focus now; the run's click still reaches the helper, at the template's centre.
  auto clicked = helper->wait_for_event("button_press", 30s);
  ASSERT_TRUE(clicked) << app.output() << run_records();
  EXPECT_EQ((*clicked)["x_root"], 205);
  EXPECT_EQ((*clicked)["y_root"], 655);

  // Tracking follows its window until it is stopped or the window goes: the run ends by itself,
  // and the strip returns to its armed state.
  helper.reset();
  EXPECT_TRUE(wait_state(app, [&](const nlohmann::json& s) {
    auto all = states(app.output());
    return s["label"] == "Start" && all.size() > before + 1;
  })) << app.output();
}

// The desktop's text resolution for as long as it lives (the X resource Xft.dpi, which GTK and
// WebKit read when a program starts), then the resources as they were.
class TextResolution {
 public:
  TextResolution(::Display* display, int dpi) : display_(display) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, DefaultRootWindow(display), XA_RESOURCE_MANAGER, 0, 1 << 16, False, XA_STRING, &type,
                           &format, &count, &after, &data) == Success && data != nullptr) {
      saved_ = std::string(reinterpret_cast<char*>(data), count);
      XFree(data);
    }
    const std::string resources = saved_.value_or("") + "Xft.dpi:\t" + std::to_string(dpi) + "\n";
    XChangeProperty(display, DefaultRootWindow(display), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(resources.data()), static_cast<int>(resources.size()));
    XSync(display, False);
  }
  ~TextResolution() {
    if (saved_) {
      XChangeProperty(display_, DefaultRootWindow(display_), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(saved_->data()), static_cast<int>(saved_->size()));
    } else {
      XDeleteProperty(display_, DefaultRootWindow(display_), XA_RESOURCE_MANAGER);
    }
    XSync(display_, False);
  }

 private:
  ::Display* display_;
  std::optional<std::string> saved_;
};

// At a desktop text scale of 125 % (Xft.dpi 120, the fractional scale X11 desktops offer), WebKit
// zooms the pages by 1.25 while their device pixel ratio and the window's scale factor stay 1: the
// rectangle submitted must still be the one dragged, in screen pixels.
TEST_F(StripE2eTest, AtADesktopTextScaleOf125PercentTheCaptureRectangleSubmittedIsTheOneDragged) {
  Compositor compositor(display_);
  ASSERT_TRUE(compositor.running());
  TextResolution scale(display_, 120);
  XTestWindow helper({.name = "velto-strip-scaled", .x = 100, .y = 560});
  ASSERT_TRUE(helper.ready());
  std::ofstream(dir_ / "script" / "capture.js") << kCaptureScript;
  VeltoProcess app(dir_ / "home", {},
                   {"VELTO_PAGE_CONSOLE=1", "VELTO_E2E_PAGE_SCRIPT=" + (dir_ / "script" / "capture.js").string()});
  auto payload = capture_by_drag(app);
  ASSERT_TRUE(payload) << app.output();
  EXPECT_EQ(*payload, (nlohmann::json{{"h", 90}, {"imageRef", (*payload)["imageRef"]}, {"w", 110}, {"x", 150}, {"y", 610}}));
}

// GDK_DPI_SCALE is the other way X11 desktops scale text: GDK multiplies the Xft DPI by it, and
// WebKit zooms the pages by the product. Both windows still get CSS pixels that are screen pixels:
// the strip's page is as wide as its window, and the rectangle submitted is the one dragged.
TEST_F(StripE2eTest, WithGdkDpiScale125TheStripFillsItsWindowAndTheCaptureRectangleIsTheOneDragged) {
  Compositor compositor(display_);
  ASSERT_TRUE(compositor.running());
  XTestWindow helper({.name = "velto-strip-dpi-scaled", .x = 100, .y = 560});
  ASSERT_TRUE(helper.ready());
  std::ofstream(dir_ / "script" / "capture.js") << kCaptureScript;
  VeltoProcess app(dir_ / "home", {},
                   {"VELTO_PAGE_CONSOLE=1", "GDK_DPI_SCALE=1.25",
                    "VELTO_E2E_PAGE_SCRIPT=" + (dir_ / "script" / "capture.js").string()});
  auto payload = capture_by_drag(app);
  ASSERT_TRUE(payload) << app.output();
  EXPECT_EQ(*payload, (nlohmann::json{{"h", 90}, {"imageRef", (*payload)["imageRef"]}, {"w", 110}, {"x", 150}, {"y", 610}}));

  auto main = window_named(display_, app.pid(), "Velto New");
  ASSERT_TRUE(main);
  // The window takes its size first and the page follows it: both are read afresh until the page
  // has caught up with the window's latest size.
  auto window = geometry_of(display_, *main);
  auto page = wait_state(
      app,
      [&](const nlohmann::json& s) {
        window = geometry_of(display_, *main);
        return s["width"] == window.width && s["height"] == window.height;
      },
      "MAIN");
  EXPECT_TRUE(page) << "window " << window.width << "x" << window.height << "\n" << app.output();
}

// A rectangle released before the desktop snapshot reached the picker is still cut from the
// snapshot, not from the live screen: here the pattern under the rectangle is gone from the screen
// before the drag, so a cut from the live screen would give a flat picture, which is refused.
TEST_F(StripE2eTest, ARectangleReleasedBeforeThePickerHadTheSnapshotIsCutFromTheSnapshot) {
  Compositor compositor(display_);
  ASSERT_TRUE(compositor.running());
  const cv::Mat pattern = velto::testing::textured_image(300, 200, CV_8UC3, 11);
  const auto picture = velto::testing::write_png(dir_ / "pattern.png", pattern);
  std::optional<XTestWindow> helper(std::in_place, XTestWindowOptions{.name = "velto-strip-frozen", .x = 100, .y = 560,
                                                                      .png = picture});
  ASSERT_TRUE(helper->ready());
  std::ofstream(dir_ / "script" / "capture.js") << "const forgetSnapshot = true;\n" << kCaptureScript;
  VeltoProcess app(dir_ / "home", {},
                   {"VELTO_PAGE_CONSOLE=1", "VELTO_E2E_PAGE_SCRIPT=" + (dir_ / "script" / "capture.js").string()});
  // Where the window manager put the picture, read before it goes.
  const auto shown = geometry_of(display_, helper->window());
  auto payload = capture_by_drag(app, [&] {
    helper.reset();
    return true;
  });
  ASSERT_TRUE(payload) << app.output();
  ASSERT_TRUE((*payload)["imageRef"].is_string()) << "the back end passes on the opening's snapshot: " << payload->dump();
  EXPECT_EQ(std::filesystem::path((*payload)["imageRef"].get<std::string>()).extension(), ".png");

  auto stored = app.wait_for_text("CONSOLE LOG STORED", 20s);
  ASSERT_TRUE(stored) << app.output();
  auto set = nlohmann::json::parse(stored->substr(stored->find("STORED ") + 7));
  ASSERT_FALSE(set["variants"].empty()) << set.dump();
  const std::string name = std::filesystem::path(set["variants"][0]["templateRef"].get<std::string>()).filename();
  std::optional<std::filesystem::path> file;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_ / "home")) {
    if (entry.path().filename() == name) file = entry.path();
  }
  ASSERT_TRUE(file) << name;
  const cv::Mat cut = cv::imread(file->string(), cv::IMREAD_COLOR);
  ASSERT_EQ(cut.cols, 110);
  ASSERT_EQ(cut.rows, 90);
  // The pattern's window showed it 1:1; the rectangle starts at (150, 610) of the screen.
  EXPECT_EQ(cv::norm(cut, pattern(cv::Rect(150 - shown.x, 610 - shown.y, 110, 90)), cv::NORM_INF), 0);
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
