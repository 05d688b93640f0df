// The strip of the real program, driven only by real pointer and keyboard input (XTest) on the
// rendered page: Auto Click started with the main button clicks a helper window, and is stopped by
// the F8 hotkey and by the button. What the page shows is read back through a test script that
// writes the main button's state and place to the console whenever they change.
#include <gtest/gtest.h>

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

#include "e2e/velto_process.h"
#include "e2e/x_windows.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "support/x_test_window.h"

namespace {

using namespace std::chrono_literals;
using velto::testing::eventually;
using velto::testing::TempDir;
using velto::testing::VeltoProcess;
using velto::testing::XTestWindow;
using velto::testing::x_windows::window_named;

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

// Every state the page reported, oldest first.
std::vector<nlohmann::json> states(const std::string& output) {
  std::vector<nlohmann::json> found;
  const std::string prefix = "CONSOLE LOG E2E ";
  for (std::size_t start = 0; (start = output.find(prefix, start)) != std::string::npos;) {
    std::size_t end = output.find('\n', start);
    if (end == std::string::npos) break;
    auto value = nlohmann::json::parse(output.substr(start + prefix.size(), end - start - prefix.size()), nullptr, false);
    if (!value.is_discarded()) found.push_back(value);
    start = end;
  }
  return found;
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

  helper.drain(std::chrono::milliseconds(100));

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
