// The start/stop hotkey after a long Find & Click run with tracking, as a user meets it: the real
// page shows Find & Click with a target, F8 starts the run through the page's own store, the run
// tracks a pattern for two minutes while its trace records stream to the page, and F8 stops it
// through the same road (hotkey, page, stop command). The page's work per record must not grow with
// the run, or the hotkey's event waits behind the records and the run clicks on.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "e2e/page_reports.h"
#include "e2e/velto_process.h"
#include "platform/windows.h"
#include "support/front_window.h"
#include "support/temp_dir.h"
#include "support/x_test_window.h"

// Last: Xlib's macros (None, Status, Bool) would replace names in the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "e2e/server_clock.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using velto::testing::TempDir;
using velto::testing::VeltoProcess;
using velto::testing::XTestWindow;
namespace fs = std::filesystem;

// The page: chooses Find & Click (read at the page's start, hence the one reload); says when its
// target is shown, when the run's records are stamped `runMs` after its first, when the hotkey's
// event comes, and the run's result.
constexpr const char* kScript = R"JS(
  const ipc = window.__VELTO_IPC__;
  const log = (o) => console.log('E2E ' + JSON.stringify(o));
  if (ipc.label === 'new' && !sessionStorage.getItem('skill set')) {
    sessionStorage.setItem('skill set', '1');
    localStorage.setItem('velto-new-skill', 'find-click');
    location.reload();
  } else if (ipc.label === 'new') {
    let first = null, records = 0, long = false, clicks = 0;
    ipc.listen('trace-event', (e) => {
      const r = e.payload;
      ++records;
      if (r.event === 'tool.result' && r.payload.tool === 'click' && r.payload.success) ++clicks;
      const at = Date.parse(r.ts);
      if (r.event === 'runtime.invoke') first = at;
      if (first !== null && !long && at - first >= window.E2E_PLAN.runMs) {
        long = true;
        log({ long: records, clicks });
      }
      if (r.event === 'runtime.result') log({ result: r.payload, records, clicks });
    });
    ipc.listen('hotkey-apply-and-toggle', () => log({ hotkey: records, clicks }));
    const armed = setInterval(() => {
      if (document.querySelectorAll('.new-target-thumb').length === 0) return;
      clearInterval(armed);
      log({ ready: true });
    }, 100);
  }
)JS";

std::optional<json> logged(VeltoProcess& app, const std::string& key) {
  for (auto& value : velto::testing::page_reports(app.output(), "E2E")) {
    if (value.is_object() && value.contains(key)) return value;
  }
  return std::nullopt;
}

