// The hotkey editor, the hotkey warning and the settings dialog of the real program, driven only by
// real pointer and keyboard input (XTest) on the rendered page. A test script writes the place, text
// and classes of the elements the tests look at to the console whenever the page changes; the tests
// click and type where the page says its elements are and check what the program then does.
#include <gtest/gtest.h>

// OpenCV first: the X headers define names (None, Status) that its headers use.
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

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
using nlohmann::json;
using velto::testing::Compositor;
using velto::testing::eventually;
using velto::testing::TempDir;
using velto::testing::VeltoProcess;
using velto::testing::XTestWindow;
using velto::testing::x_windows::window_named;

// Reports {dark, lang, pointer, clicked, el: {name: {x, y, w, h, text, cls}}, seq, barrier} for the
// elements on the page; `barrier` is the newest `seq` by which the back end has handled every
// command that the page sent.
constexpr const char* kUiScript = R"JS(
  const ipc = window.__VELTO_IPC__;
  if (ipc.label === 'new') {
    // Dialogs drop in and buttons fade: the tests read where things are and click there, so every
    // element is drawn at once where it ends.
    const still = document.createElement('style');
    still.textContent = '*, *::before, *::after { animation: none !important; transition: none !important; }';
    document.head.appendChild(still);
    const watched = {
      main: '.new-primary-btn',
      trigger: '.new-status-hotkey-trigger',
      settingsButton: '.new-icon-btn--settings',
      editor: '.new-topbar-hotkey-modal',
      editorTitle: '.new-topbar-hotkey-modal .new-modal-title',
      preview: '.new-topbar-hotkey-preview',
      previewMouse: '.new-topbar-hotkey-preview .new-hotkey-inline-mouse',
      editorHint: '.new-topbar-hotkey-hint',
      warning: '.new-topbar-hotkey-warning-modal:not(.new-topbar-fn-hint-modal)',
      warningTitle: '.new-topbar-hotkey-warning-title',
      change: '.new-topbar-hotkey-warning-primary',
      dismiss: '.new-topbar-hotkey-warning-secondary',
      fnHint: '.new-topbar-fn-hint-modal',
      fnHintTitle: '.new-topbar-fn-hint-modal .new-topbar-hotkey-warning-title',
      settings: '.new-settings-modal',
      activeTab: '.new-settings-tab.active',
      hotkeysTab: '[data-tab="hotkeys"]',
      aboutTab: '[data-tab="about"]',
      generalFirst: '.new-general-panel > :nth-child(1)',
      generalSecond: '.new-general-panel > :nth-child(2)',
      aboutFirst: '.new-about-panel > :nth-child(1)',
      aboutSecond: '.new-about-panel > :nth-child(2)',
      close: '.new-settings-modal .new-modal-close',
      light: '[data-value="light"]',
      dark: '[data-value="dark"]',
      english: '[data-value="en-US"]',
      chinese: '[data-value="zh-CN"]',
      startStopCard: '.new-hotkey-shortcut-card[data-field="startStop"]',
      toggleCard: '.new-hotkey-shortcut-card[data-field="toggleWindow"]',
      toggleHint: '.new-hotkey-shortcut-card[data-field="toggleWindow"] .new-hotkey-shortcut-hint',
      toast: '.n-message',
    };
    let last = '';
    let seq = 0;
    let barrier = 0;
    let pointer = null;
    let clicked = { n: 0, names: [] };
    const report = () => {
      const root = document.getElementById('new-root');
      if (!root) return;
      const el = {};
      for (const [name, selector] of Object.entries(watched)) {
        const e = document.querySelector(selector);
        if (!e) continue;
        const r = e.getBoundingClientRect();
        el[name] = { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2), w: Math.round(r.width),
                     h: Math.round(r.height), text: e.textContent.trim(), cls: String(e.className) };
      }
      // The strip has settled once the window is as wide as the bar the page measured for it.
      const settled = parseInt(getComputedStyle(root).getPropertyValue('--new-bar-width'), 10) === innerWidth;
      const state = JSON.stringify({ dark: root.classList.contains('theme-dark'), lang: document.documentElement.lang, focused: document.hasFocus(), pointer, clicked, el, settled });
      if (state === last) return;
      last = state;
      const mine = ++seq;
      emit();
      // The back end handles a page's commands in the order they are sent: once this one is
      // answered, every command the page sent before this state has taken effect.
      ipc.invoke('get_platform').then(() => {
        barrier = Math.max(barrier, mine);
        emit();
      });
    };
    const emit = () => console.log('UI ' + last.slice(0, -1) + ',"seq":' + seq + ',"barrier":' + barrier + '}');
    new MutationObserver(report).observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
    window.addEventListener('resize', report);
    window.addEventListener('blur', report);
    window.addEventListener('focus', report);
    // Where the page last saw the pointer: moves sent in a burst reach it as one.
    document.addEventListener('mousemove', (e) => { pointer = [e.clientX, e.clientY]; report(); }, true);
    // Which watched element each click reached (the window may have moved under the pointer).
    document.addEventListener('click', (e) => {
      const hits = Object.entries(watched).filter(([, selector]) => e.target.closest && e.target.closest(selector));
      clicked = { n: clicked.n + 1, names: hits.map(([name]) => name) };
      report();
    }, true);
  }
)JS";

