// Replay through the whole program: the real page records the user's input into two helper windows
// through the recording commands, sends the recordings back through start_recording_replay, and the
// program plays them into the helpers after one of them was moved and resized; a stop during a long
// gap, the panic hotkey during a loop, and the refusals while another activity runs. Then the faults
// a replay must not have: a drag that goes on with the button down after a stop, a key left down,
// and a loop whose empty passes flood the page.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/page_reports.h"
#include "e2e/velto_process.h"
#include "platform/input.h"
#include "platform/windows.h"
#include "screen/png_writer.h"
#include "support/eventually.h"
#include "support/front_window.h"
#include "support/temp_dir.h"
#include "support/x_test_window.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using velto::testing::eventually;
using velto::testing::TempDir;
using velto::testing::VeltoProcess;
using velto::testing::XTestWindow;
namespace fs = std::filesystem;
namespace platform = velto::platform;

// The page: logs every recording and replay record and runs the commands of its plan one by one, each when the
// test puts the pointer at (1, n) for the plan's n-th step. The pointer is the one thing both sides
// see without a channel of their own; its moves to the left edge are the test's, so the page leaves
// them out of the recordings.
//   record, stop      start_recording, stop_recording (the recording is kept)
//   replay            all recordings joined, each 300 ms after the one before, played once
//   gap               the first recording's first key press, and its release 10 s later
//   loop              the first recording in a loop
//   stop-replay       stop_recording_replay
//   label             an empty replay that names the page's window "new"
//   refusals          start_recording_replay during a recording, a click run and a Find & Click run
//                     (answers once the run has ended)
//   drag              E2E_ARGS.drag (events of a long drag) played once
//   drag-page-stop    the same, stopped by stop_recording_replay once the drag is 50 points in
//   keys              E2E_ARGS.keys played once
//   text              a text.input of E2E_ARGS.text.length x's, with E2E_ARGS.text's window, played once
//   spin              a loop of one event that calls no tool; once get_config has answered, a stop:
//                     answers the step records heard meanwhile and the milliseconds it took
//   large             a replay of 100,000 events that call no tool (some 25 MB), a stop and a
//                     get_config sent right behind it: the answers and the order they came in
// With E2E_ARGS.recordSkill the real page shows the Record skill (so that its own answer to the
// start/stop hotkey injects no input), and the start/stop hotkey stops a replay as the page does.
constexpr const char* kPageScript = R"JS(
  const ipc = window.__VELTO_IPC__;
  const log = (o) => console.log('E2E ' + JSON.stringify(o));
  const call = (name, args) => ipc.invoke(name, args).then((v) => ({ ok: v }), (e) => ({ error: String(e) }));
  const args = window.E2E_ARGS || {};
  const skillKey = 'velto-new-skill';
  if (ipc.label === 'new' && args.recordSkill && localStorage.getItem(skillKey) !== 'record') {
    localStorage.setItem(skillKey, 'record');
    location.reload();
  } else if (ipc.label === 'new') {
    const recordings = [];
    let steps = 0;
    ipc.listen('trace-event', (e) => { if (e.payload.event === 'recording.replay_step') steps += 1; });
    ipc.listen('hotkey-apply-and-toggle', async () => {
      log({ hotkey: await call('stop_recording_replay', { source: 'hotkey' }) });
    });
    const once = (sessionId, events) =>
      call('start_recording_replay', { request: { sessionId, events, replayMode: 'fixed', replayCount: 1 } });
    const cursor = () => ipc.invoke('get_cursor_position');
    let onTrace = null;
    ipc.listen('trace-event', (e) => {
      const r = e.payload;
      if (String(r.event).startsWith('recording.')) log({ trace: r.event, step: r.step_id, payload: r.payload });
      if (onTrace) onTrace(r);
    });
    const replay = (events, extra) =>
      call('start_recording_replay', { request: { sessionId: recordings[0].sessionId, events, ...extra } });
    // The X server's only pointer is the XTEST one, and the recorder leaves the moves of an injected
    // drag out as not the user's: the move a real mouse reports between the first recording's second
    // press and its release is put back, half way between them.
    const withDragMove = (events) => {
      const presses = events.flatMap((e, i) => (e.eventType === 'mouse.down' ? [i] : []));
      const release = events.findIndex((e, i) => i > presses[1] && e.eventType === 'mouse.click');
      const [down, up] = [events[presses[1]], events[release]];
      const half = (a, b) => (a + b) / 2;
      const coords = { windowX: half(down.coords.windowX, up.coords.windowX), windowY: half(down.coords.windowY, up.coords.windowY),
                       screenX: half(down.coords.screenX, up.coords.screenX), screenY: half(down.coords.screenY, up.coords.screenY) };
      const { button, ...release_facts } = up;
      const move = { ...release_facts, eventType: 'mouse.move', timeMs: Math.floor(half(down.timeMs, up.timeMs)), coords };
      return [...events.slice(0, release), move, ...events.slice(release)];
    };
    const joined = () => {
      const events = [];
      for (const recording of [{ events: withDragMove(recordings[0].events) }, ...recordings.slice(1)]) {
        const first = recording.events[0].timeMs;
        const base = events.length ? events[events.length - 1].timeMs + 300 : first;
        for (const e of recording.events) events.push({ ...e, timeMs: e.timeMs - first + base });
      }
      return events;
    };
    const commands = {
      record: () => call('start_recording'),
      stop: async () => {
        const answer = await call('stop_recording');
        if (answer.ok) {
          answer.ok.events = answer.ok.events.filter((e) => !(e.eventType === 'mouse.move' && e.coords && e.coords.screenX === 1));
          recordings.push(answer.ok);
        }
        return answer;
      },
      replay: () => replay(joined(), { replayMode: 'fixed', replayCount: 1 }),
      gap: () => {
        const down = recordings[0].events.find((e) => e.eventType === 'key.down');
        const up = recordings[0].events.find((e) => e.eventType === 'key.up');
        return replay([{ ...down, timeMs: 1000 }, { ...up, timeMs: 11000 }], { replayMode: 'fixed', replayCount: 1 });
      },
      loop: () => replay(recordings[0].events, { replayMode: 'loop' }),
      'stop-replay': () => call('stop_recording_replay', { source: 'e2e' }),
      drag: () => once('drag', args.drag),
      'drag-page-stop': async () => {
        const started = await once('drag', args.drag);
        const { left, top } = args.path;
        for (;;) {
          const p = await cursor();
          const index = Math.floor((p.y - top) / args.path.row) * args.path.width + (p.x - left);
          if (p.y >= top && p.x >= left && index >= 50) break;
          await new Promise((r) => setTimeout(r, 5));
        }
        return { started, stopped: await call('stop_recording_replay', { source: 'user' }) };
      },
      keys: () => once('keys', args.keys),
      text: () => once('text', [{ ...args.text, text: 'x'.repeat(args.text.length) }]),
      spin: async () => {
        const began = Date.now();
        const started = await call('start_recording_replay', {
          request: { sessionId: 'spin', events: [{ eventType: 'mouse.wheel', ts: 't', timeMs: 5 }] },
        });
        const config = await call('get_config');
        const stopped = await call('stop_recording_replay', { source: 'user' });
        return { started, configAnswered: 'ok' in config, stopped, steps, ms: Date.now() - began };
      },
      large: async () => {
        // Events of a kind that calls no tool and of no window, so nothing is typed or clicked.
        const events = [];
        for (let i = 0; i < 100000; ++i)
          events.push({ eventType: 'mouse.wheel', ts: '2026-12-19T12:00:00+00:00', timeMs: 1000 + i * 10,
                        coords: { screenX: i % 1920, screenY: i % 1080 }, data: { source: 'hook', delta: 120, pad: 'x'.repeat(180) } });
        const order = [];
        const noted = (name, p) => p.then((a) => { order.push(name); return a; });
        const [started, stopped, config] = await Promise.all([
          noted('start', call('start_recording_replay', { request: { sessionId: 'large', events, replayMode: 'fixed', replayCount: 1 } })),
          noted('stop', call('stop_recording_replay', { source: 'user' })),
          noted('config', call('get_config')),
        ]);
        return { started, stopped, configAnswered: 'ok' in config, order };
      },
      label: () => call('start_recording_replay', { request: { sessionId: 'label', events: [], windowLabel: 'new' } }),
      refusals: async () => {
        const request = { request: { sessionId: 'refused', events: [] } };
        const answers = {};
        await call('start_recording');
        answers.recording = await call('start_recording_replay', request);
        await call('stop_recording');
        await call('start_click');
        answers.clicking = await call('start_recording_replay', request);
        await call('stop_click');
        const reading = new Promise((resolve) => {
          onTrace = (r) => { if (r.event === 'runtime.step' && r.payload.step === 'ReadScreen') resolve(); };
        });
        answers.run = await call('run_runtime_task', { taskInput: 'e2e' });
        await reading;
        answers.finding = await call('start_recording_replay', request);
        const ended = new Promise((resolve) => { onTrace = (r) => { if (r.event === 'runtime.result') resolve(); }; });
        await call('stop_runtime_task', { source: 'e2e' });
        await ended;
        return answers;
      },
    };
    (async () => {
      log({ ready: true });
      let done = 0;
      for (;;) {
        const p = await ipc.invoke('get_cursor_position');
        if (p.x === 1 && p.y === done + 1 && p.y <= window.E2E_PLAN.length) {
          const name = window.E2E_PLAN[done];
          const answer = await commands[name]();
          done += 1;
          log({ step: done, name, answer });
          continue;
        }
        await new Promise((r) => setTimeout(r, 20));
      }
    })();
  }
)JS";

