// Find & Click end to end: the real program, started on the test X server, runs find-and-click
// tasks from its real page through the page bridge against a helper window that shows a generated
// pattern and reports the clicks it receives.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <map>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/page_reports.h"
#include "e2e/png_file.h"
#include "e2e/server_clock.h"
#include "e2e/velto_process.h"
#include "e2e/window_presses.h"
#include "support/front_window.h"
#include "platform/windows.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "support/x_test_window.h"

namespace {

using namespace std::chrono_literals;
using velto::testing::TempDir;
using velto::testing::VeltoProcess;
using velto::testing::XTestWindow;
using velto::testing::presses;
namespace fs = std::filesystem;

constexpr int kPatternWidth = 240;
constexpr int kPatternHeight = 160;
// Where the template is cut from the pattern; its centre is the click point inside the window.
constexpr int kCutX = 100, kCutY = 50, kCut = 64;
constexpr int kNoise = 60;

std::vector<std::uint8_t> pattern_pixels() {
  // Saturated colour blocks of varied sizes from a fixed sequence: nothing repeats nearby, so the
  // template matches in one place only.
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(kPatternWidth) * kPatternHeight * 4);
  std::uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  const std::uint8_t palette[6][3] = {{230, 30, 30}, {30, 200, 40}, {40, 60, 230}, {240, 200, 20}, {200, 40, 210}, {20, 210, 220}};
  for (int by = 0; by < kPatternHeight; by += 8) {
    for (int bx = 0; bx < kPatternWidth; bx += 8) {
      const auto* colour = palette[(next() >> 16) % 6];
      for (int y = by; y < by + 8; ++y) {
        for (int x = bx; x < bx + 8; ++x) {
          auto* p = &rgba[(static_cast<std::size_t>(y) * kPatternWidth + x) * 4];
          const int shade = ((x * 7 + y * 13) % 23) * 2;
          for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(std::max(0, colour[c] - shade));
          p[3] = 255;
        }
      }
    }
  }
  return rgba;
}

using velto::testing::write_png;

// The page side: listens for every trace record and "click_fx", waits until the test puts the
// pointer at (1, 1), then carries out the plan ("run", "stop", "stop-on-read" to stop once the run
// reads the screen, "run-and-stop" to send the stop right behind the start, before its answer,
// "pairs:N" to do that N times, each once the run before has given its result, "record" to ask
// for a recording now, "record-after-result" to record once the run has ended) and logs every
// answer.
constexpr const char* kScript = R"JS(
  const ipc = window.__VELTO_IPC__;
  const log = (o) => console.log('E2E ' + JSON.stringify(o));
  if (ipc.label === 'new') {
    let stopOnRead = false;
    let stopOnInvoke = false;
    let recordAfterResult = false;
    let onResult = null;
    const call = (name, args) => ipc.invoke(name, args).then((v) => ({ value: v }), (e) => ({ error: e }));
    ipc.listen('trace-event', async (e) => {
      const r = e.payload;
      log({ trace: r.event, payload: r.payload, severity: r.severity, run_id: r.run_id });
      if (onResult && r.event === 'runtime.result') onResult(r.payload);
      if (recordAfterResult && r.event === 'runtime.result') {
        recordAfterResult = false;
        log({ answer: 'record-after', ...(await call('start_recording', {})) });
        log({ answer: 'record-stop', ...(await call('stop_recording', {})) });
      }
      if (stopOnInvoke && r.event === 'runtime.invoke') {
        stopOnInvoke = false;
        ipc.invoke('stop_runtime_task', { source: 'e2e' }).then((v) => log({ answer: 'stop', value: v }));
      }
      if (stopOnRead && r.event === 'runtime.step' && r.payload.step === 'ReadScreen') {
        stopOnRead = false;
        ipc.invoke('stop_runtime_task', { source: 'e2e' }).then((v) => log({ answer: 'stop', value: v }));
      }
    });
    ipc.listen('click_fx', (e) => log({ click_fx: e.payload }));
    (async () => {
      log({ ready: true });
      for (;;) {
        const p = await ipc.invoke('get_cursor_position');
        if (p.x === 1 && p.y === 1) break;
        await new Promise((r) => setTimeout(r, 50));
      }
      for (const step of window.E2E_PLAN) {
        if (step === 'run') log({ answer: 'run', ...(await call('run_runtime_task', { taskInput: 'e2e' })) });
        if (step === 'stop') log({ answer: 'stop', ...(await call('stop_runtime_task', { source: 'e2e' })) });
        if (step === 'run-and-stop') {
          const run = call('run_runtime_task', { taskInput: 'e2e' });
          const stop = call('stop_runtime_task', { source: 'e2e' });
          log({ answer: 'run', ...(await run) });
          log({ answer: 'stop', ...(await stop) });
        }
        if (step.startsWith('pairs:')) {
          const count = Number(step.slice(6));
          for (let pair = 0; pair < count;) {
            const result = new Promise((resolve) => (onResult = resolve));
            const run = call('run_runtime_task', { taskInput: 'e2e' });
            const stop = call('stop_runtime_task', { source: 'e2e' });
            const [ran, stopped] = [await run, await stop];
            // The run before gives the runtime back just after its result: then this start is
            // refused, and the pair goes out again.
            if (ran.error === 'runtime_running') {
              await new Promise((r) => setTimeout(r, 20));
              continue;
            }
            const payload = ran.error ? null : await result;
            log({ pair, run: ran, stop: stopped, result: payload });
            ++pair;
          }
          log({ pairs_done: count });
        }
        if (step === 'stop-on-read') stopOnRead = true;
        if (step === 'stop-on-invoke') stopOnInvoke = true;
        if (step === 'record') log({ answer: 'record', ...(await call('start_recording', {})) });
        if (step === 'record-after-result') recordAfterResult = true;
      }
    })();
  }
)JS";