std::vector<json> ui_states(const std::string& output) { return velto::testing::page_reports(output, "UI"); }

bool shown(const json& ui, const std::string& name) { return ui["el"].contains(name); }
std::string text_of(const json& ui, const std::string& name) {
  return shown(ui, name) ? ui["el"][name]["text"].get<std::string>() : std::string();
}
// Text without blanks: the key caps of a hotkey carry their own spacing.
std::string squeezed(std::string text) {
  std::erase(text, ' ');
  return text;
}
bool has_class(const json& ui, const std::string& name, const std::string& cls) {
  return shown(ui, name) && (" " + ui["el"][name]["cls"].get<std::string>() + " ").find(" " + cls + " ") != std::string::npos;
}

// Whether the element's box, as the page last drew it, holds a point of the page.
bool covers(const json& ui, const std::string& name, const std::vector<int>& point) {
  if (!shown(ui, name)) return false;
  const auto& el = ui["el"][name];
  return std::abs(point[0] - el["x"].get<int>()) * 2 < el["w"].get<int>() &&
         std::abs(point[1] - el["y"].get<int>()) * 2 < el["h"].get<int>();
}

json read_config(const std::filesystem::path& home) {
  return json::parse(std::ifstream(home / "config" / "com.velto.app" / "config.json"), nullptr, false);
}