std::vector<json> page_logs(const std::string& output) { return velto::testing::page_reports(output, "E2E"); }

// The replay records the page heard, in order.
std::vector<json> replay_records(VeltoProcess& app) {
  std::vector<json> records;
  for (auto& log : page_logs(app.output()))
    if (log.value("trace", "").starts_with("recording.replay")) records.push_back(std::move(log));
  return records;
}

std::vector<json> of_kind(const std::vector<json>& events, std::initializer_list<std::string_view> kinds) {
  std::vector<json> found;
  for (const auto& event : events)
    if (std::ranges::find(kinds, event.value("event", "")) != kinds.end()) found.push_back(event);
  return found;
}

bool no_key_down(::Display* display) {
  char keys[32];
  XQueryKeymap(display, keys);
  return std::ranges::all_of(keys, [](char byte) { return byte == 0; });
}

class ReplayE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
    XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
  }
  void TearDown() override {
    if (display_) XCloseDisplay(display_);
  }

  fs::path home() const { return dir_ / "home"; }

  void start(const std::vector<std::string>& plan, const json& args = json::object()) {
    const auto script = dir_ / "e2e.js";
    std::ofstream(script) << "window.E2E_PLAN = " << json(plan).dump() << ";\nwindow.E2E_ARGS = " << args.dump()
                          << ";\n" << kPageScript;
    app_ = std::make_unique<VeltoProcess>(home(), std::vector<std::string>{},
                                          std::vector<std::string>{"VELTO_PAGE_CONSOLE=1",
                                                                   "VELTO_E2E_PAGE_SCRIPT=" + script.string()});
    ASSERT_TRUE(app_->wait_for_text("CONSOLE LOG E2E {\"ready\"", 30s)) << app_->output();
  }

  // Runs the plan's next step and answers what the command answered.
  json step() {
    ++steps_;
    XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, 1, steps_);
    XSync(display_, False);
    const std::string marker = "CONSOLE LOG E2E {\"step\":" + std::to_string(steps_) + ",";
    if (!app_->wait_for_text(marker, 60s)) {
      ADD_FAILURE() << "step " << steps_ << " did not answer\n" << app_->output();
      return json();
    }
    for (auto& log : page_logs(app_->output()))
      if (log.contains("name") && log["step"] == steps_) return log["answer"];
    return json();
  }

  // The replay records of one run whose event or step id is `name` (every one for an empty name).
  std::vector<json> records_of(std::uint64_t run_id, const std::string& name) {
    std::vector<json> found;
    for (auto& record : replay_records(*app_)) {
      if (record["payload"].value("run_id", std::uint64_t{0}) != run_id) continue;
      if (name.empty() || record["trace"] == name || record.value("step", json()) == name) found.push_back(record);
    }
    return found;
  }

  std::optional<json> wait_for_result() {
    if (!app_->wait_for_text("\"trace\":\"recording.replay_result\"", 60s)) return std::nullopt;
    for (const auto& record : replay_records(*app_))
      if (record["trace"] == "recording.replay_result") return record["payload"];
    return std::nullopt;
  }

  void send(platform::InputRecord record) {
    std::vector<platform::InputRecord> records{record};
    ASSERT_EQ(input_->send_input(records), 1u);
  }
  // Each input is recorded before the test goes on: it waits for the release to be streamed (mouse
  // moves are not streamed, but they come before the release in the recorder's queue).
  void click_at(const platform::Rect& client, int x, int y) {
    ASSERT_TRUE(input_->set_cursor_pos({client.left + x, client.top + y}));
    const auto before = stream_count("mouse.click");
    send(platform::MouseInput{0, 0, 0, platform::kMouseEventLeftDown, 0, 0});
    send(platform::MouseInput{0, 0, 0, platform::kMouseEventLeftUp, 0, 0});
    ASSERT_TRUE(eventually([&] { return stream_count("mouse.click") > before; }, 20s)) << app_->output();
  }
  void drag(const platform::Rect& client, std::vector<platform::Point> path) {
    ASSERT_TRUE(input_->set_cursor_pos({client.left + path[0].x, client.top + path[0].y}));
    const auto before = stream_count("mouse.click");
    const auto pressed = stream_count("mouse.down");
    send(platform::MouseInput{0, 0, 0, platform::kMouseEventLeftDown, 0, 0});
    // The hooks read the pointer when they handle the press, so it stays put until then.
    ASSERT_TRUE(eventually([&] { return stream_count("mouse.down") > pressed; }, 20s)) << app_->output();
    for (std::size_t i = 1; i < path.size(); ++i)
      ASSERT_TRUE(input_->set_cursor_pos({client.left + path[i].x, client.top + path[i].y}));
    send(platform::MouseInput{0, 0, 0, platform::kMouseEventLeftUp, 0, 0});
    ASSERT_TRUE(eventually([&] { return stream_count("mouse.click") > before; }, 20s)) << app_->output();
  }
  void type_key(std::uint16_t vk) {
    const auto before = stream_count("key.up");
    send(platform::KeyboardInput{vk, 0, 0, 0, 0});
    send(platform::KeyboardInput{vk, 0, platform::kKeyEventKeyUp, 0, 0});
    ASSERT_TRUE(eventually([&] { return stream_count("key.up") > before; }, 20s)) << app_->output();
  }
  std::size_t stream_count(const std::string& type) {
    const std::string text = "\"eventType\":\"" + type + "\"";
    const std::string& output = app_->output();
    std::size_t count = 0;
    for (std::size_t at = 0; (at = output.find(text, at)) != std::string::npos; at += text.size()) ++count;
    return count;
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

  ::Display* display_ = nullptr;
  TempDir dir_;
  std::unique_ptr<VeltoProcess> app_;
  int steps_ = 0;
  std::shared_ptr<platform::Windows> windows_ = platform::default_windows();
  std::shared_ptr<platform::Input> input_ = platform::default_input();
};

