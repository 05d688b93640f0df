// A start and its stop that the page sends back to back, without waiting for the start's answer,
// fifty times in a row, for Auto Click (start_click, start_click_unlimited), recording and replay:
// the stop, received after its start, ends that very run, and nothing clicks, records or replays
// after the stop has answered. Then one run that is let go on shows that the same run would have
// clicked (or recorded) had its stop been lost. The real program, its real page bridge, real X
// input into a helper window that reports each press.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/page_reports.h"
#include "e2e/velto_process.h"
#include "e2e/window_presses.h"
#include "platform/windows.h"
#include "support/front_window.h"
#include "support/keyboard_focus.h"
#include "support/temp_dir.h"
#include "support/x_test_window.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using velto::testing::TempDir;
using velto::testing::VeltoProcess;
using velto::testing::XTestWindow;
using velto::testing::presses;
namespace fs = std::filesystem;

// The page, once the pointer rests at the plan's point: `pairs` times the plan's start and its stop
// sent back to back, each pair once the one before has answered (and, for a replay, once the replay
// has given its result); everything of the kind the plan watches that it hears after a stop's
// answer is that pair's "late" list. A start refused because the run before is still winding down
// is sent again, with its stop, once that run has given its result.
// Then the proof: the start alone, and its stop once the run has done what it does (a click heard,
// or the test's key, for which the page waits on the pointer at (x, y + 1)).
constexpr const char* kScript = R"JS(
  const ipc = window.__VELTO_IPC__;
  const log = (o) => console.log('E2E ' + JSON.stringify(o));
  const call = (name, args) => ipc.invoke(name, args).then((v) => ({ value: v }), (e) => ({ error: e }));
  if (ipc.label === 'new') {
    const plan = window.E2E_PLAN;
    let late = null;
    let onHeard = () => {};
    let onResult = () => {};
    const heard = (what) => {
      if (late) late.push(what);
      onHeard(what);
    };
    ipc.listen('click_fx', () => heard('click_fx'));
    ipc.listen('trace-event', (e) => {
      const r = e.payload;
      if (r.event === 'recording.event') heard({ event: r.event, session: r.payload.session_id });
      if (r.event === 'recording.replay_step') heard({ event: r.event, step: r.payload.event_type, status: r.payload.status });
      if (r.event === 'recording.replay_result') onResult(r.payload);
    });
    const pointerAt = async (x, y) => {
      for (;;) {
        const p = await ipc.invoke('get_cursor_position');
        if (p.x === x && p.y === y) return;
        await new Promise((r) => setTimeout(r, 20));
      }
    };
    (async () => {
      log({ ready: true });
      await pointerAt(plan.x, plan.y);
      for (let pair = 0, resent = 0; pair < plan.pairs;) {
        const result = new Promise((resolve) => (onResult = resolve));
        late = null;
        const start = call(plan.start, plan.startArgs);
        const stop = call(plan.stop, plan.stopArgs);
        const [started, stopped] = [await start, await stop];
        late = [];
        if (plan.windingDown && started.error === plan.windingDown && resent < 100) {
          ++resent;
          await result;
          continue;
        }
        const ended = plan.waitsForResult && !started.error ? await result : null;
        // A round trip: what the program sent before its answer has reached the page by then.
        await call('get_status');
        log({ pair, started, stopped, ended, late });
        ++pair;
      }
      late = null;
      const proves = (what) => what === plan.proof || (what.event === plan.proof && (!plan.proofStep || what.step === plan.proofStep));
      const done = new Promise((resolve) => (onHeard = (what) => proves(what) && resolve()));
      const result = new Promise((resolve) => (onResult = resolve));
      const started = await call(plan.start, plan.startArgs);
      log({ proofStarted: started });
      if (plan.proof === 'recording.event') await pointerAt(plan.x, plan.y + 1);
      else await done;
      const stopped = await call(plan.stop, plan.stopArgs);
      const ended = plan.waitsForResult ? await result : null;
      log({ proof: { started, stopped, ended } });
    })();
  }
)JS";