class SettingsE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
    XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
    std::filesystem::create_directories(dir_ / "script");
    std::ofstream(dir_ / "script" / "ui.js") << kUiScript;
  }
  void TearDown() override {
    for (const auto& [keysym, modifiers] : grabs_) {
      XUngrabKey(display_, XKeysymToKeycode(display_, keysym), modifiers, DefaultRootWindow(display_));
    }
    if (display_) XCloseDisplay(display_);
  }

  std::unique_ptr<VeltoProcess> start(const std::string& home = "home") {
    home_ = dir_ / home;
    return std::make_unique<VeltoProcess>(
        home_, std::vector<std::string>{},
        std::vector<std::string>{"VELTO_PAGE_CONSOLE=1", "VELTO_E2E_PAGE_SCRIPT=" + (dir_ / "script" / "ui.js").string()});
  }
  // Starts with a stored configuration whose preference members are replaced by `preference`.
  // Auto Click clicks slowly, so that the pointer can leave the strip's button before its first click.
  std::unique_ptr<VeltoProcess> start_with(const json& preference) {
    json config = json::parse(std::ifstream(VELTO_DEFAULT_CONFIG));
    config["preference"].update(preference);
    config["behavior"]["intervalMs"] = 1500;
    config["behavior"]["strategy"]["params"]["intervalMs"] = 1500;
    std::filesystem::create_directories(dir_ / "home" / "config" / "com.velto.app");
    std::ofstream(dir_ / "home" / "config" / "com.velto.app" / "config.json") << config.dump();
    return start();
  }

  // The newest page state once it satisfies `match`.
  std::optional<json> wait_ui(VeltoProcess& app, const std::function<bool(const json&)>& match,
                              std::chrono::milliseconds timeout = 30s) {
    std::optional<json> found;
    eventually(
        [&] {
          app.wait_for_text("CONSOLE LOG UI", 100ms);
          auto all = ui_states(app.output());
          if (!all.empty() && match(all.back())) found = all.back();
          return found.has_value();
        },
        timeout);
    return found;
  }
  // Waits until the back end has handled every command the page sent up to its newest state (the
  // switch of the capture mode, for example, which the page shows before the back end has it).
  bool settled(VeltoProcess& app) {
    auto all = ui_states(app.output());
    const int newest = all.empty() ? 0 : all.back()["seq"].get<int>();
    return wait_ui(app, [&](const json& ui) { return ui["barrier"].get<int>() >= newest; }).has_value();
  }
  // Whether any state the page reported so far satisfies `match` (for what shows only for a while).
  bool ever_ui(VeltoProcess& app, const std::function<bool(const json&)>& match) {
    return eventually(
        [&] {
          app.wait_for_text("CONSOLE LOG UI", 100ms);
          for (const auto& ui : ui_states(app.output())) {
            if (match(ui)) return true;
          }
          return false;
        },
        30s);
  }

  // Whether the saved configuration holds `value` at `pointer`, once the back end has written it
  // (the page shows some changes before they are saved).
  bool config_holds(const std::string& pointer, const json& value) {
    return eventually([&] {
      json config = read_config(home_);
      json::json_pointer at(pointer);
      return !config.is_discarded() && config.contains(at) && config[at] == value;
    });
  }

  // The strip, idle and ready for input: settled, with every command its page sent so far handled
  // (the settings it was drawn from have come).
  std::optional<json> wait_idle(VeltoProcess& app, const std::string& start_label = "Start") {
    return wait_ui(app, [&](const json& ui) {
      return shown(ui, "trigger") && text_of(ui, "main") == start_label && ui.value("settled", false) &&
             ui["barrier"].get<int>() >= ui["seq"].get<int>();
    });
  }
  // Opens the editor from the strip's hotkey and starts its capture; the capturing state.
  std::optional<json> capture_in_editor(VeltoProcess& app, const json& strip) {
    click(app, strip, "trigger");
    auto editor = wait_ui(app, [](const json& ui) { return shown(ui, "preview"); });
    if (!editor) return std::nullopt;
    click(app, *editor, "preview");
    return wait_ui(app, [](const json& ui) { return has_class(ui, "preview", "is-capturing"); });
  }
  // Opens the settings with the strip's button; the state once its tabs show.
  std::optional<json> open_settings(VeltoProcess& app, const json& strip) {
    click(app, strip, "settingsButton");
    return wait_ui(app, [](const json& ui) { return shown(ui, "hotkeysTab") && shown(ui, "dark"); });
  }

  // The screen point of an element's centre: the main window's origin plus its place in the page,
  // once the window has grown to hold the element (the page resizes its window after it draws).
  std::pair<int, int> point_of(VeltoProcess& app, const json& ui, const std::string& name) {
    const auto& el = ui["el"][name];
    velto::testing::x_windows::Geometry g;
    eventually(
        [&] {
          auto main = window_named(display_, app.pid(), "Velto New");
          if (!main) return false;
          g = velto::testing::x_windows::geometry_of(display_, *main);
          return el["y"].get<int>() + el["h"].get<int>() / 2 <= static_cast<int>(g.height) &&
                 el["x"].get<int>() + el["w"].get<int>() / 2 <= static_cast<int>(g.width);
        },
        10s);
    return {g.x + el["x"].get<int>(), g.y + el["y"].get<int>()};
  }
  // Clicks an element and waits until the page has taken the click on it. The window moves when the
  // page resizes it, so a click that reached another spot is made again where the element is now.
  // On a loaded machine a click now and then never reaches the page; one that `repeats` harmlessly
  // (it opens or selects something) is then made again.
  void click(VeltoProcess& app, const json& ui, const std::string& name, bool repeats = true) {
    json now = ui;
    for (int attempt = 0; attempt < 5; ++attempt) {
      const int before = ui_states(app.output()).empty() ? 0 : ui_states(app.output()).back()["clicked"]["n"].get<int>();
      // Where the page last put it: the strip may have measured its width again since `ui`.
      if (!ui_states(app.output()).empty() && shown(ui_states(app.output()).back(), name)) now = ui_states(app.output()).back();
      auto [x, y] = point_of(app, now, name);
      XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
      XSync(display_, False);
      // The strip may measure its bar again after it first settled, and the controls move: a press
      // made on the old spot can land on the close button and minimise the strip. The press is
      // made once the page has seen the pointer where the element still is.
      const std::vector<int> aim{now["el"][name]["x"].get<int>(), now["el"][name]["y"].get<int>()};
      auto over = wait_ui(app, [&](const json& u) { return u["pointer"] == aim; }, 5s);
      if (!over || !covers(*over, name, aim)) {
        if (!ui_states(app.output()).empty() && shown(ui_states(app.output()).back(), name)) now = ui_states(app.output()).back();
        continue;
      }
      XTestFakeButtonEvent(display_, 1, True, CurrentTime);
      // A person holds the button for a moment: a press and release in one instant, on a page the
      // pointer has only just entered, can reach it before it has taken the pointer in, and make no click.
      XTestFakeButtonEvent(display_, 1, False, 40);
      XSync(display_, False);
      auto taken = wait_ui(app, [&](const json& u) { return u["clicked"]["n"].get<int>() > before; }, repeats ? 5s : 30s);
      if (!taken && repeats) continue;
      // The page saw no click at all: when the strip has since moved the element (it measured its
      // width again at start), the click went beside the page and did nothing; it is made again.
      if (!taken && !ui_states(app.output()).empty()) {
        const json newest = ui_states(app.output()).back();
        if (shown(newest, name) && point_of(app, newest, name) != std::pair{x, y}) {
          now = newest;
          continue;
        }
      }
      ASSERT_TRUE(taken) << "the page saw no click for " << name;
      const auto& names = (*taken)["clicked"]["names"];
      if (std::find(names.begin(), names.end(), name) != names.end()) return;
      ASSERT_TRUE(shown(*taken, name)) << name << " is gone after a click on " << names.dump();
      now = *taken;
    }
    FAIL() << "five clicks missed " << name;
  }
  // Rests the pointer near the bottom left corner inside an element, where nothing reacts to it.
  void rest_inside(VeltoProcess& app, const json& ui, const std::string& name) {
    auto [x, y] = point_of(app, ui, name);
    const auto& el = ui["el"][name];
    move_to(x - el["w"].get<int>() / 2 + 20, y + el["h"].get<int>() / 2 - 20);
  }
  void move_to(int x, int y) {
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XSync(display_, False);
  }
  void press(std::vector<KeySym> keys) {
    for (KeySym key : keys) XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, key), True, CurrentTime);
    for (auto key = keys.rbegin(); key != keys.rend(); ++key) {
      XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, *key), False, CurrentTime);
    }
    XSync(display_, False);
  }
  // Holds a key combination for this test's own client, as another program would.
  void hold_key(KeySym keysym, unsigned modifiers = 0) {
    XGrabKey(display_, XKeysymToKeycode(display_, keysym), modifiers, DefaultRootWindow(display_), True, GrabModeAsync,
             GrabModeAsync);
    XSync(display_, False);
    grabs_.emplace_back(keysym, modifiers);
  }

  // The main window as the screen shows it now.
  cv::Mat capture_window(VeltoProcess& app) {
    auto main = window_named(display_, app.pid(), "Velto New");
    if (!main) return {};
    auto g = velto::testing::x_windows::geometry_of(display_, *main);
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), g.x, g.y, g.width, g.height, AllPlanes, ZPixmap);
    if (!image) return {};
    cv::Mat bgra(static_cast<int>(g.height), static_cast<int>(g.width), CV_8UC4, image->data, image->bytes_per_line);
    cv::Mat bgr;
    cv::cvtColor(bgra, bgr, cv::COLOR_BGRA2BGR);
    XDestroyImage(image);
    return bgr;
  }
  // Waits until the element `shows` is painted (just inside its left edge the picture differs from
  // the see-through corner of the window) and the window's picture holds still (dialogs drop in, and
  // a transparent window is redrawn afresh once its page settles: that must end). With
  // VELTO_SCREENSHOT_DIR set, the picture is then saved as <dir>/<name>.png.
  void screenshot(VeltoProcess& app, const json& ui, const std::string& shows, const std::string& name) {
    point_of(app, ui, shows);
    json el = ui["el"][shows];
    cv::Point inside;
    cv::Mat last, now;
    int same = 0;  // captures in a row that showed the same picture
    ASSERT_TRUE(eventually(
        [&] {
          // Where the page put the element last: `ui` may be from before its dialog dropped in.
          if (auto all = ui_states(app.output()); !all.empty() && shown(all.back(), shows)) el = all.back()["el"][shows];
          inside = cv::Point(el["x"].get<int>() - el["w"].get<int>() / 2 + 4, el["y"].get<int>());
          now = capture_window(app);
          if (now.empty() || !cv::Rect(0, 0, now.cols, now.rows).contains(inside)) return false;
          const cv::Vec3b corner = now.at<cv::Vec3b>(now.rows - 1, 0), at = now.at<cv::Vec3b>(inside);
          const bool painted = cv::norm(cv::Vec3i(corner) - cv::Vec3i(at), cv::NORM_INF) > 24;
          const bool equal = !last.empty() && now.size() == last.size() && cv::norm(now, last, cv::NORM_INF) == 0;
          same = painted && equal ? same + 1 : 0;
          last = now;
          return same >= 20;
        },
        20s))
        << name << ": the element at " << inside << " painted and the picture still for " << same << " captures";
    const char* dir = std::getenv("VELTO_SCREENSHOT_DIR");
    if (!dir || !*dir) return;
    // Down to a little below the element: the window is taller than its dialogs while one is open.
    const int bottom = std::min(now.rows, el["y"].get<int>() + el["h"].get<int>() / 2 + 20);
    cv::imwrite((std::filesystem::path(dir) / (name + ".png")).string(), now(cv::Rect(0, 0, now.cols, bottom)));
  }

  ::Display* display_ = nullptr;
  TempDir dir_;
  std::filesystem::path home_;
  std::vector<std::pair<KeySym, unsigned>> grabs_;
};