TEST_F(ReplayE2eTest, PlaysRecordedInputIntoTheWindowsWhereTheyAreNowAndStops) {
  XTestWindow first{{.klass = "VeltoE2eReplayFirst", .title = "Replayed first", .x = 100, .y = 100, .width = 300,
                     .height = 200}};
  XTestWindow second{{.klass = "VeltoE2eReplaySecond", .title = "Replayed second", .x = 1200, .y = 100,
                      .width = 300, .height = 200}};
  ASSERT_TRUE(first.ready() && second.ready());
  start({"record", "stop", "record", "stop", "replay", "gap", "stop-replay", "loop"});

  // Recording 1 in the first window: a click, a drag (its press and release: see the page for its
  // move), the key A. Recording 2 in the second: a click and the key B.
  ASSERT_TRUE(velto::testing::bring_to_front(*windows_, first.window()));
  auto client = windows_->client_rect_on_screen(first.window());
  ASSERT_TRUE(client);
  ASSERT_TRUE(step().contains("ok"));
  click_at(*client, 40, 30);
  drag(*client, {{60, 50}, {80, 70}, {100, 90}});
  type_key('A');
  const json recorded_first = step();
  ASSERT_TRUE(recorded_first.contains("ok")) << recorded_first;
  ASSERT_TRUE(velto::testing::bring_to_front(*windows_, second.window()));
  client = windows_->client_rect_on_screen(second.window());
  ASSERT_TRUE(client);
  ASSERT_TRUE(step().contains("ok"));
  click_at(*client, 50, 60);
  type_key('B');
  ASSERT_TRUE(step().contains("ok"));

  // The first window moves and doubles in size; the second comes to the front.
  XMoveResizeWindow(display_, first.window(), 600, 400, 600, 400);
  XSync(display_, False);
  ASSERT_TRUE(eventually([&] {
    const auto now = windows_->client_rect_on_screen(first.window());
    return now && now->width() == 600 && now->height() == 400 && now->left != client->left;
  }, 20s));
  const auto moved = *windows_->client_rect_on_screen(first.window());
  (void)first.drain();
  (void)second.drain();

  const json started = step();
  ASSERT_TRUE(started.contains("ok")) << started;
  EXPECT_EQ(started["ok"]["replayRunId"], 2000000);
  auto result = wait_for_result();
  ASSERT_TRUE(result) << app_->output();
  EXPECT_EQ((*result)["status"], "completed") << app_->output();

  const auto seen_first = first.drain();
  const auto seen_second = second.drain();
  const auto input_first = of_kind(seen_first, {"button_press", "button_release", "key_press", "key_release"});
  std::vector<std::string> got;
  for (const auto& e : input_first)
    got.push_back(e["event"].get<std::string>() + (e["event"].get<std::string>().starts_with("key")
                                                         ? " " + std::to_string(e["keysym"].get<unsigned long>())
                                                         : " " + e["x"].dump() + "," + e["y"].dump()));
  // Client points doubled with the window: (40, 30) -> (80, 60); the drag (60, 50) -> (100, 90)
  // as (120, 100) -> (200, 180).
  EXPECT_EQ(got, (std::vector<std::string>{"button_press 80,60", "button_release 80,60", "button_press 120,100",
                                           "button_release 200,180", "key_press " + std::to_string(XK_a),
                                           "key_release " + std::to_string(XK_a)}))
      << first.options().title;
  for (const auto& e : of_kind(seen_first, {"button_press"}))
    EXPECT_EQ(e["x_root"].get<int>() - e["x"].get<int>(), moved.left) << "the window's new place";
  got.clear();
  for (const auto& e : of_kind(seen_second, {"button_press", "button_release", "key_press", "key_release"}))
    got.push_back(e["event"].get<std::string>() + (e["event"].get<std::string>().starts_with("key")
                                                         ? " " + std::to_string(e["keysym"].get<unsigned long>())
                                                         : " " + e["x"].dump() + "," + e["y"].dump()));
  EXPECT_EQ(got, (std::vector<std::string>{"button_press 50,60", "button_release 50,60",
                                           "key_press " + std::to_string(XK_b), "key_release " + std::to_string(XK_b)}));
  // The focus went to the first window for its events, then to the second: the first window's input
  // all came before the second's.
  ASSERT_FALSE(of_kind(seen_first, {"focus_in"}).empty()) << json(seen_first).dump();
  ASSERT_FALSE(of_kind(seen_second, {"focus_in"}).empty()) << json(seen_second).dump();
  ASSERT_FALSE(input_first.empty());
  const auto seen_second_input = of_kind(seen_second, {"button_press"});
  ASSERT_FALSE(seen_second_input.empty());
  EXPECT_LE(input_first.back()["time"].get<unsigned long>(), seen_second_input.front()["time"].get<unsigned long>());
  EXPECT_EQ(windows_->foreground_window(), second.window());

  // A stop during a 10 s gap: the key pressed before it is released, and the release recorded after
  // the gap is never played.
  const json gap = step();
  ASSERT_TRUE(gap.contains("ok")) << gap;
  EXPECT_EQ(gap["ok"]["replayRunId"], 2000001);
  ASSERT_TRUE(first.wait_for_event("key_press", 20s));
  ASSERT_TRUE(eventually([&] { return !records_of(2000001, "replay-0").empty(); }, 20s)) << app_->output();
  EXPECT_FALSE(no_key_down(display_)) << "the key is held through the gap";
  const json stopped = step();
  EXPECT_TRUE(stopped.contains("ok")) << stopped;
  ASSERT_TRUE(eventually([&] { return !records_of(2000001, "recording.replay_result").empty(); }, 20s));
  EXPECT_TRUE(records_of(2000001, "replay-1").empty()) << "the release after the gap was played";
  const json gap_result = records_of(2000001, "recording.replay_result")[0]["payload"];
  EXPECT_EQ(gap_result["status"], "aborted");
  EXPECT_EQ(gap_result["stop_reason"], "user_stop");
  ASSERT_TRUE(first.wait_for_event("key_release", 20s));
  XSync(display_, False);
  EXPECT_TRUE(no_key_down(display_));

  // The panic hotkey ends a loop once it has come round at least once.
  const json loop = step();
  ASSERT_TRUE(loop.contains("ok")) << loop;
  EXPECT_EQ(loop["ok"]["replayRunId"], 2000002);
  ASSERT_TRUE(eventually([&] {
    std::size_t presses = 0;
    for (const auto& r : records_of(2000002, ""))
      if (r["payload"].value("event_type", "") == "mouse.down") ++presses;
    return presses >= 3;  // two presses a pass
  }, 60s)) << app_->output();
  press_panic_hotkey();
  ASSERT_TRUE(eventually([&] { return !records_of(2000002, "recording.replay_result").empty(); }, 20s))
      << app_->output();
  const json loop_result = records_of(2000002, "recording.replay_result")[0]["payload"];
  EXPECT_EQ(loop_result["status"], "aborted");
  EXPECT_EQ(loop_result["stop_reason"], "user_stop");
  XSync(display_, False);
  EXPECT_TRUE(no_key_down(display_));
}

