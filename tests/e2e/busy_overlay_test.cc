// Thirty-second runs of the real program with the overlay drawing a ripple at every click, with and
// without a compositing manager, judged from what the screen shows: the program's own ripples must
// neither stay on the screen once played nor hide a Find & Click run's target from its captures.
// VELTO_TEST_BINARY runs another build of the program (to see these fail on an older one).
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/compositor.h"
#include "e2e/png_file.h"
#include "e2e/server_clock.h"
#include "e2e/velto_process.h"
#include "e2e/x_windows.h"
#include "screen/png_writer.h"
#include "support/eventually.h"
#include "support/front_window.h"
#include "support/temp_dir.h"
#include "support/x_test_window.h"

namespace {

using namespace std::chrono_literals;
using velto::testing::Compositor;
using velto::testing::TempDir;
using velto::testing::VeltoProcess;
using velto::testing::XTestWindow;
namespace fs = std::filesystem;

constexpr int kRunMs = 30000;

// The ripple's green (#18ff6d) over a dark grey, at any opacity the ripple shows with.
bool ripple_green(unsigned long pixel) {
  const int r = static_cast<int>((pixel >> 16) & 0xff);
  const int g = static_cast<int>((pixel >> 8) & 0xff);
  const int b = static_cast<int>(pixel & 0xff);
  return g - r > 60 && g - b > 30;
}

// The whole screen as the X server (or the compositor, which draws the root) shows it.
class Screenshot {
 public:
  explicit Screenshot(::Display* d)
      : image_(XGetImage(d, DefaultRootWindow(d), 0, 0, static_cast<unsigned>(DisplayWidth(d, 0)),
                         static_cast<unsigned>(DisplayHeight(d, 0)), AllPlanes, ZPixmap)) {}
  ~Screenshot() {
    if (image_) XDestroyImage(image_);
  }
  Screenshot(const Screenshot&) = delete;
  Screenshot& operator=(const Screenshot&) = delete;
  bool taken() const { return image_ != nullptr; }

  // Whether ripple green shows within `reach` pixels of (x, y).
  bool green_near(int x, int y, int reach = 12) const {
    for (int row = std::max(0, y - reach); row <= std::min(image_->height - 1, y + reach); ++row) {
      for (int column = std::max(0, x - reach); column <= std::min(image_->width - 1, x + reach); ++column) {
        if (ripple_green(XGetPixel(image_, column, row))) return true;
      }
    }
    return false;
  }

  void save(const fs::path& path) const {
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(image_->width) * image_->height * 4);
    for (int row = 0; row < image_->height; ++row) {
      for (int column = 0; column < image_->width; ++column) {
        const unsigned long p = XGetPixel(image_, column, row);
        auto* out = &rgba[(static_cast<std::size_t>(row) * image_->width + column) * 4];
        out[0] = static_cast<std::uint8_t>(p >> 16);
        out[1] = static_cast<std::uint8_t>(p >> 8);
        out[2] = static_cast<std::uint8_t>(p);
        out[3] = 255;
      }
    }
    auto png = velto::screen::encode_png(rgba, static_cast<std::uint32_t>(image_->width),
                                         static_cast<std::uint32_t>(image_->height));
    if (png) std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png->data()),
                                                         static_cast<std::streamsize>(png->size()));
  }

 private:
  XImage* image_;
};

// The page script: the main page runs the plan once the page is up, and logs what it hears.
constexpr const char* kScript = R"JS(
  const ipc = window.__VELTO_IPC__;
  const say = (what, o) => console.log(what + ' ' + JSON.stringify(o));
  if (ipc.label === 'new') {
    const answer = (name) => (reply) => say(name, reply ?? {}), failed = (name) => (error) => say(name, { error });
    if (window.PLAN === 'click') {
      ipc.invoke('set_config', { behavior: { intervalMs: 100, strategy: { id: 'fixed_interval', params: { intervalMs: 100 } } } })
        .then(() => ipc.invoke('start_click_unlimited'))
        .then(answer('STARTED'), failed('STARTED'));
    } else {
      // Once the test has brought the target to the front (the program's own start takes the
      // focus) and put the pointer at (1, 1).
      ipc.listen('trace-event', (e) => {
        const r = e.payload;
        if (r.event === 'runtime.result' || (r.event === 'tool.result' && !r.payload.success)) say('TRACE', r);
      });
      (async () => {
        say('READY', {});
        for (;;) {
          const p = await ipc.invoke('get_cursor_position');
          if (p.x === 1 && p.y === 1) break;
          await new Promise((r) => setTimeout(r, 50));
        }
        ipc.invoke('run_runtime_task', { taskInput: 'e2e' }).then(answer('STARTED'), failed('STARTED'));
      })();
    }
  }
)JS";