// The Start/Stop hotkey is changed in the editor under the strip by pressing the new key; the back
// end's capture mode is on only while the editor captures (a global hotkey pressed then is shown
// instead of acting), and the new key then starts and stops Auto Click at a helper window.
TEST_F(SettingsE2eTest, TheEditorChangesTheStartStopHotkeyAndTheNewKeyStartsAutoClick) {
  XTestWindow helper({.name = "velto-settings-target", .x = 100, .y = 700, .width = 300, .height = 200});
  ASSERT_TRUE(helper.ready());
  auto app = start();
  auto idle = wait_idle(*app);
  ASSERT_TRUE(idle) << app->output();
  EXPECT_EQ(text_of(*idle, "trigger"), "F8");
  EXPECT_TRUE(app->wait_for_text("[hotkey][fn-mode] mode", 10s)) << app->output();

  auto capturing = capture_in_editor(*app, *idle);
  ASSERT_TRUE(capturing) << app->output();
  EXPECT_EQ(text_of(*capturing, "editorTitle"), "Start / Stop Hotkey");
  EXPECT_EQ(text_of(*capturing, "preview"), "Press a key or mouse button...");
  EXPECT_EQ(text_of(*capturing, "editorHint"), "Enter to confirm · Esc to cancel\nLeft mouse requires hold");

  // Capture mode at the back end: the Record hotkey does not record but is reported and shown, and
  // is refused as a hotkey that Record already uses.
  ASSERT_TRUE(settled(*app));
  press({XK_F9});
  ASSERT_TRUE(wait_ui(*app, [](const json& ui) { return text_of(ui, "preview") == "F9"; })) << app->output();
  press({XK_Return});
  auto refused = wait_ui(*app, [](const json& ui) {
    return text_of(ui, "editorHint") == "Hotkey conflict: shortcuts cannot be duplicated.";
  });
  ASSERT_TRUE(refused) << app->output();
  EXPECT_EQ(text_of(*refused, "main"), "Start");  // still Auto Click, not recording

  press({XK_F7});
  ASSERT_TRUE(wait_ui(*app, [](const json& ui) { return text_of(ui, "preview") == "F7"; })) << app->output();
  press({XK_Return});
  auto saved = wait_ui(*app, [](const json& ui) { return !shown(ui, "editor") && text_of(ui, "trigger") == "F7"; });
  ASSERT_TRUE(saved) << app->output();
  EXPECT_TRUE(ever_ui(*app, [](const json& ui) { return text_of(ui, "toast") == "Hotkey applied"; })) << app->output();
  EXPECT_TRUE(config_holds("/preference/hotkeys/startStop", "F7"));

  // Capture mode is off again: the new key starts Auto Click where the pointer rests, and stops it.
  ASSERT_TRUE(settled(*app));
  move_to(250, 800);
  press({XK_F7});
  ASSERT_TRUE(wait_ui(*app, [](const json& ui) { return text_of(ui, "main") == "Stop"; })) << app->output();
  ASSERT_TRUE(helper.wait_for([](const json& e) { return e["event"] == "button_press" && e["button"] == 1; }, 10s))
      << app->output();
  press({XK_F7});
  EXPECT_TRUE(wait_ui(*app, [](const json& ui) { return text_of(ui, "main") == "Start"; })) << app->output();
}