TEST(TrackingHotkeyE2eTest, TheStartStopHotkeyEndsTwoMinutesOfTrackingWithNoClickAfterIt) {
  TempDir dir;
  // A noisy picture in a helper window and a template cut from it: every tick finds it.
  cv::Mat screen(300, 400, CV_8UC3);
  cv::randu(screen, cv::Scalar::all(0), cv::Scalar::all(255));
  cv::imwrite((dir / "screen.png").string(), screen);
  velto::testing::XTestWindowOptions options;
  options.x = 100;
  options.y = 500;
  options.png = (dir / "screen.png").string();
  XTestWindow target(options);
  ASSERT_TRUE(target.ready());

  const fs::path home = dir / "home";
  fs::create_directories(home / "data" / "com.velto.app" / "templates");
  cv::imwrite((home / "data" / "com.velto.app" / "templates" / "target.png").string(), screen(cv::Rect(200, 100, 64, 64)));
  json config = json::parse(std::ifstream(VELTO_DEFAULT_CONFIG));
  const json window = {{"hwnd", target.window()}, {"pid", target.pid()}, {"exe", "velto_x_test_window"},
                       {"cacheHwnd", target.window()}, {"cachePid", target.pid()}};
  auto& behavior = config["behavior"];
  behavior["runtimeTrackingEnabled"] = true;
  // Ticks as often as a user's run (80 ms), each with its records; a click a second at most, so
  // that the one tick under way when the key goes down is the only one that may still click.
  behavior["runtimeClickCooldownMs"] = 1000;
  behavior["templateSets"] = {{{"id", "default"}, {"windowTarget", window},
                               {"variants", {{{"templateRef", "templates/target.png"},
                                              {"targetSpec", {{"match", {{"threshold", 0.9}}}}}}}}}};
  behavior["modeState"]["dynamicTrack"] = {{"templateSetId", "default"}, {"activeTemplateRef", "templates/target.png"}};
  fs::create_directories(home / "config" / "com.velto.app");
  std::ofstream(home / "config" / "com.velto.app" / "config.json") << config.dump();
  std::ofstream(dir / "e2e.js") << "window.E2E_PLAN = " << json{{"runMs", 120000}}.dump() << ";\n" << kScript;
  VeltoProcess app(home, {}, {"VELTO_PAGE_CONSOLE=1", "VELTO_E2E_PAGE_SCRIPT=" + (dir / "e2e.js").string()});
  ASSERT_TRUE(app.wait_for_text("CONSOLE LOG E2E {\"ready\"", 60s)) << app.output();
  auto windows = velto::platform::default_windows();
  ASSERT_TRUE(velto::testing::bring_to_front(*windows, target.window()));

  ::Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  std::optional<velto::testing::ServerClock> clock(std::in_place, display);
  const KeyCode f8 = XKeysymToKeycode(display, XK_F8);
  const auto press_f8 = [&] {
    XTestFakeKeyEvent(display, f8, True, CurrentTime);
    XTestFakeKeyEvent(display, f8, False, CurrentTime);
    XSync(display, False);
  };
  press_f8();
  ASSERT_TRUE(target.wait_for_event("button_press", 30s)) << app.output();
  // Two minutes on the run's own clock; the window's reports are read meanwhile, so its pipe never
  // fills.
  std::size_t before = 1;
  while (!app.wait_for_text("CONSOLE LOG E2E {\"long\"", 2s)) {
    for (const auto& event : target.drain()) before += event["event"] == "button_press";
    ASSERT_FALSE(logged(app, "result")) << "the run ended by itself: " << app.output();
  }
  ASSERT_TRUE(XTestWindow::wait_for_window_manager());
  for (const auto& event : target.drain()) before += event["event"] == "button_press";

  const Time pressed = clock->now();
  press_f8();
  ASSERT_TRUE(app.wait_for_text("CONSOLE LOG E2E {\"result\"", 60s)) << app.output();
  const Time ended = clock->now();
  ASSERT_TRUE(XTestWindow::wait_for_window_manager());
  std::vector<json> after;
  for (auto& event : target.drain()) {
    if (event["event"] == "button_press") after.push_back(std::move(event));
  }
  clock.reset();  // its window goes with the connection it was made on
  XCloseDisplay(display);

  const auto result = logged(app, "result");
  ASSERT_TRUE(result);
  EXPECT_EQ((*result)["result"]["status"], "Aborted") << result->dump();
  EXPECT_EQ((*result)["result"]["stop_reason"], "user_stop") << result->dump();
  // Long enough to have filled the page's bounded record lists (2,000 each) over and over.
  EXPECT_GT((*result)["records"].get<int>(), 3 * 2000) << result->dump();
  EXPECT_GE(before, 10u) << "the run did not click as it tracked";
  // At most the click of the tick under way when the key went down; none after the run's result.
  int after_key = 0;
  for (const auto& p : after) {
    const Time t = p["time"].get<Time>();
    after_key += t >= pressed;
    EXPECT_LE(t, ended) << "a click after the run's result: " << p.dump();
  }
  EXPECT_LE(after_key, 1) << "clicks after F8 went down: " << json(after).dump();
}

}  // namespace
