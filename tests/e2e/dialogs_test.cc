// The dialogs of the skills in the real program, driven by real pointer and keyboard input (XTest)
// on the rendered page: the auto-click interval typed into its dialog sets the pace at which a
// helper window is clicked and keeps the settings the dialog does not show; a recording picked from
// the recording list and set to repeat twice is replayed twice onto a helper window; on Linux the
// permission checks answer "granted" and no permission dialog ever shows. A page script writes the
// place and text of the elements the test presses whenever they change.
#include <gtest/gtest.h>

// OpenCV first: the X headers define names (None, Status) that its headers use.
#include <opencv2/imgcodecs.hpp>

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
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/compositor.h"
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
using velto::testing::x_windows::window_named;

// Reports {name: {x, y, text, value}} for every named element on the page whenever that changes,
// measured at every frame; "stable" says the places have not moved for ten frames. Animations and
// transitions are off.
constexpr const char* kReporter = R"JS(
  const ipc = window.__VELTO_IPC__;
  const say = (what, o) => console.log(what + ' ' + JSON.stringify(o));
  const watchElements = (targets) => {
    const style = document.createElement('style');
    style.textContent = '*, *::before, *::after { animation: none !important; transition: none !important; }';
    document.head.appendChild(style);
    let last = '';
    let lastPlaces = '';
    let still = 0;
    const report = () => {
      const found = {};
      for (const [name, selector] of Object.entries(targets)) {
        const e = document.querySelector(selector);
        if (!e) continue;
        const r = e.getBoundingClientRect();
        if (r.width === 0 || r.height === 0) continue;
        found[name] = { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2),
                        text: e.textContent.trim(), value: e.value === undefined ? null : String(e.value) };
      }
      // The strip has settled when, collapsed, the window is as wide as the bar it measured.
      const root = document.getElementById('new-root');
      if (root) {
        const bar = parseInt(getComputedStyle(root).getPropertyValue('--new-bar-width'), 10);
        found.settled = !root.classList.contains('is-expanded') && bar === innerWidth;
      }
      found.viewport = [innerWidth, innerHeight];
      const places = JSON.stringify(found);
      still = places === lastPlaces ? still + 1 : 0;
      lastPlaces = places;
      found.stable = still >= 10;
      found.focus = document.hasFocus() && document.activeElement ? String(document.activeElement.className) : null;
      const key = JSON.stringify(found);
      if (key === last) return;
      last = key;
      say('E2E', found);
    };
    const frame = () => {
      report();
      requestAnimationFrame(frame);
    };
    frame();
  };
)JS";

// Joined to the reporter in one page.js, so it uses that script's `ipc` and `watchElements`. The
// keys given here (params, custom, field, close, start) are the names the test passes to click(),
// wait_shown() and wait_gone(); renaming one means changing both sides. Only the page labelled
// "new" reports.
constexpr const char* kAutoClickScript = R"JS(
  if (ipc.label === 'new') {
    watchElements({ params: '.new-status-action', custom: '.new-auto-click-modal .new-link-btn',
                    field: '.new-custom-input', close: '.new-auto-click-modal .new-modal-close',
                    start: '.new-primary-btn' });
  }
)JS";

// Two recordings: the newest (selected at first) clicks far from the helper, the older one on it.
constexpr const char* kReplayScript = R"JS(
  const recording = (id, startedAt, order, x, y) => ({
    sessionId: id, runId: 1000000 + order, status: 'completed', startedAt, endedAt: startedAt, durationMs: 400,
    events: [{ eventType: 'mouse.click', ts: startedAt, timeMs: 100, button: 'left', key: null, code: null, text: null,
               modifiers: null, coords: { windowX: null, windowY: null, screenX: x, screenY: y }, data: {} }],
    targetHwnd: null, targetPid: null, windowRectStart: null, windowLabel: null, missingStart: false,
    stopReason: 'user_stop', errorCode: null, eventsCount: 1, hookKeyboardEvents: 0, hookMouseEvents: 1, order });
  if (ipc.label === 'new' && !sessionStorage.getItem('seeded')) {
    // The script runs after the page's own start: the seeded storage is read at the next load.
    sessionStorage.setItem('seeded', '1');
    localStorage.setItem('velto-new-skill', 'record');
    localStorage.setItem('velto-replay-settings', JSON.stringify({ mode: 'loop', count: 1 }));
    localStorage.setItem('velto-recording-sessions', JSON.stringify(['e2e-old', 'e2e-new']));
    localStorage.setItem('velto-recording-session.e2e-old', JSON.stringify(recording('e2e-old', '2026-01-01T10:00:00Z', 1, 250, 660)));
    localStorage.setItem('velto-recording-session.e2e-new', JSON.stringify(recording('e2e-new', '2026-01-02T10:00:00Z', 2, 1800, 1000)));
    location.reload();
  } else if (ipc.label === 'new') {
    ipc.listen('trace-event', (e) => {
      if (String(e.payload.event).startsWith('recording.replay_') && e.payload.event !== 'recording.replay_step') {
        say('TRACE', { event: e.payload.event, payload: e.payload.payload });
      }
    });
    watchElements({ pill: '.new-status-record-pill', old: '.new-recording-item[data-recording-id="e2e-old"]',
                    mode: '.new-status-replay-mode-btn', plus: '.new-replay-settings-stepper-plus',
                    close: '.new-replay-settings-modal .new-modal-close', start: '.new-primary-btn' });
  }
)JS";