class RuntimeE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
    clock_ = std::make_unique<velto::testing::ServerClock>(display_);
    XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
    const auto pixels = pattern_pixels();
    write_png(dir_ / "pattern.png", pixels, kPatternWidth, kPatternHeight);
    std::vector<std::uint8_t> cut;
    for (int y = kCutY; y < kCutY + kCut; ++y) {
      const auto* row = &pixels[(static_cast<std::size_t>(y) * kPatternWidth + kCutX) * 4];
      cut.insert(cut.end(), row, row + kCut * 4);
    }
    write_png(templates() / "pattern.png", cut, kCut, kCut);
  }
  void TearDown() override {
    clock_.reset();
    if (display_) XCloseDisplay(display_);
  }

  Time server_time() { return clock_->now(); }

  fs::path home() const { return dir_ / "home"; }
  fs::path templates() const { return home() / "data" / "com.velto.app" / "templates"; }

  std::unique_ptr<XTestWindow> target_window(int x, int y, const std::string& name = "velto-runtime-target",
                                             int width = 0) {
    velto::testing::XTestWindowOptions options;
    options.canvas_width = width;
    options.name = name;
    options.title = name;
    options.x = x;
    options.y = y;
    options.png = (dir_ / "pattern.png").string();
    auto window = std::make_unique<XTestWindow>(options);
    EXPECT_TRUE(window->ready());
    return window;
  }

  void write_config(const XTestWindow& target, const std::string& template_ref, nlohmann::json extra = {}) {
    nlohmann::json window = {{"hwnd", target.window()}, {"pid", target.pid()}, {"exe", "velto_x_test_window"},
                             {"cacheHwnd", target.window()}, {"cachePid", target.pid()}};
    nlohmann::json behavior = {
        {"runtimeTrackingEnabled", false},
        {"templateSets", {{{"id", "e2e-set"}, {"windowTarget", window},
                           {"variants", {{{"templateRef", template_ref}, {"targetSpec", {{"match", {{"threshold", 0.9}}}}}}}}}}},
        {"modeState", {{"dynamicTrack", {{"templateSetId", "e2e-set"}, {"activeTemplateRef", template_ref}}}}}};
    for (auto& [key, value] : extra.items()) behavior[key] = value;
    nlohmann::json config = nlohmann::json::parse(std::ifstream(VELTO_DEFAULT_CONFIG));
    for (auto& [key, value] : behavior.items()) config["behavior"][key] = value;
    fs::create_directories(home() / "config" / "com.velto.app");
    std::ofstream(home() / "config" / "com.velto.app" / "config.json") << config.dump();
  }

  std::unique_ptr<VeltoProcess> start(const std::vector<std::string>& plan) {
    fs::create_directories(dir_ / "script");
    const auto script = dir_ / "script" / "e2e.js";
    std::ofstream(script) << "window.E2E_PLAN = " << nlohmann::json(plan).dump() << ";\n" << kScript;
    auto app = std::make_unique<VeltoProcess>(
        home(), std::vector<std::string>{},
        std::vector<std::string>{"VELTO_PAGE_CONSOLE=1", "VELTO_E2E_PAGE_SCRIPT=" + script.string()});
    EXPECT_TRUE(app->wait_for_text("CONSOLE LOG E2E {\"ready\"", 30s)) << app->output();
    return app;
  }

  // The page starts its plan once the pointer rests at (1, 1).
  void go() {
    XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, 1, 1);
    XSync(display_, False);
  }

  // templates/absent.png: a pattern the target window does not show, so a run keeps retrying.
  void write_absent_template() {
    std::vector<std::uint8_t> other;
    for (int i = 0; i < kCut * kCut; ++i) {
      other.insert(other.end(), {static_cast<std::uint8_t>(i % 251), static_cast<std::uint8_t>(i * 7 % 253), 90, 255});
    }
    write_png(templates() / "absent.png", other, kCut, kCut);
  }

  // CTRL+F8, the panic hotkey, pressed and released.
  void press_panic_hotkey() {
    const KeyCode control = XKeysymToKeycode(display_, XK_Control_L);
    const KeyCode f8 = XKeysymToKeycode(display_, XK_F8);
    XTestFakeKeyEvent(display_, control, True, CurrentTime);
    XTestFakeKeyEvent(display_, f8, True, CurrentTime);
    XTestFakeKeyEvent(display_, f8, False, CurrentTime);
    XTestFakeKeyEvent(display_, control, False, CurrentTime);
    XSync(display_, False);
  }

  bool front(const XTestWindow& window) {
    auto windows = velto::platform::default_windows();
    return velto::testing::bring_to_front(*windows, window.window());
  }

  ::Display* display_ = nullptr;
  std::unique_ptr<velto::testing::ServerClock> clock_;
  TempDir dir_;
};