class StartStopPairsE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
  }
  void TearDown() override {
    if (display_) XCloseDisplay(display_);
  }

  std::unique_ptr<VeltoProcess> start(const json& plan) {
    const fs::path home = dir_ / ("home" + std::to_string(++programs_));
    json config = json::parse(std::ifstream(VELTO_DEFAULT_CONFIG));
    // A second between clicks: a run that its stop reached at once never clicks.
    config["behavior"]["intervalMs"] = 1000;
    config["behavior"]["strategy"] = {{"id", "fixed_interval"}, {"params", {{"intervalMs", 1000}}}};
    fs::create_directories(home / "config" / "com.velto.app");
    std::ofstream(home / "config" / "com.velto.app" / "config.json") << config.dump();
    const auto script = dir_ / ("e2e" + std::to_string(programs_) + ".js");
    std::ofstream(script) << "window.E2E_PLAN = " << plan.dump() << ";\n" << kScript;
    auto app = std::make_unique<VeltoProcess>(
        home, std::vector<std::string>{},
        std::vector<std::string>{"VELTO_PAGE_CONSOLE=1", "VELTO_E2E_PAGE_SCRIPT=" + script.string()});
    EXPECT_TRUE(app->wait_for_text("CONSOLE LOG E2E {\"ready\"", 30s)) << app->output();
    return app;
  }

  std::unique_ptr<XTestWindow> target_window() {
    velto::testing::XTestWindowOptions options;
    options.name = options.title = "velto-pairs-target";
    options.x = 200;
    options.y = 500;
    auto window = std::make_unique<XTestWindow>(options);
    EXPECT_TRUE(window->ready());
    auto windows = velto::platform::default_windows();
    EXPECT_TRUE(velto::testing::bring_to_front(*windows, window->window()));
    return window;
  }

  void point_at(int x, int y) {
    XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, x, y);
    XSync(display_, False);
  }

  void press_key(KeySym key) {
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, key), True, CurrentTime);
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, key), False, CurrentTime);
    XSync(display_, False);
  }

  static constexpr int kX = 300, kY = 600;
  ::Display* display_ = nullptr;
  TempDir dir_;
  int programs_ = 0;
};

std::vector<json> page_logs(const std::string& output) { return velto::testing::page_reports(output, "E2E"); }

// What the recorder logged of the events it left out, from the program's log files under `home`.
std::string recorder_log(const fs::path& home) {
  std::string kept;
  for (const auto& entry : fs::recursive_directory_iterator(home)) {
    if (!entry.is_regular_file() || entry.path().string().find("log") == std::string::npos) continue;
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) {
      if (line.find("recording_event") != std::string::npos || line.find("target") != std::string::npos) {
        kept += line + "\n";
      }
    }
  }
  return kept;
}