// A pattern of saturated blocks from a fixed sequence: the template cut from it matches once.
std::vector<std::uint8_t> pattern_pixels(int width, int height) {
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
  std::uint32_t seed = 777;
  const std::uint8_t palette[6][3] = {{230, 30, 30}, {30, 90, 230}, {40, 60, 130}, {240, 200, 20}, {200, 40, 210}, {250, 250, 250}};
  for (int by = 0; by < height; by += 8) {
    for (int bx = 0; bx < width; bx += 8) {
      seed = seed * 1103515245u + 12345u;
      const auto* colour = palette[(seed >> 16) % 6];
      for (int y = by; y < by + 8; ++y) {
        for (int x = bx; x < bx + 8; ++x) {
          auto* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
          for (int c = 0; c < 3; ++c) p[c] = colour[c];
          p[3] = 255;
        }
      }
    }
  }
  return rgba;
}

using velto::testing::write_png;

class BusyOverlayE2eTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ASSERT_NE(d_, nullptr);
    if (GetParam()) {
      compositor_ = std::make_unique<Compositor>(d_);
      ASSERT_TRUE(compositor_->running());
    }
  }

  bool composited() const { return GetParam(); }

  Time server_time() { return clock_->now(); }

  void move_pointer(int x, int y) {
    XTestFakeMotionEvent(d_, -1, x, y, CurrentTime);
    XSync(d_, False);
  }

  fs::path home() const { return dir_ / "home"; }

  void write_config(const nlohmann::json& behavior) {
    nlohmann::json config = nlohmann::json::parse(std::ifstream(VELTO_DEFAULT_CONFIG));
    for (auto& [key, value] : behavior.items()) config["behavior"][key] = value;
    fs::create_directories(home() / "config" / "com.velto.app");
    std::ofstream(home() / "config" / "com.velto.app" / "config.json") << config.dump();
  }

  std::unique_ptr<VeltoProcess> start(const std::string& plan) {
    fs::create_directories(dir_ / "script");
    std::ofstream(dir_ / "script" / "busy.js") << "window.PLAN = '" << plan << "';\n" << kScript;
    std::vector<std::string> env{"VELTO_PAGE_CONSOLE=1", "VELTO_E2E_PAGE_SCRIPT=" + (dir_ / "script" / "busy.js").string()};
    const char* other = std::getenv("VELTO_TEST_BINARY");
    if (other && *other) return std::make_unique<VeltoProcess>(std::string(other), home(), std::vector<std::string>{}, env);
    return std::make_unique<VeltoProcess>(home(), std::vector<std::string>{}, env);
  }

  // Where the screenshots of a failure go: VELTO_TEST_SHOTS, else nowhere.
  void keep_shot(const Screenshot& shot, const std::string& name) {
    const char* folder = std::getenv("VELTO_TEST_SHOTS");
    if (folder && *folder) shot.save(fs::path(folder) / (name + (composited() ? "-xcompmgr" : "-plain") + ".png"));
  }

  velto::testing::x_windows::Display_ display_;
  ::Display* d_ = display_.get();
  std::unique_ptr<Compositor> compositor_;
  std::unique_ptr<velto::testing::ServerClock> clock_ = std::make_unique<velto::testing::ServerClock>(d_);
  TempDir dir_;
};

// Auto Click every 100 ms at the pointer, which moves between four points of a dark window: a
// point the run left shows no ripple green from 250 ms after its last click until it is clicked
// again, in every screenshot of the 30 s.
TEST_P(BusyOverlayE2eTest, ARippleLeavesNothingAtItsPointFrom250MsAfterItsClick) {
  XTestWindow target{{.name = "velto-dark-target", .x = 300, .y = 450, .width = 900, .height = 300, .color = 0x202020}};
  ASSERT_TRUE(target.ready());
  const int y = 600;
  const std::vector<int> xs{450, 650, 850, 1050};
  move_pointer(xs[0], y);
  {
    Screenshot before(d_);
    for (int x : xs) ASSERT_FALSE(before.green_near(x, y)) << "the window's own colour must not read as a ripple";
  }
  write_config({});
  auto app = start("click");
  ASSERT_TRUE(app->wait_for_text("CONSOLE LOG STARTED {\"status\":\"Running\"", 60s)) << app->output();
  ASSERT_TRUE(target.wait_for_event("button_press", 20s)) << app->output();

  std::map<int, long long> last_click;  // x -> server time of its last press
  const Time start = server_time();
  std::size_t pointer = 0, judged = 0, clicks = 0;
  bool playing_kept = false;
  Time moved = start;
  while (server_time() - start < kRunMs) {
    const Time now = server_time();
    if (now - moved >= 700) {
      pointer = (pointer + 1) % xs.size();
      move_pointer(xs[pointer], y);
      moved = now;
    }
    Screenshot shot(d_);
    ASSERT_TRUE(shot.taken());
    // Every press the window got before the screenshot was taken, and maybe some after it.
    for (const auto& press : target.drain()) {
      if (press.value("event", "") != "button_press") continue;
      ++clicks;
      last_click[press["x_root"].get<int>()] = std::max(last_click[press["x_root"].get<int>()], press["time"].get<long long>());
    }
    (void)app->output();  // read away what the program logs, so that it never blocks on a full pipe
    // One picture of a ripple while it plays, to look at beside another build's.
    if (const auto last = last_click.find(xs[pointer]); !playing_kept && last != last_click.end() &&
                                                         static_cast<long long>(now) - last->second < 200 &&
                                                         shot.green_near(xs[pointer], y)) {
      keep_shot(shot, "ripple-playing");
      playing_kept = true;
    }
    for (int x : xs) {
      const auto last = last_click.find(x);
      if (last == last_click.end() || static_cast<long long>(now) - last->second < 250) continue;
      ++judged;
      if (shot.green_near(x, y)) {
        keep_shot(shot, "ripple-left-behind");
        FAIL() << "ripple green at " << x << "," << y << " " << now - last->second << " ms after its last click";
      }
    }
  }
  EXPECT_GT(clicks, 150u) << "Auto Click clicked the window at 100 ms";
  EXPECT_GT(judged, 100u) << "the screenshots judged left points";
}