// A Find & Click run needs a template set; its template is one the window does not show, so the run
// keeps reading the screen until it is stopped.
void write_runtime_config(const fs::path& home, const XTestWindow& target) {
  constexpr int kSide = 32;
  std::vector<std::uint8_t> pixels;
  for (int i = 0; i < kSide * kSide; ++i)
    pixels.insert(pixels.end(), {static_cast<std::uint8_t>(i % 251), static_cast<std::uint8_t>(i * 7 % 253), 90, 255});
  const auto png = velto::screen::encode_png(pixels, kSide, kSide);
  ASSERT_TRUE(png);
  const auto templates = home / "data" / "com.velto.app" / "templates";
  fs::create_directories(templates);
  std::ofstream(templates / "absent.png", std::ios::binary)
      .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
  json window = {{"hwnd", target.window()}, {"pid", target.pid()}, {"exe", "velto_x_test_window"},
                 {"cacheHwnd", target.window()}, {"cachePid", target.pid()}};
  json config = json::parse(std::ifstream(VELTO_DEFAULT_CONFIG));
  config["behavior"]["runtimeTrackingEnabled"] = false;
  config["behavior"]["templateSets"] = {{{"id", "e2e-set"}, {"windowTarget", window},
                                         {"variants", {{{"templateRef", "templates/absent.png"},
                                                        {"targetSpec", {{"match", {{"threshold", 0.9}}}}}}}}}};
  config["behavior"]["modeState"] = {{"dynamicTrack", {{"templateSetId", "e2e-set"},
                                                       {"activeTemplateRef", "templates/absent.png"}}}};
  fs::create_directories(home / "config" / "com.velto.app");
  std::ofstream(home / "config" / "com.velto.app" / "config.json") << config.dump();
}