// Everything the page logged, in order.
std::vector<nlohmann::json> page_logs(const std::string& output) { return velto::testing::page_reports(output, "E2E"); }

// The runtime.result the page received, waiting for it.
std::optional<nlohmann::json> wait_for_result(VeltoProcess& app, std::chrono::milliseconds timeout = 30s) {
  if (!app.wait_for_text("\"trace\":\"runtime.result\"", timeout)) return std::nullopt;
  for (const auto& log : page_logs(app.output())) {
    if (log.value("trace", "") == "runtime.result") return log["payload"];
  }
  return std::nullopt;
}

// The trace events and click effects in the order the page heard them.
std::vector<std::string> heard(const std::vector<nlohmann::json>& logs) {
  std::vector<std::string> out;
  for (const auto& log : logs) {
    if (log.contains("trace")) out.push_back(log["trace"].get<std::string>() + (log["payload"].contains("step") ? " " + log["payload"]["step"].get<std::string>() : ""));
    if (log.contains("click_fx")) out.push_back("click_fx");
  }
  return out;
}


TEST_F(RuntimeE2eTest, FindsThePatternAndClicksItsCentreOnce) {
  auto target = target_window(200, 600);
  write_config(*target, "templates/pattern.png");
  auto app = start({"run"});
  ASSERT_TRUE(front(*target));
  go();
  auto press = target->wait_for_event("button_press", 30s);
  ASSERT_TRUE(press) << app->output();
  EXPECT_NEAR((*press)["x"].get<int>(), kCutX + kCut / 2, 1);
  EXPECT_NEAR((*press)["y"].get<int>(), kCutY + kCut / 2, 1);
  auto result = wait_for_result(*app);
  ASSERT_TRUE(result) << app->output();
  EXPECT_EQ((*result)["status"], "Completed");
  EXPECT_EQ((*result)["attempts"], 1);
  EXPECT_TRUE(presses(*target).empty()) << "one click only";

  const auto logs = page_logs(app->output());
  EXPECT_EQ(heard(logs), (std::vector<std::string>{
                             "runtime.invoke", "runtime.step focus_window_ok", "runtime.step ReadScreen", "tool.invoke",
                             "tool.result", "runtime.step LocateTarget", "tool.invoke", "tool.result",
                             "runtime.step LocateTargetChosen", "runtime.step ExecuteTool", "tool.invoke",
                             "tool.result", "click_fx", "runtime.result"}));
  for (const auto& log : logs) {
    if (log.value("answer", "") == "run") {
      EXPECT_EQ(log["value"], nullptr);
    }
    if (log.contains("trace")) {
      EXPECT_EQ(log["run_id"], 1);
    }
  }
  EXPECT_NE(app->output().find("[Backend] orchestrator completed successfully"), std::string::npos);
}

TEST_F(RuntimeE2eTest, ADegradedPatternIsFoundOnlyAtTheLowerThreshold) {
  // The template is the cut with noise on every pixel: it scores below 0.9 but above the lower
  // stage's 0.8.
  auto target = target_window(200, 600);
  const auto pixels = pattern_pixels();
  std::vector<std::uint8_t> noisy;
  std::uint32_t seed = 99;
  for (int y = kCutY; y < kCutY + kCut; ++y) {
    for (int x = kCutX; x < kCutX + kCut; ++x) {
      const auto* p = &pixels[(static_cast<std::size_t>(y) * kPatternWidth + x) * 4];
      for (int c = 0; c < 3; ++c) {
        seed = seed * 1103515245u + 12345u;
        const int noise = static_cast<int>((seed >> 16) % (2 * kNoise + 1)) - kNoise;
        noisy.push_back(static_cast<std::uint8_t>(std::clamp(p[c] + noise, 0, 255)));
      }
      noisy.push_back(255);
    }
  }
  write_png(templates() / "noisy.png", noisy, kCut, kCut);
  write_config(*target, "templates/noisy.png");
  auto app = start({"run"});
  ASSERT_TRUE(front(*target));
  go();
  auto press = target->wait_for_event("button_press", 30s);
  ASSERT_TRUE(press) << app->output();
  EXPECT_NEAR((*press)["x"].get<int>(), kCutX + kCut / 2, 1);
  auto result = wait_for_result(*app);
  ASSERT_TRUE(result) << app->output();
  EXPECT_EQ((*result)["status"], "Completed");
  EXPECT_EQ((*result)["attempts"], 4);
  EXPECT_EQ((*result)["fallback_stage"], 1);
  EXPECT_EQ((*result)["retry_count"], 0);
  // Three back-offs (150, 300 and 450 ms) and the grace period come before the click.
  EXPECT_GE((*result)["latency_ms"].get<int>(), 200 + 150 + 300 + 450);
}

