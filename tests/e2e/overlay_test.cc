// The overlay of the real program over a compositor: Auto Click clicks a helper window through it,
// the overlay window is then moved away from the screen's corner, and each later click must still
// show its ripple at the clicked point; once a run has stopped, no ripple stays on the screen. What
// the screen shows is read back from its pixels.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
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

// The main page sets a slow click rhythm, so that each ripple (200 ms) is gone before the next
// click, and starts Auto Click at the pointer; the overlay page says when it heard its window move.
constexpr const char* kOverlayScript = R"JS(
  const ipc = window.__VELTO_IPC__;
  const say = (what, o) => console.log(what + ' ' + JSON.stringify(o));
  if (ipc.label === 'new') {
    ipc.invoke('set_config', { behavior: { intervalMs: 500, strategy: { id: 'fixed_interval', params: { intervalMs: 500 } } } })
      .then(() => ipc.invoke('start_click_unlimited'))
      .then((reply) => say('STARTED', reply), (error) => say('STARTED', { error }));
  }
  if (ipc.label === 'fx_overlay') {
    ipc.listen('window://moved', (e) => say('MOVED', e.payload));
  }
)JS";

// The ripple's green (#18ff6d) over the helper's dark grey, at any opacity the ripple shows with.
bool ripple_green(unsigned long pixel) {
  const int r = static_cast<int>((pixel >> 16) & 0xff);
  const int g = static_cast<int>((pixel >> 8) & 0xff);
  const int b = static_cast<int>(pixel & 0xff);
  return g - r > 60 && g - b > 30;
}

// Whether the screen shows ripple green within 6 pixels of (x, y).
bool green_near(::Display* d, int x, int y) {
  constexpr int kReach = 6;
  XImage* image = XGetImage(d, DefaultRootWindow(d), x - kReach, y - kReach, 2 * kReach + 1, 2 * kReach + 1, AllPlanes,
                            ZPixmap);
  if (image == nullptr) return false;
  bool found = false;
  for (int row = 0; row < image->height && !found; ++row) {
    for (int column = 0; column < image->width && !found; ++column) found = ripple_green(XGetPixel(image, column, row));
  }
  XDestroyImage(image);
  return found;
}

// The program over a compositor, with a dark helper window under the pointer for Auto Click to
// click through the overlay.
class OverlayE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(d_, nullptr);
    compositor_ = std::make_unique<Compositor>(d_);
    ASSERT_TRUE(compositor_->running());
    ASSERT_TRUE(helper_.ready());
  }

  void move_pointer(int x, int y) {
    XTestFakeMotionEvent(d_, -1, x, y, CurrentTime);
    XSync(d_, False);
  }

  // The program, its pages running `script`.
  std::unique_ptr<VeltoProcess> start(const std::string& script) {
    std::filesystem::create_directories(dir_ / "script");
    std::ofstream(dir_ / "script" / "overlay.js") << script;
    return std::make_unique<VeltoProcess>(
        dir_ / "home", std::vector<std::string>{},
        std::vector<std::string>{"VELTO_PAGE_CONSOLE=1", "VELTO_E2E_PAGE_SCRIPT=" + (dir_ / "script" / "overlay.js").string()});
  }

  velto::testing::x_windows::Display_ display_;
  ::Display* d_ = display_.get();
  std::unique_ptr<Compositor> compositor_;
  XTestWindow helper_{{.name = "velto-ripple-target", .x = 500, .y = 550, .width = 400, .height = 250, .color = 0x202020}};
  TempDir dir_;
};