// On a French (AZERTY) layout the key that types "a" is the Q key of a US keyboard. Pressed in the
// editor it is the hotkey A, and the back end then grabs that same key: pressing it starts Auto
// Click. (Read from the physical key, the editor stored Q, and the back end grabbed the key that
// types "q".)
TEST_F(SettingsE2eTest, AHotkeySetOnAFrenchLayoutIsTheKeyThatTypesIt) {
  // Read before the change: this connection keeps the US map it loads here.
  const KeyCode us_q = XKeysymToKeycode(display_, XK_q);
  struct Layout {
    Layout() { ok = std::system("setxkbmap fr") == 0; }
    ~Layout() { (void)std::system("setxkbmap us"); }
    bool ok = false;
  } french;
  ASSERT_TRUE(french.ok) << "setxkbmap fr failed";
  // A fresh connection reads the new layout (this fixture's own keeps the map it read at start).
  ::Display* fr = XOpenDisplay(nullptr);
  ASSERT_NE(fr, nullptr);
  const KeyCode types_a = XKeysymToKeycode(fr, XK_a);
  XCloseDisplay(fr);
  ASSERT_EQ(types_a, us_q) << "on a French layout the Q key of a US keyboard types \"a\"";
  const auto tap = [this](KeyCode code) {
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    XSync(display_, False);
  };

  XTestWindow helper({.name = "velto-settings-target", .x = 100, .y = 700, .width = 300, .height = 200});
  ASSERT_TRUE(helper.ready());
  auto app = start();
  auto idle = wait_idle(*app);
  ASSERT_TRUE(idle) << app->output();
  auto capturing = capture_in_editor(*app, *idle);
  ASSERT_TRUE(capturing) << app->output();
  ASSERT_TRUE(settled(*app));
  tap(types_a);
  ASSERT_TRUE(wait_ui(*app, [](const json& ui) { return text_of(ui, "preview") == "A"; })) << app->output();
  press({XK_Return});
  ASSERT_TRUE(wait_ui(*app, [](const json& ui) { return !shown(ui, "editor") && text_of(ui, "trigger") == "A"; }))
      << app->output();
  EXPECT_TRUE(config_holds("/preference/hotkeys/startStop", "A"));

  ASSERT_TRUE(settled(*app));
  move_to(250, 800);
  tap(types_a);
  ASSERT_TRUE(wait_ui(*app, [](const json& ui) { return text_of(ui, "main") == "Stop"; })) << app->output();
  ASSERT_TRUE(helper.wait_for([](const json& e) { return e["event"] == "button_press" && e["button"] == 1; }, 10s))
      << app->output();
  tap(types_a);
  EXPECT_TRUE(wait_ui(*app, [](const json& ui) { return text_of(ui, "main") == "Start"; })) << app->output();
}