// Raises every permission need the page knows in the real program, then asks the permission
// commands directly; reports whether a permission dialog ever appeared.
constexpr const char* kPermissionScript = R"JS(
  if (ipc.label === 'new') {
    new MutationObserver(() => {
      if (document.querySelector('.new-permission-modal')) say('PERMISSION_DIALOG', {});
    }).observe(document, { subtree: true, childList: true });
    const attempt = async (name) => {
      try { return { ok: await ipc.invoke(name, {}) }; } catch (error) { return { error: String(error) }; }
    };
    const frames = (n) => new Promise((resolve) => {
      const step = (left) => (left === 0 ? resolve() : requestAnimationFrame(() => step(left - 1)));
      step(n);
    });
    const until = async (condition) => { while (!condition()) await frames(1); };
    (async () => {
      await until(() => document.getElementById('new-root')?.__vue_app__);
      const ui = document.getElementById('new-root').__vue_app__.config.globalProperties.$pinia._s.get('newUi');
      ui.raiseAccessibilityHint();
      await until(() => !ui.needsAccessibilityPermission);
      ui.setSkill('record');
      ui.lastActionError = 'input_monitoring_permission_denied';
      await frames(2);
      ui.lastActionError = 'ACCESSIBILITY_PERMISSION_DENIED';
      await frames(2);
      ui.setSkill('find-click');
      ui.needsScreenRecordingPermission = true;
      ui.screenRecordingHintVersion += 1;
      await until(() => !ui.needsScreenRecordingPermission);
      const answers = {};
      for (const name of ['get_platform', 'check_accessibility_permission', 'check_screen_recording_permission',
                          'check_input_monitoring_permission', 'open_accessibility_settings',
                          'open_screen_recording_settings', 'open_input_monitoring_settings']) {
        answers[name] = await attempt(name);
      }
      await frames(2);
      say('ANSWERS', answers);
    })();
  }
)JS";

// Opens each dialog in turn (the permission dialogs through their component, as Linux never opens
// them), and for each reports the elements whose text does not fit or that stick out of the dialog
// or the window; the test's Escape moves on to the next.
constexpr const char* kLookScript = R"JS(
  if (ipc.label === 'new' && !sessionStorage.getItem('prepared')) {
    sessionStorage.setItem('prepared', '1');
    const at = (days, h) => { const d = new Date(); d.setDate(d.getDate() - days); d.setHours(h, 5, 3, 0); return d.toISOString(); };
    const ids = [['a', at(0, 9), 3], ['b', at(1, 14), 2], ['c', at(12, 11), 1]];
    localStorage.setItem('velto-recording-sessions', JSON.stringify(ids.map(([id]) => id)));
    for (const [id, startedAt, order] of ids) {
      localStorage.setItem('velto-recording-session.' + id, JSON.stringify({ sessionId: id, runId: 1, status: 'completed',
        startedAt, endedAt: startedAt, durationMs: 1, events: [{ eventType: 'key.down', ts: startedAt, timeMs: 1 }], order }));
    }
    localStorage.setItem('velto-replay-settings', JSON.stringify({ mode: 'fixed', count: 12 }));
    ipc.invoke('set_config', { preference: PREFERENCE }).then(() => location.reload());
  } else if (ipc.label === 'new') {
    watchElements({});
    const frames = (n) => new Promise((resolve) => {
      const step = (left) => (left === 0 ? resolve() : requestAnimationFrame(() => step(left - 1)));
      step(n);
    });
    const until = async (condition) => { while (!condition()) await frames(1); };
    const escape = () => new Promise((resolve) => {
      const once = (e) => { if (e.key === 'Escape') { window.removeEventListener('keydown', once, true); resolve(); } };
      window.addEventListener('keydown', once, true);
    });
    const instances = (app, name) => {
      const found = [];
      const walk = (vnode) => {
        if (!vnode || typeof vnode !== 'object') return;
        if (vnode.component) {
          if (vnode.component.type.__name === name) found.push(vnode.component);
          walk(vnode.component.subTree);
        }
        if (Array.isArray(vnode.children)) vnode.children.forEach(walk);
      };
      walk(document.getElementById('new-root')._vnode);
      return found;
    };
    const problems = (frame) => {
      const box = frame.getBoundingClientRect();
      const out = [];
      if (box.left < 0 || box.right > innerWidth) out.push('frame wider than the window');
      for (const e of frame.querySelectorAll('*')) {
        const text = [...e.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim() !== '');
        if (!text) continue;
        const r = e.getBoundingClientRect();
        const name = e.className || e.tagName;
        if (e.scrollWidth > e.clientWidth + 1 && getComputedStyle(e).display !== 'inline') out.push('cut: ' + name);
        if (r.left < box.left - 1 || r.right > box.right + 1 || r.top < box.top - 1 || r.bottom > box.bottom + 1) {
          out.push('outside: ' + name);
        }
      }
      return out;
    };
    (async () => {
      await until(() => document.getElementById('new-root')?.__vue_app__);
      const app = document.getElementById('new-root').__vue_app__;
      const ui = app.config.globalProperties.$pinia._s.get('newUi');
      const permission = instances(app, 'PermissionModal');
      const root = document.getElementById('new-root');
      const steps = [
        ['auto-click', () => ui.openAutoClickSettings()],
        ['accuracy', () => ui.openTargetAccuracy()],
        ['recording-list', () => ui.openSelectRecording()],
        ['replay-settings', () => ui.openReplaySettings()],
        ...['screen-recording', 'accessibility', 'input-monitoring'].map((name, i) => [
          // Shown through the component itself: the root view, which would also expand the page
          // for it, never opens these on Linux.
          // The root view sizes the window only for what it opened itself: the test gives the room.
          // (until it has it: a collapse of the root view's may still be on its way).
          'permission-' + name, async () => {
            permission[i].props.open = true;
            root.classList.add('is-expanded');
            for (let tries = 0; tries < 100 && innerHeight < 640; tries++) {
              await ipc.invoke('plugin:window|set_size', { width: innerWidth, height: 640 });
              await frames(5);
            }
          },
          () => { permission[i].props.open = false; root.classList.remove('is-expanded'); }]),
      ];
      for (const [name, open, close] of steps) {
        await open();
        await until(() => document.querySelector('.new-modal'));
        const frame = document.querySelector('.new-modal');
        // The window grows to hold the dialog; until then the frame is held to the window's height.
        // The page hears of its window's new size some frames after the window has it (seen: a page
        // 268 px tall in a window already 381 px): it is measured once it is as large as its window,
        // and still is three frames later.
        const fits = () => frame.getBoundingClientRect().bottom <= innerHeight && frame.scrollHeight <= frame.clientHeight + 1;
        for (;;) {
          await until(fits);
          const window = await ipc.invoke('plugin:window|inner_size', {});
          await frames(3);
          if (fits() && innerWidth === window.width && innerHeight === window.height) break;
        }
        const r = frame.getBoundingClientRect();
        say('SHOT', { name, problems: problems(frame), bottom: Math.ceil(r.bottom), right: Math.ceil(r.right),
                      left: Math.floor(r.left), top: Math.floor(r.top), viewport: [innerWidth, innerHeight],
                      dark: document.getElementById('new-root').classList.contains('theme-dark'),
                      lang: document.documentElement.lang });
        await escape();
        if (close) close();
        await until(() => !document.querySelector('.new-modal'));
      }
      say('SHOTS_DONE', {});
    })();
  }
)JS";