TEST_F(RuntimeE2eTest, AnAbsentPatternTakesSixAttemptsAndNeverClicks) {
  auto target = target_window(200, 600);
  // A template from elsewhere: a flat-free pattern the window does not show.
  std::vector<std::uint8_t> other(static_cast<std::size_t>(kCut) * kCut * 4);
  for (std::size_t i = 0; i < other.size(); i += 4) {
    other[i] = static_cast<std::uint8_t>((i / 4) % 64 * 4);
    other[i + 1] = static_cast<std::uint8_t>(255 - (i / 256) * 4);
    other[i + 2] = 128;
    other[i + 3] = 255;
  }
  write_png(templates() / "absent.png", other, kCut, kCut);
  write_config(*target, "templates/absent.png");
  // While the run goes on a recording is refused; once it has ended one starts.
  auto app = start({"run", "record", "record-after-result"});
  ASSERT_TRUE(front(*target));
  go();
  auto result = wait_for_result(*app);
  ASSERT_TRUE(result) << app->output();
  EXPECT_EQ((*result)["status"], "Failed");
  EXPECT_EQ((*result)["attempts"], 6);
  EXPECT_EQ((*result)["fallback_stage"], 1);
  EXPECT_EQ((*result)["stop_reason"], "max_retry_exceeded");
  EXPECT_TRUE(presses(*target).empty());

  ASSERT_TRUE(app->wait_for_text("\"answer\":\"record-stop\"", 30s)) << app->output();
  std::map<std::string, nlohmann::json> answers;
  for (const auto& log : page_logs(app->output())) {
    if (log.contains("answer")) answers[log["answer"].get<std::string>()] = log;
  }
  EXPECT_EQ(answers["record"].value("error", nlohmann::json()), "runtime_running") << answers["record"].dump();
  EXPECT_FALSE(answers["record-after"].contains("error")) << answers["record-after"].dump();
  EXPECT_FALSE(answers["record-stop"].contains("error")) << answers["record-stop"].dump();
}

TEST_F(RuntimeE2eTest, StopsEndTheRunAndNoClickFollows) {
  // The page sends the in-run stops when it hears a trace record, which a loaded machine delivers
  // late: against the pattern the window shows, the run could find and click it first. Those cases
  // look for a template the window does not show, so the run is still retrying when the stop comes.
  write_absent_template();
  struct Case {
    const char* what;
    std::vector<std::string> plan;
    const char* template_ref;
    int max_attempts;
  } cases[] = {
      {"a stop during the start delay", {"run", "stop"}, "templates/pattern.png", 0},
      // The grace period after runtime.invoke lasts 200 ms; on a slow machine the stop may reach a
      // later attempt, but never lets the run use all six.
      {"a stop in the grace period", {"stop-on-invoke", "run"}, "templates/absent.png", 5},
      {"a stop once the run reads the screen", {"stop-on-read", "run"}, "templates/absent.png", 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto target = target_window(200, 600);
    write_config(*target, c.template_ref);
    auto app = start(c.plan);
    ASSERT_TRUE(front(*target));
    go();
    auto result = wait_for_result(*app);
    ASSERT_TRUE(result) << app->output();
    EXPECT_EQ((*result)["status"], "Aborted");
    EXPECT_EQ((*result)["stop_reason"], "user_stop");
    EXPECT_LE((*result)["attempts"].get<int>(), c.max_attempts);
    EXPECT_TRUE(presses(*target).empty());
    EXPECT_EQ(heard(page_logs(app->output())).back(), "runtime.result");
    for (const auto& log : page_logs(app->output())) {
      if (log.value("answer", "") == "stop") {
        EXPECT_EQ(log["value"], nullptr);
      }
    }
    EXPECT_NE(app->output().find("[Backend] stop_runtime_task called (source=e2e) - setting stop flag"), std::string::npos);
    XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, 300, 300);
    XSync(display_, False);
  }
}