// Capture mode must not outlive the editor, whichever way it goes: here the pointer leaves the frame
// while the editor captures, and the Start/Stop hotkey acts again.
TEST_F(SettingsE2eTest, TheEditorLeftByThePointerWhileCapturingSwitchesCaptureModeOff) {
  XTestWindow helper({.name = "velto-settings-target", .x = 100, .y = 700, .width = 300, .height = 200});
  ASSERT_TRUE(helper.ready());
  auto app = start();
  auto idle = wait_idle(*app);
  ASSERT_TRUE(idle) << app->output();
  auto capturing = capture_in_editor(*app, *idle);
  ASSERT_TRUE(capturing) << app->output();

  // Across the frame, out of it onto the page's backdrop, then out of the window.
  auto [hx, hy] = point_of(*app, *capturing, "editorHint");
  move_to(hx, hy);
  const json inside = {(*capturing)["el"]["editorHint"]["x"], (*capturing)["el"]["editorHint"]["y"]};
  ASSERT_TRUE(wait_ui(*app, [&](const json& ui) { return ui["pointer"] == inside; })) << app->output();
  move_to(hx + 240, hy);
  ASSERT_TRUE(wait_ui(*app, [](const json& ui) { return !shown(ui, "editor"); })) << app->output();
  EXPECT_EQ(read_config(home_)["preference"]["hotkeys"]["startStop"], "F8");

  // Capture mode off: F8 acts again and starts Auto Click at the helper window.
  ASSERT_TRUE(settled(*app));
  move_to(250, 800);
  press({XK_F8});
  ASSERT_TRUE(wait_ui(*app, [](const json& ui) { return text_of(ui, "main") == "Stop"; })) << app->output();
  EXPECT_TRUE(helper.wait_for([](const json& e) { return e["event"] == "button_press" && e["button"] == 1; }, 10s))
      << app->output();
  press({XK_F8});
  EXPECT_TRUE(wait_ui(*app, [](const json& ui) { return text_of(ui, "main") == "Start"; })) << app->output();
}

// Theme and language chosen in the settings show at once, are saved, and are there again after a
// restart.
TEST_F(SettingsE2eTest, ThemeAndLanguageChosenInTheSettingsAreKeptAcrossARestart) {
  {
    auto app = start();
    auto idle = wait_idle(*app);
    ASSERT_TRUE(idle) << app->output();
    EXPECT_FALSE((*idle)["dark"].get<bool>());
    auto settings = open_settings(*app, *idle);
    ASSERT_TRUE(settings) << app->output();
    EXPECT_EQ(text_of(*settings, "activeTab"), "General");

    click(*app, *settings, "dark");
    auto dark = wait_ui(*app, [](const json& ui) { return ui["dark"] == true && has_class(ui, "dark", "active"); });
    ASSERT_TRUE(dark) << app->output();
    click(*app, *dark, "chinese");
    auto chinese = wait_ui(*app, [](const json& ui) { return ui["lang"] == "zh-CN" && text_of(ui, "activeTab") == "通用"; });
    ASSERT_TRUE(chinese) << app->output();
    click(*app, *chinese, "close");
    ASSERT_TRUE(wait_ui(*app, [](const json& ui) { return !shown(ui, "settings") && text_of(ui, "main") == "开始"; }))
        << app->output();
    EXPECT_TRUE(config_holds("/preference/theme", "dark"));
    EXPECT_TRUE(config_holds("/preference/language", "zh-CN"));
  }
  auto again = start();
  EXPECT_TRUE(wait_ui(*again, [](const json& ui) {
    return ui["dark"] == true && ui["lang"] == "zh-CN" && text_of(ui, "main") == "开始";
  })) << again->output();
}

// The space between two parts of a panel, one above the other, from their reported centres and heights.
int gap_between(const json& ui, const std::string& upper, const std::string& lower) {
  const auto& a = ui["el"][upper];
  const auto& b = ui["el"][lower];
  return (b["y"].get<int>() - b["h"].get<int>() / 2) - (a["y"].get<int>() + a["h"].get<int>() / 2);
}