TEST_F(ReplayE2eTest, AReplayIsRefusedWhileAnotherActivityRuns) {
  XTestWindow target{{.klass = "VeltoE2eReplayTarget", .title = "Find and click target", .x = 200, .y = 600}};
  ASSERT_TRUE(target.ready());
  write_runtime_config(home(), target);
  start({"refusals", "label"});
  ASSERT_TRUE(velto::testing::bring_to_front(*windows_, target.window()));
  const json answers = step();
  EXPECT_EQ(answers["recording"], (json{{"error", "recording_active"}})) << answers;
  EXPECT_EQ(answers["clicking"], (json{{"error", "tolvane_running"}})) << answers;
  EXPECT_TRUE(answers["run"].contains("ok")) << answers;
  EXPECT_EQ(answers["finding"], (json{{"error", "runtime_running"}})) << answers;
  EXPECT_EQ(replay_records(*app_), std::vector<json>{}) << "no replay started";

  // Once the run is over, a replay that names the page's window gives that window the focus.
  ASSERT_TRUE(velto::testing::bring_to_front(*windows_, target.window()));
  const json label = step();
  ASSERT_TRUE(label.contains("ok")) << label;
  ASSERT_TRUE(eventually([&] { return !records_of(label["ok"]["replayRunId"], "recording.replay_result").empty(); }, 20s));
  EXPECT_TRUE(eventually([&] {
    return windows_->window_process_id(windows_->foreground_window()) == static_cast<std::uint32_t>(app_->pid());
  }, 20s)) << "the foreground window is " << windows_->foreground_window();
}