// The stop goes out right behind the start, before the start has answered, fifty times in a row:
// the two calls run as jobs whose bodies may run in either order, and the stop, sent second, ends
// every run before it clicks, though the window shows the pattern the run would click at once.
TEST_F(RuntimeE2eTest, AStopSentRightBehindTheStartEndsEveryRun) {
  constexpr int kPairs = 50;
  auto target = target_window(200, 600);
  write_config(*target, "templates/pattern.png");
  ASSERT_TRUE(front(*target));
  auto app = start({"pairs:" + std::to_string(kPairs)});
  go();
  ASSERT_TRUE(app->wait_for_text("\"pairs_done\"", 600s)) << app->output();
  const auto logs = page_logs(app->output());
  int pairs = 0;
  for (const auto& log : logs) {
    if (!log.contains("pair")) continue;
    ++pairs;
    SCOPED_TRACE("pair " + log["pair"].dump());
    EXPECT_FALSE(log["run"].contains("error")) << log.dump();
    EXPECT_EQ(log["stop"].value("value", nlohmann::json(1)), nullptr) << log.dump();
    EXPECT_EQ(log["result"].value("status", ""), "Aborted") << log.dump();
    EXPECT_EQ(log["result"].value("stop_reason", ""), "user_stop") << log.dump();
  }
  EXPECT_EQ(pairs, kPairs);
  const auto events = heard(logs);
  EXPECT_EQ(std::count(events.begin(), events.end(), "click_fx"), 0);
  EXPECT_TRUE(presses(*target).empty()) << "a run clicked after its stop";
}

TEST_F(RuntimeE2eTest, ThePanicHotkeyStopsARun) {
  auto target = target_window(200, 600);
  // A template the window does not show keeps the run retrying until the panic stop.
  write_absent_template();
  write_config(*target, "templates/absent.png");
  auto app = start({"run"});
  ASSERT_TRUE(front(*target));
  go();
  ASSERT_TRUE(app->wait_for_text("\"step\":\"ReadScreen\"", 30s)) << app->output();
  press_panic_hotkey();
  auto result = wait_for_result(*app);
  ASSERT_TRUE(result) << app->output();
  EXPECT_EQ((*result)["status"], "Aborted");
  EXPECT_EQ((*result)["stop_reason"], "user_stop");
  EXPECT_LT((*result)["attempts"].get<int>(), 6);
}

TEST_F(RuntimeE2eTest, MissingAndBlankTemplatesFailAtOnce) {
  struct Case {
    const char* reference;
    const char* code;
  } cases[] = {{"templates/missing.png", "TEMPLATE_NOT_FOUND"},
               {" ", "TARGET_SPEC_MISSING"},
               {"templates/blank.png", "TEMPLATE_FLAT"}};
  std::vector<std::uint8_t> blank(static_cast<std::size_t>(kCut) * kCut * 4, 255);
  write_png(templates() / "blank.png", blank, kCut, kCut);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reference);
    auto target = target_window(200, 600);
    write_config(*target, c.reference);
    auto app = start({"run"});
    ASSERT_TRUE(front(*target));
    go();
    auto result = wait_for_result(*app);
    ASSERT_TRUE(result) << app->output();
    EXPECT_EQ((*result)["status"], "Failed");
    EXPECT_EQ((*result)["attempts"], 1);
    EXPECT_EQ((*result)["last_error"], c.code);
    EXPECT_TRUE(presses(*target).empty());
  }
}

TEST_F(RuntimeE2eTest, NoClickLandsInAWindowThatCoversTheTarget) {
  auto target = target_window(200, 600);
  write_config(*target, "templates/pattern.png");
  auto app = start({"run"});
  // Another program's window comes over the target after the program started. It shows the same
  // pattern, so the run finds it there: only the click's window check keeps the click out.
  auto cover = target_window(200, 600, "velto-runtime-cover");
  ASSERT_TRUE(front(*cover));
  go();
  auto result = wait_for_result(*app);
  ASSERT_TRUE(result) << app->output();
  EXPECT_EQ((*result)["status"], "Failed");
  EXPECT_EQ((*result)["last_error"], "NOT_FOREGROUND");
  EXPECT_TRUE(presses(*cover).empty());
  EXPECT_TRUE(presses(*target).empty());

  // The refused click is in the log as a tool call with its refusal, as any tool call is.
  std::vector<nlohmann::json> click_records;
  ASSERT_TRUE(velto::testing::eventually([&] {
    click_records.clear();
    for (const auto& entry : fs::recursive_directory_iterator(home())) {
      if (!entry.path().filename().string().starts_with("tolvane.log.jsonl")) continue;
      std::ifstream in(entry.path());
      for (std::string line; std::getline(in, line);) {
        auto record = nlohmann::json::parse(line, nullptr, false);
        if (record.is_discarded() || !record.contains("fields")) continue;
        const auto& fields = record["fields"];
        if (fields.value("event", "").starts_with("tool.") && fields["payload"].is_object() &&
            fields["payload"].value("tool", "") == "click") {
          click_records.push_back(fields);
        }
      }
    }
    return click_records.size() >= 2;
  }, 10s)) << "the log's writer puts lines out in batches";
  ASSERT_EQ(click_records.size(), 2u);
  EXPECT_EQ(click_records[0]["event"], "tool.invoke");
  EXPECT_EQ(click_records[1]["event"], "tool.result");
  EXPECT_EQ(click_records[1]["payload"]["error_code"], "NOT_FOREGROUND");
  EXPECT_EQ(click_records[1]["payload"]["success"], false);
}