using Elements = nlohmann::json;

// Every element report of the page, oldest first.
std::vector<Elements> reports(const std::string& output, const std::string& prefix = "CONSOLE LOG E2E ") {
  // The whole output is scanned afresh at each call, so an index into the result keeps its meaning
  // between calls: a report once found at position 2 stays at position 2 as the output grows.
  std::vector<Elements> found;
  for (std::size_t start = 0; (start = output.find(prefix, start)) != std::string::npos;) {
    std::size_t end = output.find('\n', start);
    // A last line without its newline may still be in the middle of being written; it is left for
    // a later call rather than parsed in part.
    if (end == std::string::npos) break;
    // The prefix holds no newline, so `end` lies behind it and the length cannot wrap below zero.
    // With the default prefix of 16 characters, a match at 100 and a newline at 150, the JSON is
    // the 34 characters from 116. The `false` turns off exceptions: text that is not JSON is
    // discarded and skipped.
    auto value = nlohmann::json::parse(output.substr(start + prefix.size(), end - start - prefix.size()), nullptr, false);
    if (!value.is_discarded()) found.push_back(value);
    start = end;
  }
  return found;
}

// Fixture that ties the page's console reports to real X input. A test calls start() first, then
// find_origin() once the window exists, and only then click(), which adds the origin to the places
// the page reports. Waiting is done by polling the program's output, so a step is complete when
// the page says so, not after a fixed delay.
class DialogsE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A null name means the display in the DISPLAY variable.
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
    // Xlib's default handler ends the process on any X error. A window can vanish or change
    // between finding it and asking about it, so errors are swallowed here, and the code relies on
    // returned values and time limits instead.
    XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
    // An ofstream does not create folders, so the script's folder has to exist before start()
    // writes into it.
    std::filesystem::create_directories(dir_ / "script");
  }
  // Also runs when SetUp() failed at its assertion, hence the check for a null display.
  void TearDown() override {
    // The program goes first, while the display connection and the temporary folder it was given
    // still exist.
    app_.reset();
    if (display_) XCloseDisplay(display_);
  }

  // Everything the program reads at its start is written before it is launched: the page script,
  // and, when `behavior` is given, a configuration file. Without `behavior` no configuration is
  // written here.
  void start(const std::string& script, const std::optional<nlohmann::json>& behavior = std::nullopt) {
    // The reporter comes first because the script uses the constants it declares. The stream is a
    // temporary, closed at the end of this statement, so the file is complete before the launch.
    std::ofstream(dir_ / "script" / "page.js") << kReporter << script;
    if (behavior) {
      nlohmann::json config = nlohmann::json::parse(std::ifstream(VELTO_DEFAULT_CONFIG));
      // Only the top-level keys named in `behavior` are replaced, each as a whole: a given
      // `strategy` takes the place of the default one including its params, while keys that are
      // not named, such as `clickButton`, keep the default file's value.
      config["behavior"].update(*behavior);
      std::filesystem::create_directories(config_file().parent_path());
      std::ofstream(config_file()) << config.dump();
    }
    // The page script is handed over by path in the environment, and VELTO_PAGE_CONSOLE is set
    // alongside it; the CONSOLE LOG lines are what the tests read back from the output.
    app_.emplace(dir_ / "home", std::vector<std::string>{},
                 std::vector<std::string>{"VELTO_PAGE_CONSOLE=1",
                                          "VELTO_E2E_PAGE_SCRIPT=" + (dir_ / "script" / "page.js").string()});
  }
  // Lies inside the home folder that start() hands to the process, so each test has its own
  // configuration. It is both where start() puts the initial settings and where saved_behavior()
  // looks for what the program saved.
  std::filesystem::path config_file() const { return dir_ / "home" / "config" / "com.velto.app" / "config.json"; }
  std::optional<nlohmann::json> saved_behavior() const {
    // A file that is absent, empty or caught halfway through a write does not parse; with
    // exceptions off it becomes nullopt, and a caller that polls simply tries again.
    auto config = nlohmann::json::parse(std::ifstream(config_file()), nullptr, false);
    if (config.is_discarded() || !config.contains("behavior")) return std::nullopt;
    return config["behavior"];
  }

  // The newest element report that satisfies `match`, once the page has made it.
  std::optional<Elements> wait_for(const std::function<bool(const Elements&)>& match) {
    // `match` receives a const report, and [] must not be used there with an absent key, so a
    // condition on an element that may be hidden asks contains() first.
    std::optional<Elements> found;
    eventually(
        [&] {
          app_->wait_for_text("CONSOLE LOG E2E", 100ms);
          auto all = reports(app_->output());
          // Just the newest report is tested. A state that came and went between two polls goes
          // unseen, so conditions have to describe a state that lasts until the test's next input.
          if (!all.empty() && match(all.back())) found = all.back();
          return found.has_value();
        },
        30s);
    // Running out of time gives nullopt, not a test failure; the caller asserts on it and adds the
    // program's output to the message.
    return found;
  }
  // "Shown" means that the selector matched and the element has a size: the reporter leaves out
  // elements of zero width or height.
  std::optional<Elements> wait_shown(const std::string& name) {
    return wait_for([&](const Elements& e) { return e.contains(name); });
  }
  // Also satisfied when the element has never been there, so it proves a closing only after the
  // element was seen open.
  std::optional<Elements> wait_gone(const std::string& name) {
    return wait_for([&](const Elements& e) { return !e.contains(name); });
  }

  // The page's origin on the screen, from the main window.
  bool find_origin() {
    // Fills `ox_`, `oy_` and `main_`, on which click() and the size checks depend. They are read
    // once, so they hold as long as the window's top left corner stays in place; growing to the
    // right or downwards does not disturb them.
    std::optional<Window> main;
    if (!eventually([&] { return (main = window_named(display_, app_->pid(), "Velto New")).has_value(); }, 10s)) return false;
    Window child;
    // Asks where the window's own point (0, 0) lies on the root window, which gives screen
    // coordinates even if a window manager has put the window inside a frame.
    XTranslateCoordinates(display_, *main, DefaultRootWindow(display_), 0, 0, &ox_, &oy_, &child);
    main_ = *main;
    return true;
  }
  // Clicks an element where the page last reported it, once its places have stood still and the
  // window, and the page inside it, have grown to hold it: a click beside the window would take the
  // focus away from it, which closes most dialogs.
  void click(const std::string& name) {
    // Filled by the last poll that found the element at rest, so the press uses the same report
    // that passed the checks.
    int x = 0, y = 0;
    EXPECT_TRUE(eventually(
        [&] {
          app_->wait_for_text("CONSOLE LOG E2E", 50ms);
          auto all = reports(app_->output());
          // A report with "stable" false comes from an element that moved within the last ten
          // frames; pressing there could hit its old place.
          if (all.empty() || !all.back().contains(name) || all.back()["stable"] != true) return false;
          x = all.back()[name]["x"].get<int>();
          y = all.back()[name]["y"].get<int>();
          // The window and the page learn of a new size at different times, so both are checked. A
          // button at y = 300 is not pressed while the page is 268 tall, even if the window
          // already measures 381.
          auto g = velto::testing::x_windows::geometry_of(display_, main_);
          return static_cast<int>(g.width) > x && static_cast<int>(g.height) > y &&
                 all.back()["viewport"][0].get<int>() > x && all.back()["viewport"][1].get<int>() > y;
        },
        30s))
        << name << "\n" << app_->output();
    // Page coordinates are added to the origin unscaled: with the origin at (100, 50), an element
    // at (30, 20) is pressed at (130, 70). This counts on one CSS pixel being one screen pixel.
    // The -1 means the screen the pointer is on.
    XTestFakeMotionEvent(display_, -1, ox_ + x, oy_ + y, CurrentTime);
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XTestFakeButtonEvent(display_, 1, False, 40);  // held for a moment, as a person clicks
    // Sends the buffered requests and waits until the server has processed them; without it they
    // could stay in the client's buffer while the test waits for their effect. False keeps events
    // already queued.
    XSync(display_, False);
  }
  // Sends the bare key with no modifiers, so it suits digits and keys such as Return or F8, but
  // not characters that need Shift. The key goes wherever the keyboard focus is, so the target has
  // to have it beforehand.
  void press_key(KeySym key) {
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, key), True, CurrentTime);
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, key), False, CurrentTime);
    XSync(display_, False);
  }

  // What the screen shows where the window is.
  cv::Mat capture(const velto::testing::x_windows::Geometry& g) {
    // Rows come from the height and columns from the width. The image is read from the root
    // window, not from the program's window, so it holds what is really visible in that place,
    // including anything lying on top or showing through.
    cv::Mat picture(static_cast<int>(g.height), static_cast<int>(g.width), CV_8UC3);
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), g.x, g.y, g.width, g.height, AllPlanes, ZPixmap);
    if (image == nullptr) return picture;
    for (int y = 0; y < picture.rows; ++y) {
      for (int x = 0; x < picture.cols; ++x) {
        const unsigned long pixel = XGetPixel(image, x, y);
        // OpenCV keeps colours as blue, green, red. The pixel is read with blue in its lowest
        // byte, as in the usual 24-bit layout: 0x3366CC becomes {0xCC, 0x66, 0x33}.
        picture.at<cv::Vec3b>(y, x) = {static_cast<unsigned char>(pixel & 0xff), static_cast<unsigned char>((pixel >> 8) & 0xff),
                                       static_cast<unsigned char>((pixel >> 16) & 0xff)};
      }
    }
    // Frees the pixel data together with the image structure.
    XDestroyImage(image);
    return picture;
  }

  ::Display* display_ = nullptr;
  // Declared before `app_` and so destroyed after it: the folder outlives the process that uses
  // it.
  TempDir dir_;
  // Empty until start(), because the script and configuration must be on disk before the process
  // is created.
  std::optional<VeltoProcess> app_;
  // Screen position of the page's top left corner, zero until find_origin() has run.
  int ox_ = 0, oy_ = 0;
  Window main_ = 0;
};