// A recorded drag of 3,000 points (some 24 s with the button down) across the client area of
// `window`, zig-zagging along rows `kRow` pixels apart so that no two points are the same. The press
// and the release name the window, as the recorder writes them; the moves give screen points.
constexpr int kPathLeft = 10, kPathTop = 20, kPathWidth = 580, kRow = 30, kPathPoints = 3000;

platform::Point path_point(int index) { return {kPathLeft + index % kPathWidth, kPathTop + index / kPathWidth * kRow}; }

json drag_events(const XTestWindow& window, const platform::Rect& client) {
  const json data = {{"window_hwnd", window.window()}, {"window_pid", window.pid()},
                     {"window_class", window.options().klass}, {"coord_space", "client"},
                     {"client_width", client.width()}, {"client_height", client.height()}};
  const auto event = [&](const char* type, int index, bool named) {
    const auto p = path_point(index);
    json coords = {{"windowX", named ? json(p.x) : json()}, {"windowY", named ? json(p.y) : json()},
                   {"screenX", client.left + p.x}, {"screenY", client.top + p.y}};
    json e = {{"eventType", type}, {"ts", "t"}, {"timeMs", 1000}, {"coords", coords}};
    if (named) e["data"] = data;
    if (named) e["button"] = "left";
    return e;
  };
  json events = json::array({event("mouse.down", 0, true)});
  for (int i = 1; i + 1 < kPathPoints; ++i) events.push_back(event("mouse.move", i, false));
  events.push_back(event("mouse.click", kPathPoints - 1, true));
  return events;
}

// The pointer's button mask on the X server.
unsigned pointer_mask(::Display* display, int* root_x = nullptr, int* root_y = nullptr) {
  Window root = 0, child = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rx, &ry, &wx, &wy, &mask);
  if (root_x) *root_x = rx;
  if (root_y) *root_y = ry;
  return mask;
}