TEST_F(RuntimeE2eTest, AWindowPartlyOffTheLeftEdgeIsClickedAtTheRightPoint) {
  auto target = target_window(-60, 600);
  write_config(*target, "templates/pattern.png");
  auto app = start({"run"});
  ASSERT_TRUE(front(*target));
  go();
  auto press = target->wait_for_event("button_press", 30s);
  ASSERT_TRUE(press) << app->output();
  EXPECT_NEAR((*press)["x"].get<int>(), kCutX + kCut / 2, 1);
  EXPECT_NEAR((*press)["y"].get<int>(), kCutY + kCut / 2, 1);
  auto result = wait_for_result(*app);
  ASSERT_TRUE(result);
  EXPECT_EQ((*result)["status"], "Completed");
}

// ---------------------------------------------------------------- tracking

// The tracking records the page heard: every track_tick and LocateTargetChosen payload in order.
std::vector<nlohmann::json> tracking_records(const std::vector<nlohmann::json>& logs) {
  std::vector<nlohmann::json> out;
  for (const auto& log : logs) {
    if (log.value("trace", "") != "runtime.step") continue;
    const auto step = log["payload"].value("step", "");
    if (step == "TrackTick" || step == "LocateTargetChosen") out.push_back(log["payload"]);
  }
  return out;
}

nlohmann::json tracking_settings(nlohmann::json extra) {
  nlohmann::json settings = {{"runtimeTrackingEnabled", true},
                             {"runtimeTrackingTickMs", 50},
                             {"runtimeTrackingLocalRadiusPx", 80},
                             {"runtimeTrackingFallbackAfterMiss", 1},
                             {"runtimeClickCooldownMs", 0}};
  for (auto& [key, value] : extra.items()) settings[key] = value;
  return settings;
}

// The clicks the program reported as done (`success`), or as overtaken by a stop while under way
// (error "ABORTED": it may have landed), in order.
std::vector<nlohmann::json> clicks_made(const std::vector<nlohmann::json>& logs, bool success = true) {
  std::vector<nlohmann::json> out;
  for (const auto& log : logs) {
    if (log.value("trace", "") != "tool.result" || log["payload"]["tool"] != "click") continue;
    if (success ? log["payload"]["success"] == true : log["payload"]["error_code"] == "ABORTED") {
      out.push_back(log["payload"]);
    }
  }
  return out;
}

// The chosen-candidate reports the page heard so far.
std::vector<nlohmann::json> chosen_reports(VeltoProcess& app) {
  std::vector<nlohmann::json> out;
  for (auto& r : tracking_records(page_logs(app.output()))) {
    if (r["step"] == "LocateTargetChosen") out.push_back(std::move(r));
  }
  return out;
}

// Waits until the page has heard a chosen-candidate report that satisfies `match`. A tracking run
// logs fast: waiting on its output rather than on the window keeps it from blocking on a full pipe.
bool wait_for_report(VeltoProcess& app, const std::function<bool(const nlohmann::json&)>& match) {
  return velto::testing::eventually(
      [&] {
        const auto reports = chosen_reports(app);
        return std::ranges::any_of(reports, match);
      },
      30s);
}

bool clicked_at(const nlohmann::json& report, int x) {
  return report["click_gate"]["reason"] == "ok" && std::abs(report["chosen_candidate"]["x"].get<int>() - x) <= 1;
}