// A save from the dialog replaces a jittered rhythm and a maximum duration set elsewhere: the run
// clicks at the typed fixed interval, with no time limit.
TEST_F(DialogsE2eTest, AnIntervalTypedIntoTheAutoClickDialogSetsThePaceAsAFixedInterval) {
  // Covers x 100 to 399 and y 560 to 759, so the pointer position (250, 660) used further down is
  // its centre: 100 + 300 / 2 and 560 + 200 / 2.
  XTestWindow helper({.name = "velto-dialogs-target", .x = 100, .y = 560, .width = 300, .height = 200});
  ASSERT_TRUE(helper.ready());
  // A slow jittered rhythm and a long maximum duration, set elsewhere than in the dialog.
  start(kAutoClickScript, nlohmann::json{{"intervalMs", 3000},
                                         {"maxDurationMs", 600000},
                                         {"strategy", {{"id", "jitter_interval"}, {"params", {{"baseMs", 3000}, {"jitterMs", 10}}}}}});
  // Waits for the collapsed, settled strip, so that the window's position is read when its first
  // layout is over.
  auto idle = wait_for([](const Elements& e) { return e.contains("params") && e["start"]["text"] == "Start" && e["settled"] == true; });
  ASSERT_TRUE(idle) << app_->output();
  ASSERT_TRUE(find_origin());

  click("params");
  auto dialog = wait_shown("custom");
  ASSERT_TRUE(dialog) << app_->output();
  EXPECT_EQ((*dialog)["custom"]["text"], "Custom Value");
  click("custom");
  // The typed field shows the stored interval once the dialog has read the configuration.
  auto field = wait_for([](const Elements& e) { return e.contains("field") && e["field"]["value"] == "3000"; });
  ASSERT_TRUE(field) << app_->output();
  click("field");
  // Keys typed before the field has the focus would be lost or land elsewhere. The reporter gives
  // the class name of the active element, and only while the document itself has the focus.
  ASSERT_TRUE(wait_for([](const Elements& e) { return e["focus"] == "new-custom-input"; })) << app_->output();
  // End puts the caret behind the last digit wherever the click placed it; the four Backspaces
  // then remove exactly "3000".
  press_key(XK_End);
  for (int i = 0; i < 4; ++i) press_key(XK_BackSpace);
  for (KeySym digit : {XK_3, XK_0, XK_0}) press_key(digit);
  // Makes sure all three digits have arrived before Return, so that a partial number such as 30 is
  // not what gets confirmed.
  ASSERT_TRUE(wait_for([](const Elements& e) { return e.contains("field") && e["field"]["value"] == "300"; })) << app_->output();
  press_key(XK_Return);

  // Kept outside the lambda so that the checks below look at the same snapshot that satisfied the
  // wait, and a timeout can print the last one read.
  std::optional<nlohmann::json> saved;
  ASSERT_TRUE(eventually([&] { return (saved = saved_behavior()) && (*saved)["intervalMs"] == 300; }, 20s))
      << app_->output() << (saved ? saved->dump() : "");
  // A key that is absent and a key that is null both count as no time limit.
  EXPECT_TRUE(!saved->contains("maxDurationMs") || (*saved)["maxDurationMs"].is_null()) << saved->dump();
  EXPECT_EQ((*saved)["strategy"]["id"], "fixed_interval") << saved->dump();
  // The interval is stored in two places, at the top level and in the strategy's params; both have
  // to carry the typed value.
  EXPECT_EQ((*saved)["strategy"]["params"]["intervalMs"], 300) << saved->dump();
  // start() did not name this key among its changes, so it shows that a setting outside the dialog
  // survives the save.
  EXPECT_EQ((*saved)["clickButton"], "left");

  click("close");
  ASSERT_TRUE(wait_gone("custom")) << app_->output();

  // Started by the Start/Stop hotkey with the pointer resting on the helper.
  XTestFakeMotionEvent(display_, -1, 250, 660, CurrentTime);
  // Throws away what the helper recorded up to now, so that the presses counted below come after
  // the hotkey.
  helper.drain();
  press_key(XK_F8);
  std::vector<unsigned long> presses;
  // Six presses give five gaps, an odd number with a true middle one. Each press has its own limit
  // of 20 s, far more than the old 3000 ms rhythm would need, so a wrong pace shows up in the gaps
  // rather than as a timeout.
  while (presses.size() < 6) {
    auto press = helper.wait_for_event("button_press", 20s);
    ASSERT_TRUE(press) << "after " << presses.size() << " clicks\n" << app_->output();
    presses.push_back((*press)["time"].get<unsigned long>());
  }
  press_key(XK_F8);
  // The button reads "Start" again only once the run is over, which shows that the second F8
  // stopped it.
  ASSERT_TRUE(wait_for([](const Elements& e) { return e.contains("start") && e["start"]["text"] == "Start"; }));

  // Gaps by the X server's clock: the new 300 ms, far from the old 3000 ms. The bounds are
  // wide because a loaded machine delays clicks (and can deliver two close together).
  std::vector<long> gaps;
  // Starts at 1 because each gap needs the press before it.
  for (std::size_t i = 1; i < presses.size(); ++i) gaps.push_back(static_cast<long>(presses[i] - presses[i - 1]));
  std::ranges::sort(gaps);
  // With five sorted gaps this is index 2. For 90, 295, 300, 310 and 900 it gives 300: one click
  // delivered late and the short gap after it do not move the result, as they would a minimum or a
  // maximum.
  const long median = gaps[gaps.size() / 2];
  std::cout << "click gaps (ms): " << nlohmann::json(gaps).dump() << "\n";
  // The range runs from half the new interval (300 / 2) up to half the old one (3000 / 2), so a
  // run still at the old pace fails.
  EXPECT_GE(median, 150) << "gaps " << nlohmann::json(gaps).dump();
  EXPECT_LT(median, 1500) << "gaps " << nlohmann::json(gaps).dump();
}