TEST_F(ReplayE2eTest, EveryWayOfStoppingEndsADragUnderWayAndReleasesTheButton) {
  XTestWindow target{{.klass = "VeltoE2eDragTarget", .title = "Dragged across", .x = 300, .y = 450, .width = 700,
                      .height = 300}};
  ASSERT_TRUE(target.ready());
  const auto client = windows_->client_rect_on_screen(target.window());
  ASSERT_TRUE(client);
  start({"drag-page-stop", "drag", "drag"},
        {{"recordSkill", true},
         {"drag", drag_events(target, *client)},
         {"path", {{"left", client->left + kPathLeft}, {"top", client->top + kPathTop}, {"width", kPathWidth},
                   {"row", kRow}}}});
  // The drag is under way once the button is down and the pointer has passed the path's 50th point.
  const auto drag_under_way = [&] {
    return eventually([&] {
      int x = 0, y = 0;
      const unsigned mask = pointer_mask(display_, &x, &y);
      const int index = (y - client->top - kPathTop) / kRow * kPathWidth + (x - client->left - kPathLeft);
      return (mask & Button1Mask) != 0 && y >= client->top + kPathTop && index >= 50;
    }, 30s);
  };
  struct Way {
    const char* what;
    std::function<void()> stop;  // none: the page stops the drag itself
  } ways[] = {
      {"stop_recording_replay from the page", nullptr},
      {"the panic hotkey", [&] { press_panic_hotkey(); }},
      {"the start/stop hotkey, through the page",
       [&] {
         XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, XK_F8), True, CurrentTime);
         XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, XK_F8), False, CurrentTime);
         XSync(display_, False);
       }},
  };
  std::uint64_t run_id = 2000000;
  for (const auto& way : ways) {
    (void)target.drain();
    const json started = step();
    const json& answer = way.stop ? started : started["started"];
    ASSERT_TRUE(answer.contains("ok")) << way.what << ": " << started;
    EXPECT_EQ(answer["ok"]["replayRunId"], run_id) << way.what;
    if (way.stop) {
      ASSERT_TRUE(drag_under_way()) << way.what << "\n" << app_->output();
      way.stop();
    } else {
      EXPECT_TRUE(started["stopped"].contains("ok")) << way.what << ": " << started;
    }
    ASSERT_TRUE(eventually([&] { return !records_of(run_id, "recording.replay_result").empty(); }, 60s))
        << way.what << "\n" << app_->output();
    const json result = records_of(run_id, "recording.replay_result")[0]["payload"];
    EXPECT_EQ(result["status"], "aborted") << way.what;
    EXPECT_EQ(result["stop_reason"], "user_stop") << way.what;
    XSync(display_, False);
    EXPECT_EQ(pointer_mask(display_) & Button1Mask, 0u) << way.what << ": the button is still down";
    // The window saw the press and a release part-way along the path, not at its end.
    const auto seen = target.drain();
    const auto presses = of_kind(seen, {"button_press"});
    const auto releases = of_kind(seen, {"button_release"});
    ASSERT_EQ(presses.size(), 1u) << way.what << ": " << json(seen).dump();
    ASSERT_EQ(releases.size(), 1u) << way.what << ": " << json(seen).dump();
    const int released_at =
        (releases[0]["y"].get<int>() - kPathTop) / kRow * kPathWidth + (releases[0]["x"].get<int>() - kPathLeft);
    EXPECT_GE(released_at, 50) << way.what;
    EXPECT_LT(released_at, kPathPoints - 1) << way.what << ": the drag ran to its end";
    ++run_id;
  }
  EXPECT_TRUE(app_->wait_for_text(R"(CONSOLE LOG E2E {"hotkey":{"ok":null}})", 10s)) << "the page stopped it";
  EXPECT_TRUE(no_key_down(display_));
}

TEST_F(ReplayE2eTest, AStopEndsALongTextBetweenTwoWholeCharacters) {
  XTestWindow target{{.klass = "VeltoE2eTextTarget", .title = "Typed into", .x = 300, .y = 450}};
  ASSERT_TRUE(target.ready());
  constexpr int kLength = 200000;
  const json text = {{"eventType", "text.input"}, {"ts", "t"}, {"timeMs", 1000}, {"length", kLength},
                     {"data", {{"window_hwnd", target.window()}, {"window_pid", target.pid()},
                               {"window_class", target.options().klass}}}};
  start({"text", "stop-replay"}, {{"text", text}});
  ASSERT_TRUE(step().contains("ok"));
  // The text is under way once the window has had some of it.
  std::size_t presses = 0, releases = 0;
  const auto count = [&](const json& e) {
    presses += e["event"] == "key_press";
    releases += e["event"] == "key_release";
  };
  ASSERT_TRUE(target.wait_for(
      [&](const json& e) {
        count(e);
        return presses >= 50;
      },
      60s))
      << app_->output();
  EXPECT_TRUE(step().contains("ok"));
  const auto result = wait_for_result();
  ASSERT_TRUE(result) << app_->output();
  EXPECT_EQ((*result)["status"], "aborted");
  EXPECT_EQ((*result)["stop_reason"], "user_stop");
  XSync(display_, False);
  EXPECT_TRUE(no_key_down(display_)) << "a character is still down";
  for (const auto& e : target.drain()) count(e);
  EXPECT_LT(presses, static_cast<std::size_t>(kLength)) << "the whole text was typed";
  EXPECT_EQ(presses, releases) << "every character typed was typed whole";
}

