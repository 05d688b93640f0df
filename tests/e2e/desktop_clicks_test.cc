// The program's mouse hook beside other programs' clicks. With the default hotkeys it holds no
// button grab, so fast clicks on another window arrive as often with the program running as
// without it, on a busy machine too; a bound mouse hotkey grabs only its own press; capture mode
// swallows physical presses and lets go of them when it ends. Physical presses come from the X
// server's own mouse ("Xvfb mouse", three buttons), which the program cannot tell from a hand-held
// one; XTest presses are synthesised input, which the hook never acts on.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XTest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/velto_process.h"
#include "e2e/x_windows.h"
#include "platform/windows.h"
#include "support/busy_machine.h"
#include "support/eventually.h"
#include "support/front_window.h"
#include "support/temp_dir.h"
#include "support/x_test_window.h"

namespace {

using namespace std::chrono_literals;
using velto::testing::eventually;
using velto::testing::TempDir;
using velto::testing::VeltoProcess;
using velto::testing::XTestWindow;
namespace fs = std::filesystem;

// The page: reports the capture inputs it hears, and runs one step whenever the pointer rests on a
// step's point (the test's way of saying "now").
constexpr const char* kScript = R"JS(
  const ipc = window.__VELTO_IPC__;
  const log = (o) => console.log('E2E ' + JSON.stringify(o));
  const call = (name, args) => ipc.invoke(name, args).then((v) => ({ value: v }), (e) => ({ error: e }));
  // A page that finishes loading switches capture mode off: the steps wait for both of ours.
  const loaded = () => log({ loaded: ipc.label });
  if (document.readyState === 'complete') loaded(); else window.addEventListener('load', loaded);
  if (ipc.label === 'new') {
    ipc.listen('hotkey-capture-input', (e) => log({ capture: e.payload ? e.payload.hotkey : e }));
    const steps = {
      '5,5': () => call('set_hotkey_capture_mode', { enabled: true }),
      '6,5': () => call('set_hotkey_capture_mode', { enabled: false }),
      '7,5': () => call('set_config', { preference: { hotkeys: { toggleWindow: 'MOUSE_MIDDLE' } } }),
    };
    (async () => {
      log({ ready: true });
      let last = '';
      for (;;) {
        const p = await ipc.invoke('get_cursor_position');
        const at = p.x + ',' + p.y;
        if (at !== last && steps[at]) log({ step: at, answer: await steps[at]() });
        last = at;
        await new Promise((r) => setTimeout(r, 20));
      }
    })();
  }
)JS";

// Whether another client may take `button` pressed with `modifiers` on the root window now: the X
// server refuses it (BadAccess) while the program holds a grab of the same press.
bool others_may_grab(Display* display, unsigned button, unsigned modifiers) {
  static std::atomic<int> refused{0};
  refused = 0;
  auto previous = XSetErrorHandler([](Display*, XErrorEvent* e) {
    if (e->error_code == BadAccess) refused = 1;
    return 0;
  });
  XGrabButton(display, button, modifiers, DefaultRootWindow(display), False, ButtonPressMask, GrabModeAsync,
              GrabModeAsync, None, None);
  XSync(display, False);
  XUngrabButton(display, button, modifiers, DefaultRootWindow(display));
  XSync(display, False);
  XSetErrorHandler(previous);
  return refused == 0;
}

// Whether the pointer is free now: no client holds an active grab of it (a press frozen by a
// synchronous grab is one) and no button is down.
bool pointer_free(Display* display) {
  const int grabbed = XGrabPointer(display, DefaultRootWindow(display), False, ButtonPressMask, GrabModeAsync,
                                   GrabModeAsync, None, None, CurrentTime);
  if (grabbed == GrabSuccess) XUngrabPointer(display, CurrentTime);
  Window root, child;
  int rx, ry, wx, wy;
  unsigned mask = 0;
  XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rx, &ry, &wx, &wy, &mask);
  XSync(display, False);
  return grabbed == GrabSuccess && (mask & (Button1Mask | Button2Mask | Button3Mask)) == 0;
}