TEST_F(DialogsE2eTest, ARecordingPickedFromTheListAndSetToRepeatTwiceIsReplayedTwice) {
  // The older seeded recording clicks at (250, 660), the centre of this helper; the newer one
  // clicks at (1800, 1000), outside it. Replaying the wrong recording therefore leaves the helper
  // without presses.
  XTestWindow helper({.name = "velto-dialogs-replayed", .x = 100, .y = 560, .width = 300, .height = 200});
  ASSERT_TRUE(helper.ready());
  start(kReplayScript);
  // The first load only seeds the storage and reloads; element reports start with the second load.
  // "Loop" is the seeded replay mode, so seeing it shows that the page has read the seeded
  // settings.
  auto strip = wait_for([](const Elements& e) { return e.contains("pill") && e["mode"]["text"] == "Loop" && e["settled"] == true; });
  ASSERT_TRUE(strip) << app_->output();
  ASSERT_TRUE(find_origin());

  click("pill");
  auto list = wait_shown("old");
  ASSERT_TRUE(list) << app_->output();
  click("old");
  // The list has closed when its entry is gone, and "Rec 1" corresponds to the older recording's
  // `order` of 1. Waiting for the settled strip keeps the next click from using a place measured
  // while the window was still shrinking.
  auto picked = wait_for([](const Elements& e) { return !e.contains("old") && e["pill"]["text"] == "Rec 1" && e["settled"] == true; });
  ASSERT_TRUE(picked) << app_->output();

  click("mode");
  auto settings = wait_shown("plus");
  ASSERT_TRUE(settings) << app_->output();
  click("plus");
  // The seeded count is 1, so one press on plus makes 2, and the label shows that it also switched
  // from looping to a fixed number of repeats.
  auto twice = wait_for([](const Elements& e) { return e.contains("mode") && e["mode"]["text"] == "Repeat 2x"; });
  ASSERT_TRUE(twice) << app_->output();
  click("close");
  auto ready = wait_for([](const Elements& e) { return !e.contains("plus") && e["settled"] == true; });
  ASSERT_TRUE(ready) << app_->output();

  // Clears the helper's earlier events, so that the final drain holds only what the replay caused.
  helper.drain();
  click("start");
  // Comes when the whole replay has ended, not after each repeat, so both rounds are over before
  // the presses are counted.
  ASSERT_TRUE(app_->wait_for_text("\"event\":\"recording.replay_result\"", 30s)) << app_->output();
  auto traces = reports(app_->output(), "CONSOLE LOG TRACE ");
  // The page script forwards the replay events except the single steps, which leaves one start and
  // one result. Two repeats belong to one run: a third or fourth line would mean that the run was
  // started twice.
  ASSERT_EQ(traces.size(), 2u) << app_->output();
  EXPECT_EQ(traces[0]["event"], "recording.replay_start");
  EXPECT_EQ(traces[0]["payload"]["session_id"], "e2e-old");
  EXPECT_EQ(traces[0]["payload"]["replay_mode"], "fixed");
  EXPECT_EQ(traces[0]["payload"]["replay_count"], 2);
  EXPECT_EQ(traces[1]["payload"]["status"], "completed");

  std::size_t presses = 0;
  for (const auto& event : helper.drain()) {
    // The helper records other events too, such as releases and motion, so presses are picked out;
    // one click in the recording times two repeats makes 2.
    if (event["event"] == "button_press") {
      ++presses;
      EXPECT_EQ(event["x_root"], 250);
      EXPECT_EQ(event["y_root"], 660);
    }
  }
  EXPECT_EQ(presses, 2u);
}