TEST_F(RuntimeE2eTest, TrackingFollowsThePatternWhenItMoves) {
  // The window has room for the pattern to move 100 pixels to the right inside it. The helper
  // redraws it there in one request, so every tick sees it either where it was or where it went.
  auto target = target_window(200, 600, "velto-runtime-target", kPatternWidth + 100);
  write_config(*target, "templates/pattern.png", tracking_settings({}));
  auto app = start({"run"});
  ASSERT_TRUE(front(*target));
  go();
  constexpr int kCentreX = kCutX + kCut / 2, kCentreY = kCutY + kCut / 2;
  ASSERT_TRUE(wait_for_report(*app, [](const nlohmann::json& r) { return r["click_gate"]["reason"] == "ok"; }))
      << app->output();
  const auto first = chosen_reports(*app).front()["chosen_candidate"];
  const int old_x = first["x"].get<int>(), new_x = old_x + 100, y = first["y"].get<int>();
  // Out of the 160-pixel square around the last click, inside the 320-pixel one after one miss.
  ASSERT_TRUE(target->move_picture(100, 0));
  ASSERT_TRUE(wait_for_report(*app, [&](const nlohmann::json& r) { return clicked_at(r, new_x); }))
      << app->output();
  press_panic_hotkey();
  auto result = wait_for_result(*app);
  ASSERT_TRUE(result) << app->output();
  EXPECT_EQ((*result)["stop_reason"], "user_stop");

  // The records: clicks at the old centre until a tick sees the pattern gone from the small square,
  // one miss, a square twice as wide on the next tick, and the click at the new centre there.
  const auto records = tracking_records(page_logs(app->output()));
  std::size_t miss = 0;
  while (miss < records.size() && (records[miss]["step"] != "LocateTargetChosen" ||
                                   records[miss]["click_gate"]["reason"] == "ok")) {
    if (records[miss]["step"] == "LocateTargetChosen") {
      EXPECT_TRUE(clicked_at(records[miss], old_x)) << records[miss].dump();
    }
    ++miss;
  }
  ASSERT_GE(miss, 3u) << app->output();
  ASSERT_LT(miss + 2, records.size()) << app->output();
  const auto& small = records[miss - 1];
  ASSERT_EQ(small["step"], "TrackTick");
  EXPECT_EQ(small["miss_streak"], 0);
  EXPECT_EQ(small["search_rect"]["w"], 160);
  EXPECT_EQ(records[miss]["click_gate"]["reason"], "low_conf");
  EXPECT_EQ(records[miss]["chosen_reason"], "LOCATE_LOW_CONF");
  const auto& wide = records[miss + 1];
  ASSERT_EQ(wide["step"], "TrackTick");
  EXPECT_EQ(wide["miss_streak"], 1);
  EXPECT_EQ(wide["search_rect"]["w"], 320);
  const auto& found = records[miss + 2];
  ASSERT_EQ(found["step"], "LocateTargetChosen");
  EXPECT_TRUE(clicked_at(found, new_x)) << found.dump();
  EXPECT_NEAR(found["chosen_candidate"]["y"].get<int>(), y, 1);

  // And the window got the clicks at the pattern's centre, after the move where it went (the
  // presses before the move were read by then).
  const auto pressed = presses(*target);
  for (const auto& p : pressed) {
    EXPECT_NEAR(p["y"].get<int>(), kCentreY, 1);
    const int x = p["x"].get<int>();
    EXPECT_TRUE(std::abs(x - kCentreX) <= 1 || std::abs(x - (kCentreX + 100)) <= 1) << p.dump();
  }
  EXPECT_TRUE(std::ranges::any_of(
      pressed, [&](const nlohmann::json& p) { return std::abs(p["x"].get<int>() - (kCentreX + 100)) <= 1; }));
}

TEST_F(RuntimeE2eTest, TrackingHoldsASecondClickInTheSameCellUntilTheCooldownPassed) {
  auto target = target_window(200, 600);
  write_config(*target, "templates/pattern.png", tracking_settings({{"runtimeClickCooldownMs", 1500}}));
  auto app = start({"run"});
  ASSERT_TRUE(front(*target));
  go();
  // The gate reports the run-clock time of a cell's last click on the ticks after it: wait for a
  // tick that reports the second click.
  auto hit_times = [&] {
    std::vector<long long> times;
    for (const auto& r : chosen_reports(*app)) {
      const auto& last = r["dedup"]["last_hit_ms"];
      if (last.is_number() && (times.empty() || times.back() != last.get<long long>())) {
        times.push_back(last.get<long long>());
      }
    }
    return times;
  };
  ASSERT_TRUE(velto::testing::eventually([&] { return hit_times().size() >= 2; }, 30s)) << app->output();
  press_panic_hotkey();
  auto result = wait_for_result(*app);
  ASSERT_TRUE(result) << app->output();
  EXPECT_EQ((*result)["status"], "Aborted");

  const auto chosen = chosen_reports(*app);
  ASSERT_GE(chosen.size(), 3u);
  EXPECT_EQ(chosen[0]["click_gate"]["reason"], "ok");
  EXPECT_EQ(chosen[0]["dedup"]["last_hit_ms"], nullptr);
  // Every tick between the two clicks is held back in the same cell, and the second click comes
  // once the cooldown has passed on the run's clock.
  std::size_t second = 1;
  for (; second < chosen.size() && chosen[second]["click_gate"]["reason"] != "ok"; ++second) {
    EXPECT_EQ(chosen[second]["click_gate"]["reason"], "dedup") << chosen[second].dump();
    EXPECT_EQ(chosen[second]["click_gate"]["dedup_ok"], false);
    EXPECT_EQ(chosen[second]["hit_key"], chosen[0]["hit_key"]);
  }
  ASSERT_GE(second, 2u) << "no tick was held back";
  ASSERT_LT(second, chosen.size());
  EXPECT_EQ(chosen[second]["hit_key"], chosen[0]["hit_key"]);
  const auto times = hit_times();
  ASSERT_GE(times.size(), 2u);
  EXPECT_EQ(chosen[second]["dedup"]["last_hit_ms"], times[0]);
  EXPECT_GE(times[1] - times[0], 1500) << "a click in the cell before its cooldown passed";

  // Every click the run made reached the window, and no other. The window manager holds each
  // press until it has looked at it: presses() waits for it before reading them.
  const auto logs = page_logs(app->output());
  const std::size_t pressed = presses(*target).size();
  EXPECT_GE(pressed, clicks_made(logs).size());
  EXPECT_LE(pressed, clicks_made(logs).size() + clicks_made(logs, false).size());
}