TEST_F(OverlayE2eTest, AfterTheOverlayWindowMovedARippleIsDrawnAtTheClickedPoint) {
  const int px = 700, py = 650;
  ASSERT_FALSE(green_near(d_, px, py)) << "the helper's own colour must not read as a ripple";
  move_pointer(px, py);
  const auto started = start(kOverlayScript);
  VeltoProcess& app = *started;
  ASSERT_TRUE(app.wait_for_text("CONSOLE LOG STARTED {\"status\":\"Running\"", 30s)) << app.output();
  ASSERT_TRUE(helper_.wait_for_event("button_press", 10s)) << app.output();

  // The run shows the overlay over the primary monitor; it is then moved, as onto another monitor.
  std::optional<Window> overlay;
  ASSERT_TRUE(eventually([&] {
    overlay = window_named(d_, app.pid(), "");
    return overlay && geometry_of(d_, *overlay).viewable;
  }, 20s)) << app.output();
  XMoveWindow(d_, *overlay, 400, 300);
  XSync(d_, False);
  ASSERT_TRUE(eventually([&] {
    auto g = geometry_of(d_, *overlay);
    return g.x == 400 && g.y == 300;
  }, 20s)) << "the window manager never moved the overlay";
  ASSERT_TRUE(app.wait_for_text("CONSOLE LOG MOVED {\"x\":400,\"y\":300}", 20s)) << app.output();

  // A ripple still on the screen from before the move is not this one: the clicked point first
  // shows no ripple between two clicks, then the ripple of a click made after the move.
  EXPECT_TRUE(eventually([&] { return !green_near(d_, px, py); }, 20s)) << "the clicked point never cleared";
  EXPECT_TRUE(eventually([&] { return green_near(d_, px, py); }, 20s))
      << "no ripple was drawn at the clicked point after the overlay moved\n" << app.output();
  EXPECT_TRUE(helper_.wait_for_event("button_press", 10s)) << "the clicks went on through the overlay";
}

// The main page starts Auto Click at the pointer on a quick rhythm, so that ripples overlap, and
// stops it at the first click at the point where the test then puts the pointer.
constexpr const char* kRunThenStopScript = R"JS(
  const ipc = window.__VELTO_IPC__;
  const say = (what, o) => console.log(what + ' ' + JSON.stringify(o));
  if (ipc.label === 'new') {
    let stopping = false;
    ipc.listen('click_fx', (event) => {
      if (stopping || event.payload.x !== STOP_X) return;
      stopping = true;
      ipc.invoke('stop_click').then((reply) => say('STOPPED', reply), (error) => say('STOPPED', { error }));
    });
    ipc.invoke('set_config', { behavior: { intervalMs: 80, strategy: { id: 'fixed_interval', params: { intervalMs: 80 } } } })
      .then(() => ipc.invoke('start_click_unlimited'))
      .then((reply) => say('STARTED', reply), (error) => say('STARTED', { error }));
  }
)JS";

// With a compositor the overlay stays mapped after a run, and WebKit repaints a transparent page
// without clearing what it drew before: the run's last ripples must still leave nothing behind.
TEST_F(OverlayE2eTest, TheRipplesOfAStoppedRunLeaveNothingOnTheScreen) {
  const int first_x = 600, stop_x = 800, y = 650;
  move_pointer(first_x, y);
  const auto started = start("const STOP_X = " + std::to_string(stop_x) + ";\n" + kRunThenStopScript);
  VeltoProcess& app = *started;
  // The helper reports every click and the program logs as it runs: both are read away all along,
  // so that neither blocks on a full pipe.
  const auto read_away = [&]() -> const std::string& {
    helper_.drain();
    return app.output();
  };
  const auto logged = [&](const std::string& text) { return read_away().find(text) != std::string::npos; };
  ASSERT_TRUE(eventually([&] { return logged("CONSOLE LOG STARTED {\"status\":\"Running\""); }, 30s)) << app.output();
  ASSERT_TRUE(eventually([&] {
    read_away();
    return green_near(d_, first_x, y);
  }, 20s))
      << "no ripple was drawn\n" << app.output();
  move_pointer(stop_x, y);
  ASSERT_TRUE(eventually([&] { return logged("CONSOLE LOG STOPPED {\"status\":\"Stopped\""); }, 30s)) << app.output();
  for (int x : {first_x, stop_x}) {
    EXPECT_TRUE(eventually([&] { return !green_near(d_, x, y); })) << "a ripple stayed at " << x << "," << y;
  }
}

}  // namespace