TEST_F(DialogsE2eTest, OnLinuxThePermissionChecksGrantAndNoPermissionDialogShows) {
  start(kPermissionScript);
  // The page prints this line last, after raising every permission need and waiting two more
  // frames, so a dialog caused by them would have been reported by then.
  auto line = app_->wait_for_text("CONSOLE LOG ANSWERS ", 30s);
  ASSERT_TRUE(line) << app_->output();
  // The 8 is the length of "ANSWERS " with its space, so the JSON begins right behind it.
  auto answers = nlohmann::json::parse(line->substr(line->find("ANSWERS ") + 8));
  // Each answer is an object with either `ok`, the command's result, or `error`, the text it was
  // rejected with.
  EXPECT_EQ(answers["get_platform"]["ok"], "linux");
  for (const char* check : {"check_accessibility_permission", "check_screen_recording_permission",
                            "check_input_monitoring_permission"}) {
    EXPECT_EQ(answers[check]["ok"], true) << check;
  }
  EXPECT_EQ(answers["open_accessibility_settings"]["error"], "accessibility settings only supported on macOS");
  EXPECT_EQ(answers["open_screen_recording_settings"]["error"], "screen recording settings only supported on macOS");
  EXPECT_EQ(answers["open_input_monitoring_settings"]["error"], "input monitoring settings only supported on macOS");
  // Checking for absence means something only here, after the answers have arrived; earlier, a
  // dialog might just not have opened yet.
  EXPECT_EQ(app_->output().find("CONSOLE LOG PERMISSION_DIALOG"), std::string::npos) << app_->output();
}