TEST_F(StartStopPairsE2eTest, EveryStopSentRightBehindItsStartEndsThatRun) {
  constexpr int kPairs = 50;
  // An event that calls no tool, played at once (the replay counts time from its first event), and
  // three seconds later a click at a screen point inside the window.
  const json nothing = {{"eventType", "mouse.wheel"}, {"ts", "t"}, {"timeMs", 0}};
  const json click = {{"eventType", "mouse.click"}, {"ts", "t"}, {"timeMs", 3000}, {"button", "left"},
                      {"coords", {{"windowX", nullptr}, {"windowY", nullptr}, {"screenX", kX}, {"screenY", kY}}}};
  const json replay = {{"request", {{"sessionId", "pairs"}, {"events", {nothing, click}}, {"replayMode", "fixed"},
                                    {"replayCount", 1}}}};
  struct Case {
    const char* what;
    json plan;
    // Checks one pair's answers; `stopped_of` the stop's answer, `started` the start's.
    std::function<void(const json& started, const json& stopped, const json& ended)> check;
  } cases[] = {
      {"start_click", {{"start", "start_click"}, {"stop", "stop_click"}, {"stopArgs", {{"source", "e2e"}}}, {"proof", "click_fx"}},
       [](const json& started, const json& stopped, const json&) {
         EXPECT_EQ(started["value"]["status"], "Running") << started.dump();
         EXPECT_EQ(stopped["value"]["status"], "Stopped") << stopped.dump();
       }},
      {"start_click_unlimited",
       {{"start", "start_click_unlimited"}, {"stop", "stop_click"}, {"stopArgs", {{"source", "e2e"}}}, {"proof", "click_fx"}},
       [](const json& started, const json& stopped, const json&) {
         EXPECT_EQ(started["value"]["status"], "Running") << started.dump();
         EXPECT_EQ(stopped["value"]["status"], "Stopped") << stopped.dump();
       }},
      {"start_recording", {{"start", "start_recording"}, {"stop", "stop_recording"}, {"proof", "recording.event"}},
       [](const json& started, const json& stopped, const json&) {
         ASSERT_TRUE(started.contains("value")) << started.dump();
         ASSERT_TRUE(stopped.contains("value")) << stopped.dump();
         EXPECT_EQ(stopped["value"]["sessionId"], started["value"]["sessionId"]) << stopped.dump();
         EXPECT_EQ(stopped["value"]["eventsCount"], 0) << stopped.dump();
       }},
      {"start_recording_replay",
       {{"start", "start_recording_replay"}, {"startArgs", replay}, {"stop", "stop_recording_replay"},
        {"stopArgs", {{"source", "e2e"}}}, {"waitsForResult", true}, {"windingDown", "recording_active"},
        {"proof", "recording.replay_step"}, {"proofStep", "mouse.click"}},
       [](const json& started, const json& stopped, const json& ended) {
         EXPECT_TRUE(started["value"].contains("replayRunId")) << started.dump();
         EXPECT_EQ(stopped.value("value", json(1)), nullptr) << stopped.dump();
         EXPECT_EQ(ended["run_id"], started["value"]["replayRunId"]) << ended.dump();
         EXPECT_NE(ended["status"], "completed") << ended.dump();
       }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.plan["pairs"] = kPairs;
    c.plan["x"] = kX;
    c.plan["y"] = kY;
    auto app = start(c.plan);
    // In front of the program's window, which takes the focus when it comes up: the recorder keeps
    // only what goes to another program's window.
    auto target = target_window();
    point_at(kX, kY);
    ASSERT_TRUE(app->wait_for_text("CONSOLE LOG E2E {\"proofStarted\"", 300s)) << app->output();
    // No run of a pair clicked, recorded or played, before its stop or after it.
    const auto early = presses(*target);
    EXPECT_TRUE(early.empty()) << "a click from a run that was stopped at once: " << json(early).dump() << app->output();
    int pairs = 0;
    for (const auto& log : page_logs(app->output())) {
      if (!log.contains("pair")) continue;
      ++pairs;
      SCOPED_TRACE("pair " + log["pair"].dump());
      c.check(log["started"], log["stopped"], log["ended"]);
      EXPECT_EQ(log["late"], json::array()) << "heard after the stop's answer: " << log.dump();
    }
    EXPECT_EQ(pairs, kPairs);
    // The proof: the same start, let go on, clicks (or records the key typed into the window).
    if (c.plan["proof"] == "recording.event") {
      // Once more in front: the program's window may have come up, and taken the focus, only after
      // the first time.
      auto windows = velto::platform::default_windows();
      ASSERT_TRUE(velto::testing::bring_to_front_with_keyboard(*windows, display_, target->window()));
      press_key(XK_k);
    }
    point_at(kX, kY + 1);
    ASSERT_TRUE(app->wait_for_text("CONSOLE LOG E2E {\"proof\"", 60s)) << app->output();
    const auto logs = page_logs(app->output());
    const json proof = logs.back()["proof"];
    if (c.plan["proof"] == "recording.event") {
      const json& events = proof["stopped"]["value"]["events"];
      EXPECT_TRUE(std::ranges::any_of(events, [](const json& e) { return e["eventType"] == "key.down"; }))
          << proof.dump() << app->output() << recorder_log(dir_ / ("home" + std::to_string(programs_)));
      EXPECT_TRUE(presses(*target).empty());
    } else {
      EXPECT_FALSE(presses(*target).empty()) << "the run that was let go on did not click: " << proof.dump();
    }
  }
}

}  // namespace