TEST_F(RuntimeE2eTest, TrackingEndsAtItsMaximumDuration) {
  auto target = target_window(200, 600);
  write_config(*target, "templates/pattern.png", tracking_settings({{"runtimeTrackingMaxDurationMs", 1500}}));
  auto app = start({"run"});
  ASSERT_TRUE(front(*target));
  go();
  auto result = wait_for_result(*app);
  ASSERT_TRUE(result) << app->output();
  EXPECT_EQ((*result)["status"], "Aborted");
  EXPECT_EQ((*result)["stop_reason"], "max_duration_exceeded");
  EXPECT_EQ((*result)["final_action"], "Abort");
  EXPECT_EQ((*result)["last_error"], nullptr);
  EXPECT_FALSE(result->contains("chosen_candidate"));
  EXPECT_GE((*result)["latency_ms"].get<int>(), 1500);
  const auto made = clicks_made(page_logs(app->output()));
  EXPECT_FALSE(made.empty());
  EXPECT_EQ(presses(*target).size(), made.size());
}

TEST_F(RuntimeE2eTest, TrackingFailsWhenTheWindowCloses) {
  // Ticks follow each other with a 1 ms pause, so the run spends its time inside ticks and the
  // window closes at whatever step the run is at: with every tick clicking, and with ticks that
  // only look (the cooldown holds every click after the first back).
  struct Case {
    const char* what;
    std::uint64_t cooldown_ms;
  } cases[] = {{"every tick clicks", 0}, {"ticks that only look", 600000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto target = target_window(200, 600);
    write_config(*target, "templates/pattern.png",
                 tracking_settings({{"runtimeTrackingTickMs", 1}, {"runtimeClickCooldownMs", c.cooldown_ms}}));
    auto app = start({"run"});
    ASSERT_TRUE(front(*target));
    go();
    ASSERT_TRUE(target->wait_for_event("button_press", 30s)) << app->output();
    target->close();
    auto result = wait_for_result(*app);
    ASSERT_TRUE(result) << app->output();
    EXPECT_EQ((*result)["status"], "Failed");
    EXPECT_EQ((*result)["stop_reason"], "WINDOW_RECT_UNAVAILABLE");
    EXPECT_EQ((*result)["last_error"], "WINDOW_RECT_UNAVAILABLE");
    EXPECT_GE((*result)["attempts"].get<int>(), 2);
    XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, 300, 300);
    XSync(display_, False);
  }
}

TEST_F(RuntimeE2eTest, ThePanicHotkeyEndsTrackingAndNoClickFollows) {
  // Room for the pattern to move inside the window.
  auto target = target_window(200, 600, "velto-runtime-target", kPatternWidth + 100);
  // A cooldown longer than the test: after its first click the run keeps finding the pattern in the
  // same cell and holds every click back, so no click is due when the panic hotkey comes.
  write_config(*target, "templates/pattern.png", tracking_settings({{"runtimeClickCooldownMs", 600000}}));
  auto app = start({"run"});
  ASSERT_TRUE(front(*target));
  go();
  const auto first = target->wait_for_event("button_press", 30s);
  ASSERT_TRUE(first) << app->output();
  // The key goes down once the run has told its click as done: a stop that comes while the click
  // is still under way makes it a click overtaken by the stop, which is another case.
  ASSERT_TRUE(app->wait_for_text("\"status\":\"clicked\"", 30s)) << app->output();
  std::vector<nlohmann::json> later = presses(*target);
  const Time panic_pressed = server_time();
  press_panic_hotkey();
  // Once the program has taken the stop, the pattern moves to a cell of its own inside the search
  // square: a run still going would click it on its next tick.
  ASSERT_TRUE(app->wait_for_text("), requested immediate stop", 30s)) << app->output();
  for (auto& p : presses(*target)) later.push_back(std::move(p));
  ASSERT_TRUE(target->move_picture(30, 0));
  auto result = wait_for_result(*app);
  ASSERT_TRUE(result) << app->output();
  EXPECT_EQ((*result)["status"], "Aborted");
  EXPECT_EQ((*result)["stop_reason"], "user_stop");
  const auto logs = page_logs(app->output());
  EXPECT_EQ(heard(logs).back(), "runtime.result");
  EXPECT_EQ(clicks_made(logs).size(), 1u) << app->output();
  EXPECT_TRUE(clicks_made(logs, false).empty()) << app->output();

  // On the X server's clock: the window got its one click before the panic key went down, and none
  // after.
  for (auto& p : presses(*target)) later.push_back(std::move(p));
  EXPECT_LE((*first)["time"].get<Time>(), panic_pressed);
  for (const auto& p : later) {
    EXPECT_LE(p["time"].get<Time>(), panic_pressed) << "a click after the panic key: " << p.dump();
  }
  EXPECT_TRUE(later.empty()) << "a second click in the cell within its cooldown";
}

}  // namespace