class DesktopClicksE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
    velto::testing::XTestWindowOptions options;
    options.name = options.title = "velto-desktop-clicks";
    options.x = 700;
    options.y = 400;
    options.width = 400;
    options.height = 300;
    helper_ = std::make_unique<XTestWindow>(options);
    ASSERT_TRUE(helper_->ready());
    ASSERT_TRUE(velto::testing::bring_to_front(*velto::platform::default_windows(), helper_->window()));
    point_at_helper();
    helper_->drain();
  }
  void TearDown() override {
    helper_.reset();
    if (display_) XCloseDisplay(display_);
  }

  std::unique_ptr<VeltoProcess> start(const std::string& toggle_window = "F2") {
    const fs::path home = dir_ / ("home" + std::to_string(++programs_));
    nlohmann::json config = nlohmann::json::parse(std::ifstream(VELTO_DEFAULT_CONFIG));
    config["preference"]["hotkeys"]["toggleWindow"] = toggle_window;
    fs::create_directories(home / "config" / "com.velto.app");
    std::ofstream(home / "config" / "com.velto.app" / "config.json") << config.dump();
    const auto script = dir_ / ("e2e" + std::to_string(programs_) + ".js");
    std::ofstream(script) << kScript;
    auto app = std::make_unique<VeltoProcess>(
        home, std::vector<std::string>{},
        std::vector<std::string>{"VELTO_PAGE_CONSOLE=1", "VELTO_E2E_PAGE_SCRIPT=" + script.string()});
    EXPECT_TRUE(app->wait_for_text("CONSOLE LOG E2E {\"ready\"", 30s)) << app->output();
    EXPECT_TRUE(app->wait_for_text("CONSOLE LOG E2E {\"loaded\":\"new\"}", 30s)) << app->output();
    EXPECT_TRUE(app->wait_for_text("CONSOLE LOG E2E {\"loaded\":\"fx_overlay\"}", 30s)) << app->output();
    return app;
  }

  void point_at(int x, int y) {
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XSync(display_, False);
  }
  void point_at_helper() { point_at(900, 550); }

  // Runs the page's step at (x, 5) and waits for its answer.
  void step(VeltoProcess& app, int x) {
    point_at(x, 5);
    const std::string done = "CONSOLE LOG E2E {\"step\":\"" + std::to_string(x) + ",5\",\"answer\":{\"value\"";
    ASSERT_TRUE(app.wait_for_text(done, 30s)) << app.output();
    point_at_helper();
  }

  // 250 XTest left clicks at the pace of a fast hand, then the presses the helper got. A press lost
  // to a frozen pointer never comes, so the count waits for the last release only a while.
  static constexpr int kClicks = 250;
  int burst() {
    helper_->drain();
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < kClicks; ++i) {
      XTestFakeButtonEvent(display_, 1, True, CurrentTime);
      XTestFakeButtonEvent(display_, 1, False, CurrentTime);
      XFlush(display_);
      // The pace is the stimulus under test, not a wait for anything.
      next += 6ms;
      std::this_thread::sleep_until(next);
    }
    XSync(display_, False);
    int presses = 0, releases = 0;
    auto count = [&](const nlohmann::json& e) {
      if (e["event"] == "button_press" && e["button"] == 1) ++presses;
      if (e["event"] == "button_release" && e["button"] == 1) ++releases;
    };
    for (const auto& e : helper_->read_until(
             [&](const nlohmann::json& e) {
               count(e);
               return releases == kClicks;
             },
             3s)) {
      (void)e;
    }
    for (const auto& e : helper_->drain()) count(e);
    return presses;
  }

  // A click of the X server's own mouse: input the program takes as the user's.
  void physical_click(int button) {
    int count = 0;
    XDeviceInfo* devices = XListInputDevices(display_, &count);
    XID id = 0;
    for (int i = 0; i < count; ++i) {
      if (std::strcmp(devices[i].name, "Xvfb mouse") == 0) id = devices[i].id;
    }
    if (devices) XFreeDeviceList(devices);
    ASSERT_NE(id, 0u) << "the X server has no mouse of its own";
    XDevice* mouse = XOpenDevice(display_, id);
    ASSERT_NE(mouse, nullptr);
    XTestFakeDeviceButtonEvent(display_, mouse, static_cast<unsigned>(button), True, nullptr, 0, CurrentTime);
    XTestFakeDeviceButtonEvent(display_, mouse, static_cast<unsigned>(button), False, nullptr, 0, CurrentTime);
    XSync(display_, False);
    XCloseDevice(display_, mouse);
  }

  // The buttons whose presses reached the helper since the last call: a wheel notch, which nothing
  // here grabs, comes after everything before it.
  std::vector<int> presses_reaching_helper() {
    XTestFakeButtonEvent(display_, 4, True, CurrentTime);
    XTestFakeButtonEvent(display_, 4, False, CurrentTime);
    XSync(display_, False);
    std::vector<int> buttons;
    for (const auto& e : helper_->read_until(
             [](const nlohmann::json& e) { return e["event"] == "button_press" && e["button"] == 4; })) {
      if (e["event"] == "button_press" && e["button"] != 4) buttons.push_back(e["button"]);
    }
    return buttons;
  }

  Display* display_ = nullptr;
  std::unique_ptr<XTestWindow> helper_;
  TempDir dir_;
  int programs_ = 0;
};