// Find & Click with tracking on a pattern: the run clicks its centre at least once in every second
// of 30 s, whatever the overlay draws there.
TEST_P(BusyOverlayE2eTest, FindAndClickWithTrackingKeepsClickingItsPattern) {
  constexpr int kWidth = 240, kHeight = 160, kCutX = 100, kCutY = 50, kCut = 64;
  const auto pixels = pattern_pixels(kWidth, kHeight);
  write_png(dir_ / "pattern.png", pixels, kWidth, kHeight);
  std::vector<std::uint8_t> cut;
  for (int row = kCutY; row < kCutY + kCut; ++row) {
    const auto* line = &pixels[(static_cast<std::size_t>(row) * kWidth + kCutX) * 4];
    cut.insert(cut.end(), line, line + kCut * 4);
  }
  write_png(home() / "data" / "com.velto.app" / "templates" / "pattern.png", cut, kCut, kCut);
  velto::testing::XTestWindowOptions options;
  options.name = options.title = "velto-tracked-pattern";
  options.x = 400;
  options.y = 500;
  options.png = (dir_ / "pattern.png").string();
  XTestWindow target(options);
  ASSERT_TRUE(target.ready());
  const nlohmann::json window = {{"hwnd", target.window()}, {"pid", target.pid()}, {"exe", "velto_x_test_window"},
                                 {"cacheHwnd", target.window()}, {"cachePid", target.pid()}};
  write_config({{"runtimeTrackingEnabled", true},
                {"runtimeTrackingTickMs", 50},
                {"runtimeClickCooldownMs", 0},
                {"templateSets", {{{"id", "e2e-set"}, {"windowTarget", window},
                                   {"variants", {{{"templateRef", "templates/pattern.png"}, {"targetSpec", {{"match", {{"threshold", 0.9}}}}}}}}}}},
                {"modeState", {{"dynamicTrack", {{"templateSetId", "e2e-set"}, {"activeTemplateRef", "templates/pattern.png"}}}}}});
  auto app = start("find");
  ASSERT_TRUE(app->wait_for_text("CONSOLE LOG READY {}", 60s)) << app->output();
  auto windows = velto::platform::default_windows();
  ASSERT_TRUE(velto::testing::bring_to_front(*windows, target.window()));
  move_pointer(1, 1);
  ASSERT_TRUE(app->wait_for_text("CONSOLE LOG STARTED {}", 60s)) << app->output();
  auto first = target.wait_for_event("button_press", 30s);
  ASSERT_TRUE(first) << app->output();
  const long long begin = (*first)["time"].get<long long>();
  std::vector<long long> presses{begin};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRunMs + 30000);
  while (presses.back() - begin < kRunMs && std::chrono::steady_clock::now() < deadline) {
    if (auto press = target.wait_for_event("button_press", 500ms)) presses.push_back((*press)["time"].get<long long>());
    (void)app->output();
    // Two seconds without a click fail at once; the screen then shows why.
    if (static_cast<long long>(server_time()) - presses.back() > 2000) break;
  }
  Screenshot shot(d_);
  // The clicks in each second of the run, from its first click.
  std::vector<int> per_second(kRunMs / 1000, 0);
  long long longest = 0;
  for (std::size_t i = 0; i < presses.size(); ++i) {
    if (i > 0) longest = std::max(longest, presses[i] - presses[i - 1]);
    const auto second = static_cast<std::size_t>((presses[i] - begin) / 1000);
    if (second < per_second.size()) ++per_second[second];
  }
  const bool each_second = std::ranges::none_of(per_second, [](int n) { return n == 0; });
  if (!each_second) keep_shot(shot, "find-and-click-stopped");
  std::printf("%zu clicks in %.1f s, longest gap %lld ms, fewest in a second %d\n", presses.size(),
              (presses.back() - begin) / 1000.0, longest, *std::ranges::min_element(per_second));
  ASSERT_GE(presses.back() - begin, kRunMs) << "the clicks stopped after " << presses.size() << " clicks\n"
                                             << app->output().substr(0, 4000);
  EXPECT_TRUE(each_second) << "a second of the run without a click (longest gap " << longest << " ms)";
}

INSTANTIATE_TEST_SUITE_P(Desktops, BusyOverlayE2eTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "xcompmgr" : "plain"; });

}  // namespace