TEST_F(ReplayE2eTest, AKeyPressedUnderOneNameAndAnotherIsReleasedAsPressed) {
  XTestWindow target{{.klass = "VeltoE2eKeyTarget", .title = "Keys pressed", .x = 300, .y = 450}};
  ASSERT_TRUE(target.ready());
  const json data = {{"window_hwnd", target.window()}, {"window_pid", target.pid()},
                     {"window_class", target.options().klass}};
  // The first press names B by its vk_code and A by its code: the key tool presses B. The second
  // names only A. Neither is released by the recording.
  json first = {{"eventType", "key.down"}, {"ts", "t"}, {"timeMs", 1000}, {"code", "vk_41"}, {"data", data}};
  first["data"]["vk_code"] = 66;
  const json second = {{"eventType", "key.down"}, {"ts", "t"}, {"timeMs", 1000}, {"code", "vk_41"}, {"data", data}};
  start({"keys"}, {{"keys", {first, second}}});
  const json started = step();
  ASSERT_TRUE(started.contains("ok")) << started;
  const auto result = wait_for_result();
  ASSERT_TRUE(result) << app_->output();
  EXPECT_EQ((*result)["status"], "completed") << app_->output();
  XSync(display_, False);
  EXPECT_TRUE(no_key_down(display_)) << "a key the replay pressed is still down";
  std::vector<std::string> got;
  for (const auto& e : of_kind(target.drain(), {"key_press", "key_release"}))
    got.push_back(e["event"].get<std::string>() + " " + std::to_string(e["keysym"].get<unsigned long>()));
  // Held keys are released newest first.
  EXPECT_EQ(got, (std::vector<std::string>{"key_press " + std::to_string(XK_b), "key_press " + std::to_string(XK_a),
                                           "key_release " + std::to_string(XK_a),
                                           "key_release " + std::to_string(XK_b)}));
}

// A request of 100,000 events is read off the GTK thread; the calls sent behind it wait their turn,
// so the stop finds the replay it was sent after and ends it, and every call is answered in order.
TEST_F(ReplayE2eTest, ACallSentBehindALargeReplayIsAnsweredAfterItAndItsStopEndsIt) {
  start({"large"});
  const json large = step();
  ASSERT_TRUE(large.contains("started")) << large;
  ASSERT_TRUE(large["started"].contains("ok")) << large;
  EXPECT_EQ(large["stopped"], (json{{"ok", nullptr}})) << large;
  EXPECT_EQ(large["configAnswered"], true) << large;
  EXPECT_EQ(large["order"], (json{"start", "stop", "config"})) << large;
  const auto result = wait_for_result();
  ASSERT_TRUE(result) << app_->output();
  EXPECT_EQ((*result)["status"], "aborted");
  EXPECT_EQ((*result)["stop_reason"], "user_stop");
  const auto run_id = large["started"]["ok"]["replayRunId"].get<std::uint64_t>();
  const auto started = records_of(run_id, "recording.replay_start");
  ASSERT_EQ(started.size(), 1u) << app_->output();
  EXPECT_EQ(started[0]["payload"]["events_count"], 100000);
}

TEST_F(ReplayE2eTest, ALoopOfPassesThatTakeNoTimeLeavesThePageAnsweringAndStops) {
  start({"spin"});
  // The loop starts, the page asks for the settings while it runs, then stops it: each answer
  // comes back through the page's own bridge.
  const json spun = step();
  ASSERT_TRUE(spun.contains("started")) << spun;
  EXPECT_TRUE(spun["started"].contains("ok")) << spun;
  EXPECT_EQ(spun["configAnswered"], true) << spun;
  EXPECT_TRUE(spun["stopped"].contains("ok")) << spun;
  // At most 20 passes a second, one step record each (and the first pass at once).
  EXPECT_LE(spun["steps"].get<double>(), 1 + 20 * spun["ms"].get<double>() / 1000) << spun;
  const auto result = wait_for_result();
  ASSERT_TRUE(result) << app_->output();
  EXPECT_EQ((*result)["status"], "aborted");
  EXPECT_EQ((*result)["stop_reason"], "user_stop");
}

}  // namespace