TEST_F(DesktopClicksE2eTest, FastClicksOnAnotherWindowArriveAsOftenWithTheProgramRunningAsWithout) {
  const int idle_without = burst();
  auto app = start();
  EXPECT_TRUE(others_may_grab(display_, AnyButton, AnyModifier)) << "the default hotkeys grab no button";
  const int idle_with = burst();
  int busy_with = 0, busy_without = 0;
  {
    velto::testing::BusyMachine busy;
    busy_with = burst();
    app.reset();
    busy_without = burst();
  }
  std::printf("250 clicks arrived: idle %d without the program, %d with it; busy %d without, %d with\n", idle_without,
              idle_with, busy_without, busy_with);
  // Nothing of the program's stands between the clicks and the window, so it loses none of them.
  // The window manager's own click-to-focus grab freezes each click on a window it manages for a
  // moment, and a loaded machine can make it lose some in either phase: as many as it lost without
  // the program are allowed for that.
  EXPECT_GE(idle_with, idle_without - (kClicks - idle_without));
  EXPECT_GE(busy_with, busy_without - (kClicks - busy_without));
}

TEST_F(DesktopClicksE2eTest, AMouseHotkeyGrabsOnlyItsPressAndCaptureModeSwallowsPhysicalPresses) {
  auto app = start("MOUSE_X1");
  ASSERT_FALSE(others_may_grab(display_, 8, 0)) << "MOUSE_X1 is live";
  EXPECT_TRUE(others_may_grab(display_, Button1, AnyModifier)) << "the left button is not grabbed";
  EXPECT_TRUE(others_may_grab(display_, Button3, AnyModifier));
  // On the bare desktop, where the window manager holds no click-to-focus grab of its own (it
  // freezes clicks on the windows it manages itself, for a moment).
  point_at(100, 1000);
  for (int i = 0; i < 20; ++i) {
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XSync(display_, False);
    ASSERT_TRUE(pointer_free(display_)) << "no grab holds the pointer after left click " << i;
  }
  point_at_helper();
  for (int i = 0; i < 20; ++i) {
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
  }
  EXPECT_EQ(presses_reaching_helper(), std::vector<int>(20, 1));
  physical_click(3);
  EXPECT_EQ(presses_reaching_helper(), std::vector<int>{3}) << "a hand's right click passes";

  step(*app, 5);  // capture mode on
  EXPECT_FALSE(others_may_grab(display_, Button1, 0)) << "capture mode takes every button";
  physical_click(3);
  physical_click(1);
  EXPECT_EQ(presses_reaching_helper(), std::vector<int>{}) << "capture mode swallows the hand's presses";
  EXPECT_TRUE(app->wait_for_text("CONSOLE LOG E2E {\"capture\":\"MOUSE_RIGHT\"}", 30s)) << app->output();

  step(*app, 6);  // capture mode off
  EXPECT_TRUE(others_may_grab(display_, Button1, AnyModifier)) << "and lets go of them when it ends";
  physical_click(3);
  EXPECT_EQ(presses_reaching_helper(), std::vector<int>{3});

  // Re-bound through set_config: the middle button acts and is swallowed, X1 is let go.
  Window main = 0;
  ASSERT_TRUE(eventually([&] {
    auto found = velto::testing::x_windows::window_named(display_, app->pid(), "Velto New");
    if (found) main = *found;
    return found && velto::testing::x_windows::geometry_of(display_, main).viewable;
  }, 30s));
  step(*app, 7);
  EXPECT_TRUE(others_may_grab(display_, 8, 0));
  EXPECT_FALSE(others_may_grab(display_, Button2, 0));
  physical_click(2);
  EXPECT_TRUE(eventually([&] { return !velto::testing::x_windows::geometry_of(display_, main).viewable; }, 30s))
      << "the middle button shows or hides the main window";
  EXPECT_EQ(presses_reaching_helper(), std::vector<int>{});
}

}  // namespace