// One appearance in which all the dialogs are shown. `name` serves as the suffix of the test and
// of the picture files; `theme` and `language` go into the program's preferences.
struct Look {
  const char* name;
  const char* theme;
  const char* language;
};
// GoogleTest finds this by its name and argument type and prints the short name in messages,
// instead of the bytes of the struct's pointers.
void PrintTo(const Look& look, std::ostream* out) { *out << look.name; }

class DialogLookE2eTest : public DialogsE2eTest, public ::testing::WithParamInterface<Look> {};

// Each dialog, in each look, fits its text and stays inside the window. With
// VELTO_DIALOG_SCREENSHOTS set to a folder, a picture of each is written there.
TEST_P(DialogLookE2eTest, EveryDialogFitsItsTextsInsideTheWindow) {
  const Look look = GetParam();
  // Uses the fixture's display connection; being local to the test, it is gone before TearDown()
  // closes that connection.
  Compositor compositor(display_);
  ASSERT_TRUE(compositor.running());
  std::string script = kLookScript;
  // The 10 is the length of the placeholder word. JSON is also a valid JavaScript object literal,
  // so the dumped preferences can stand directly in the page's set_config call. This must happen
  // before start() writes the script to disk.
  script.replace(script.find("PREFERENCE"), 10,
                 nlohmann::json{{"theme", look.theme}, {"language", look.language}}.dump());
  start(script);
  const char* shots = std::getenv("VELTO_DIALOG_SCREENSHOTS");
  std::vector<std::string> seen;
  // Seven dialogs: four for settings and three for permissions. Page and test move in step: the
  // page reports one dialog and then waits for Escape, so report number `shown` belongs to the
  // dialog now open.
  for (std::size_t shown = 0; shown < 7; ++shown) {
    std::optional<nlohmann::json> shot;
    const bool reported = eventually(
        [&] {
          app_->wait_for_text("CONSOLE LOG SHOT", 100ms);
          auto all = reports(app_->output(), "CONSOLE LOG SHOT ");
          if (all.size() > shown) shot = all[shown];
          return shot.has_value();
        },
        30s);
    // Stops the test here, because a page stuck on one dialog will not report the ones after it.
    ASSERT_TRUE(reported) << app_->output();
    seen.push_back((*shot)["name"]);
    EXPECT_EQ((*shot)["problems"], nlohmann::json::array()) << (*shot)["name"];
    EXPECT_EQ((*shot)["dark"], std::string(look.theme) == "dark");
    EXPECT_EQ((*shot)["lang"], look.language);
    // The window is looked up once, at the first report; its handle serves for all seven dialogs,
    // while its size is asked for again each time.
    if (shown == 0) {
      ASSERT_TRUE(find_origin());
    }
    // The window grows to hold the dialog: it is captured once it does.
    velto::testing::x_windows::Geometry g;
    EXPECT_TRUE(eventually(
        [&] {
          // The page rounded the dialog's right and bottom edges up, so a window at least that
          // large holds the dialog down to its last partial pixel.
          g = velto::testing::x_windows::geometry_of(display_, main_);
          return static_cast<int>(g.height) >= (*shot)["bottom"].get<int>() &&
                 static_cast<int>(g.width) >= (*shot)["right"].get<int>();
        },
        10s))
        << (*shot)["name"] << " in a window of " << g.width << "x" << g.height;
    std::cout << (*shot)["name"].get<std::string>() << ": dialog " << (*shot)["left"] << ".." << (*shot)["right"] << " x "
              << (*shot)["top"] << ".." << (*shot)["bottom"] << ", page " << (*shot)["viewport"] << ", window " << g.width
              << "x" << g.height << "\n";
    if (shots) {
      // The window is drawn after it grew: the picture is taken once the dialog's inside corners
      // show the dialog's surface rather than the desktop behind the window.
      cv::Mat picture;
      // Points 12 px in from the dialog's two lower corners. With left 20, right 380 and bottom
      // 500 they are (32, 488) and (368, 488). The picture starts at the window's corner, so page
      // coordinates serve as picture coordinates.
      const cv::Point inside[] = {{(*shot)["left"].get<int>() + 12, (*shot)["bottom"].get<int>() - 12},
                                  {(*shot)["right"].get<int>() - 12, (*shot)["bottom"].get<int>() - 12}};
      EXPECT_TRUE(eventually(
          [&] {
            picture = capture(g);
            // The picture's lowest left pixel stands for the desktop; this counts on the window
            // not painting its own bottom left corner.
            const cv::Vec3b desktop = picture.at<cv::Vec3b>(picture.rows - 1, 0);
            // The bounds are tested before the pixel is read, since the picture is only as large
            // as the window was when measured. Both points must differ from the desktop, so a
            // window drawn on one side only is not accepted.
            return std::ranges::all_of(inside, [&](const cv::Point& p) {
              return p.y < picture.rows && p.x < picture.cols && picture.at<cv::Vec3b>(p) != desktop;
            });
          },
          10s))
          << (*shot)["name"];
      // Gives names such as dialog-accuracy-dark.png, so the three looks do not overwrite each
      // other. The folder has to exist already, as imwrite does not create it.
      cv::imwrite((std::filesystem::path(shots) / ("dialog-" + seen.back() + "-" + look.name + ".png")).string(), picture);
    }
    // Closes the dialog and also releases the page script, which starts listening for this key in
    // the same turn in which it prints its report; a key sent after reading the report therefore
    // cannot come too early.
    press_key(XK_Escape);
  }
  EXPECT_TRUE(app_->wait_for_text("CONSOLE LOG SHOTS_DONE", 30s)) << app_->output();
  // Compares the order as well as the names: it has to match the list of steps in the page script,
  // so adding a dialog there means changing this list and the count of seven.
  EXPECT_EQ(seen, (std::vector<std::string>{"auto-click", "accuracy", "recording-list", "replay-settings",
                                            "permission-screen-recording", "permission-accessibility",
                                            "permission-input-monitoring"}));
}

// Runs the whole sequence once for each look, with the program started anew each time. The last
// argument turns the look's name into the test's suffix, so names must be unique and hold only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(LightDarkChinese, DialogLookE2eTest,
                         ::testing::Values(Look{"light", "light", "en-US"}, Look{"dark", "dark", "en-US"},
                                           Look{"zh", "light", "zh-CN"}),
                         [](const ::testing::TestParamInfo<Look>& info) { return std::string(info.param.name); });

}  // namespace