// The settings' own panel rule spaces every panel's parts 24 px apart; the General and About
// panels space theirs as they draw them, 28 and 12 px.
TEST_F(SettingsE2eTest, TheGeneralAndAboutPanelsKeepTheirOwnSpacing) {
  auto app = start();
  auto idle = wait_idle(*app);
  ASSERT_TRUE(idle) << app->output();
  auto general = open_settings(*app, *idle);
  ASSERT_TRUE(general) << app->output();
  ASSERT_TRUE(shown(*general, "generalSecond")) << general->dump();
  EXPECT_NEAR(gap_between(*general, "generalFirst", "generalSecond"), 28, 2) << general->dump();
  click(*app, *general, "aboutTab");
  auto about = wait_ui(*app, [](const json& ui) { return shown(ui, "aboutSecond"); });
  ASSERT_TRUE(about) << app->output();
  EXPECT_NEAR(gap_between(*about, "aboutFirst", "aboutSecond"), 12, 2) << about->dump();
}

// A shortcut changed in the Hotkeys panel that another program holds is refused by the back end;
// the card that caused it shows the refusal and keeps capturing, and the next key is taken.
TEST_F(SettingsE2eTest, TheHotkeysPanelShowsAShortcutHeldByAnotherProgramAndTakesTheNextKey) {
  auto app = start();
  auto idle = wait_idle(*app);
  ASSERT_TRUE(idle) << app->output();
  auto settings = open_settings(*app, *idle);
  ASSERT_TRUE(settings) << app->output();
  click(*app, *settings, "hotkeysTab");
  auto panel = wait_ui(*app, [](const json& ui) { return shown(ui, "toggleCard"); });
  ASSERT_TRUE(panel) << app->output();
  EXPECT_NE(text_of(*panel, "toggleCard").find("F2"), std::string::npos);

  click(*app, *panel, "toggleCard");
  ASSERT_TRUE(wait_ui(*app, [](const json& ui) { return has_class(ui, "toggleCard", "is-capturing"); })) << app->output();
  press({XK_F6});
  ASSERT_TRUE(wait_ui(*app, [](const json& ui) { return text_of(ui, "toggleCard").ends_with("F6"); })) << app->output();
  // Another program takes F6 between the press and the confirmation.
  hold_key(XK_F6);
  press({XK_Return});
  auto refused = wait_ui(*app, [](const json& ui) {
    return text_of(ui, "toggleHint") == "A system-level shortcut is occupied, so changes could not be saved.";
  });
  ASSERT_TRUE(refused) << app->output();
  EXPECT_TRUE(has_class(*refused, "toggleCard", "is-capturing"));
  EXPECT_TRUE(has_class(*refused, "toggleHint", "is-error"));
  EXPECT_EQ(read_config(home_)["preference"]["hotkeys"]["toggleWindow"], "F2");

  press({XK_F5});
  press({XK_Return});
  auto taken = wait_ui(*app, [](const json& ui) {
    return !has_class(ui, "toggleCard", "is-capturing") && text_of(ui, "toggleCard").ends_with("F5");
  });
  ASSERT_TRUE(taken) << app->output();
  EXPECT_TRUE(config_holds("/preference/hotkeys/toggleWindow", "F5"));
}

// The Start/Stop hotkey held by another program at start: the warning names it, and "Change Hotkey"
// leads to the editor, where a free combination is taken. With VELTO_SCREENSHOT_DIR set, the
// warning, the editor and both settings panels are also saved as pictures, in each look.
class SettingsLookE2eTest : public SettingsE2eTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(SettingsLookE2eTest, AHeldStartStopHotkeyIsWarnedAboutAndChangedFromTheWarning) {
  const std::string look = GetParam();
  const bool zh = look == "zh";
  Compositor compositor(display_);
  ASSERT_TRUE(compositor.running());
  hold_key(XK_F8);
  auto app = start_with({{"theme", look == "dark" ? "dark" : "light"}, {"language", zh ? "zh-CN" : "en-US"}});
  auto warning = wait_ui(*app, [](const json& ui) { return shown(ui, "warning") && shown(ui, "change"); });
  ASSERT_TRUE(warning) << app->output();
  EXPECT_EQ(text_of(*warning, "warningTitle"), zh ? "F8 当前不可用" : "F8 is currently unavailable");
  screenshot(*app, *warning, "warning", "hotkey-warning-" + look);

  // "Change Hotkey" opens the editor for Start/Stop, where a free combination is taken.
  click(*app, *warning, "change");
  auto editor = wait_ui(*app, [](const json& ui) { return !shown(ui, "warning") && shown(ui, "preview"); });
  ASSERT_TRUE(editor) << app->output();
  click(*app, *editor, "preview");
  ASSERT_TRUE(wait_ui(*app, [](const json& ui) { return has_class(ui, "preview", "is-capturing"); })) << app->output();
  press({XK_Control_L, XK_F6});
  auto caught = wait_ui(*app, [](const json& ui) { return squeezed(text_of(ui, "preview")) == "Ctrl+F6"; });
  ASSERT_TRUE(caught) << app->output();
  screenshot(*app, *caught, "editor", "hotkey-editor-" + look);
  press({XK_Return});
  auto saved = wait_ui(*app, [](const json& ui) { return !shown(ui, "editor") && text_of(ui, "trigger") == "Ctrl + F6"; });
  ASSERT_TRUE(saved) << app->output();
  EXPECT_TRUE(config_holds("/preference/hotkeys/startStop", "CTRL+F6"));

  // Both panels of the settings; a card of the Hotkeys panel capturing. The toast of the change
  // goes first, and the pointer rests where it raises no tooltip.
  ASSERT_TRUE(ever_ui(*app, [](const json& ui) { return shown(ui, "toast"); })) << app->output();
  ASSERT_TRUE(wait_ui(*app, [](const json& ui) { return !shown(ui, "toast"); })) << app->output();
  auto general = open_settings(*app, *saved);
  ASSERT_TRUE(general) << app->output();
  rest_inside(*app, *general, "settings");
  screenshot(*app, *general, "settings", "settings-general-" + look);
  click(*app, *general, "hotkeysTab");
  auto panel = wait_ui(*app, [](const json& ui) { return shown(ui, "startStopCard"); });
  ASSERT_TRUE(panel) << app->output();
  EXPECT_TRUE(squeezed(text_of(*panel, "startStopCard")).ends_with("Ctrl+F6"));
  click(*app, *panel, "toggleCard");
  ASSERT_TRUE(wait_ui(*app, [](const json& ui) { return has_class(ui, "toggleCard", "is-capturing"); })) << app->output();
  press({XK_Control_L, XK_K});
  auto keyed = wait_ui(*app, [](const json& ui) { return squeezed(text_of(ui, "toggleCard")).ends_with("Ctrl+K"); });
  ASSERT_TRUE(keyed) << app->output();
  rest_inside(*app, *keyed, "settings");
  screenshot(*app, *keyed, "settings", "settings-hotkeys-" + look);
  // Escape ends the card's capture first, and then closes the settings.
  press({XK_Escape});
  ASSERT_TRUE(wait_ui(*app, [](const json& ui) { return shown(ui, "toggleCard") && !has_class(ui, "toggleCard", "is-capturing"); }))
      << app->output();
  press({XK_Escape});
  EXPECT_TRUE(wait_ui(*app, [](const json& ui) { return !shown(ui, "settings"); })) << app->output();
  EXPECT_EQ(read_config(home_)["preference"]["hotkeys"]["toggleWindow"], "F2");
}

// The first run started with the strip's button while the Start/Stop hotkey is a plain function key
// shows the hint about the Fn key, which goes by itself; after a restart no run shows it again.
TEST_P(SettingsLookE2eTest, TheFirstRunStartedByTheButtonShowsTheFnHintOnce) {
  const std::string look = GetParam();
  const bool zh = look == "zh";
  Compositor compositor(display_);
  ASSERT_TRUE(compositor.running());
  const json preference = {{"theme", look == "dark" ? "dark" : "light"}, {"language", zh ? "zh-CN" : "en-US"}};
  const std::string start_label = zh ? "开始" : "Start", stop_label = zh ? "停止" : "Stop";
  auto run_once = [&](VeltoProcess& app) -> std::optional<json> {
    // Settled: the Chinese strip is drawn in English first and narrows once its texts come, and a
    // click aimed from the wider layout would wait for a point the window no longer has.
    auto idle = wait_idle(app, start_label);
    if (!idle) return std::nullopt;
    click(app, *idle, "main", false);
    move_to(40, 1040);  // Auto Click clicks where the pointer rests: on the bare desktop
    return wait_ui(app, [&](const json& ui) { return text_of(ui, "main") == stop_label; });
  };
  auto stop = [&](VeltoProcess& app) {
    press({XK_F8});
    return wait_ui(app, [&](const json& ui) { return text_of(ui, "main") == start_label; }).has_value();
  };
  {
    auto app = start_with(preference);
    auto running = run_once(*app);
    ASSERT_TRUE(running) << app->output();
    ASSERT_TRUE(shown(*running, "fnHint")) << app->output();
    EXPECT_EQ(text_of(*running, "fnHintTitle"),
              zh ? "若按 F8 无法停止，可尝试 Fn + F8" : "If pressing F8 doesn't stop, try Fn + F8");
    screenshot(*app, *running, "fnHint", "hotkey-fn-hint-" + look);
    EXPECT_TRUE(wait_ui(*app, [](const json& ui) { return !shown(ui, "fnHint"); })) << app->output();
    ASSERT_TRUE(stop(*app)) << app->output();
  }
  auto again = start();
  auto running = run_once(*again);
  ASSERT_TRUE(running) << again->output();
  EXPECT_FALSE(shown(*running, "fnHint"));
  EXPECT_TRUE(stop(*again)) << again->output();
}

INSTANTIATE_TEST_SUITE_P(LightDarkAndChinese, SettingsLookE2eTest, ::testing::Values("light", "dark", "zh"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
