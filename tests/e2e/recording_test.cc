// Recording through the whole program: the real page calls the recording commands through the real
// bridge, the user's clicks and typing into a helper window are recorded with the window's facts,
// the start/stop hotkey (F8) makes the page stop the recording and stays out of it, a start while
// the click loop runs is refused, and the page keeps up with a thousand events a second and streams
// and stores them in the recording's order.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/page_reports.h"
#include "e2e/stored_recordings.h"
#include "e2e/velto_process.h"
#include "support/front_window.h"
#include "support/keyboard_focus.h"
#include "platform/input.h"
#include "platform/virtual_keys.h"
#include "platform/windows.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "support/x_test_window.h"

namespace {

constexpr std::uint16_t kF8 = 0x77;

using namespace std::chrono_literals;
using velto::testing::kStoredEventsScript;
using velto::testing::TempDir;
using velto::testing::VeltoProcess;
using velto::testing::XTestWindow;
namespace platform = velto::platform;

// The page: records every recording trace and answer on the console; starts a recording at once and
// stops it when the start/stop hotkey fires, as the Record skill does; then proves the click-run
// refusal.
constexpr const char* kPageScript = R"JS(
  const ipc = window.__VELTO_IPC__;
  const log = (o) => console.log('E2E ' + JSON.stringify(o));
  const attempt = async (name, args) => {
    try { return { ok: await ipc.invoke(name, args) }; } catch (error) { return { error: String(error) }; }
  };
  if (ipc.label === 'new') {
    ipc.listen('trace-event', (e) => { if (String(e.payload.event).startsWith('recording.')) log({ trace: e.payload }); });
    ipc.listen('hotkey-apply-and-toggle', async () => {
      const stopped = await attempt('stop_recording');
      log({ stopped });
      const clicking = await attempt('start_click');
      const refused = await attempt('start_recording');
      await attempt('stop_click');
      log({ refused, clicking });
    });
    (async () => {
      const pushedIdle = await attempt('push_recording_event', { event: { eventType: 'key.down', ts: 't', timeMs: 1 } });
      const session = await attempt('start_recording');
      log({ session, pushedIdle });
    })();
  }
)JS";

std::vector<nlohmann::json> page_logs(const std::string& output) { return velto::testing::page_reports(output, "E2E"); }

std::optional<nlohmann::json> logged(VeltoProcess& app, const std::string& key) {
  for (auto& log : page_logs(app.output())) {
    if (log.contains(key)) return log[key];
  }
  return std::nullopt;
}

platform::InputRecord button(std::uint32_t flags) { return platform::MouseInput{0, 0, 0, flags, 0, 0}; }
platform::InputRecord key(std::uint16_t vk, bool up) {
  return platform::KeyboardInput{vk, 0, up ? platform::kKeyEventKeyUp : 0u, 0, 0};
}

TEST(RecordingE2eTest, RecordsTheUsersInputUntilTheStartStopHotkeyAndAnswersThroughThePage) {
  TempDir dir;
  auto script = dir / "script.js";
  std::ofstream(script) << kPageScript;
  XTestWindow helper{{.klass = "VeltoE2eRecorded", .title = "Recorded by the program", .x = 100, .y = 600,
                      .width = 300, .height = 200}};
  ASSERT_TRUE(helper.ready());
  VeltoProcess app(dir / "home", {}, {"VELTO_PAGE_CONSOLE=1", "VELTO_E2E_PAGE_SCRIPT=" + script.string()});
  ASSERT_TRUE(app.wait_for_text("CONSOLE LOG E2E {\"session\"", 30s)) << app.output();
  auto started = logged(app, "session");
  ASSERT_TRUE(started);
  ASSERT_TRUE(started->contains("ok")) << *started;
  const auto& session = (*started)["ok"];
  EXPECT_EQ(session["runId"], 1000000);
  EXPECT_EQ(session["status"], "recording");
  EXPECT_EQ(session["events"], nlohmann::json::array());
  EXPECT_TRUE(session["endedAt"].is_null());
  EXPECT_EQ((*logged(app, "pushedIdle"))["error"], "recording not active");

  auto windows = platform::default_windows();
  auto input = platform::default_input();
  ASSERT_TRUE(velto::testing::bring_to_front(*windows, helper.window()));
  auto client = windows->client_rect_on_screen(helper.window());
  ASSERT_TRUE(client);
  // Each step is recorded before the next, so the pointer the hooks read is the step's own.
  auto send = [&](platform::InputRecord record, const std::string& streamed) {
    std::vector<platform::InputRecord> records{record};
    ASSERT_EQ(input->send_input(records), 1u);
    ASSERT_TRUE(app.wait_for_text(streamed, 10s)) << app.output();
  };
  ASSERT_TRUE(input->set_cursor_pos({client->left + 40, client->top + 30}));
  send(button(platform::kMouseEventLeftDown), "\"eventType\":\"mouse.down\"");
  send(button(platform::kMouseEventLeftUp), "\"eventType\":\"mouse.click\"");
  send(key('A', false), "\"code\":\"vk_41\",\"coords\":null,\"data\"");
  send(key('A', true), "\"eventType\":\"key.up\"");
  std::vector<platform::InputRecord> f8{key(kF8, false), key(kF8, true)};
  ASSERT_EQ(input->send_input(f8), 2u);
  ASSERT_TRUE(app.wait_for_text("CONSOLE LOG E2E {\"refused\"", 20s)) << app.output();

  auto stopped = logged(app, "stopped");
  ASSERT_TRUE(stopped && stopped->contains("ok")) << app.output();
  const auto& result = (*stopped)["ok"];
  EXPECT_EQ(result["status"], "completed");
  EXPECT_EQ(result["stopReason"], "user_stop");
  EXPECT_EQ(result["sessionId"], session["sessionId"]);
  EXPECT_TRUE(result["errorCode"].is_null());
  std::vector<std::string> types;
  for (const auto& e : result["events"]) {
    if (e["eventType"] != "mouse.move") types.push_back(e["eventType"]);
  }
  EXPECT_EQ(types, (std::vector<std::string>{"mouse.down", "mouse.click", "key.down", "key.up"}))
      << "F8, the start/stop hotkey, is not recorded";
  EXPECT_EQ(result["eventsCount"], result["events"].size());
  for (const auto& e : result["events"]) {
    if (e["eventType"] != "mouse.down") continue;
    EXPECT_EQ(e["coords"]["windowX"], 40.0);
    EXPECT_EQ(e["coords"]["windowY"], 30.0);
    EXPECT_EQ(e["data"]["coord_space"], "client");
    EXPECT_EQ(e["data"]["window_hwnd"], helper.window());
    EXPECT_EQ(e["data"]["window_pid"], helper.pid());
    EXPECT_EQ(e["data"]["window_class"], "VeltoE2eRecorded");
    EXPECT_EQ(e["data"]["window_title"], "Recorded by the program");
    EXPECT_EQ(e["data"]["window_exe"], XTestWindow::executable());
    EXPECT_EQ(e["data"]["client_width"], 300);
  }
  EXPECT_GE(result["hookKeyboardEvents"], 3) << "A down and up, and F8's press at least";
  EXPECT_GE(result["durationMs"], 0);

  const auto logs = page_logs(app.output());
  std::vector<nlohmann::json> results;
  for (const auto& log : logs) {
    if (log.contains("trace") && log["trace"]["event"] == "recording.result") results.push_back(log["trace"]);
  }
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]["run_id"], 1000000);
  EXPECT_GE(results[0]["payload"]["hook_keyboard_filtered"], 1) << "F8";
  EXPECT_EQ(results[0]["payload"]["hook_keyboard_installed"], true);
  EXPECT_EQ(results[0]["payload"]["keyboard_hook_seen"], true);

  auto refused = logged(app, "refused");
  ASSERT_TRUE(refused);
  EXPECT_TRUE((*logged(app, "clicking")).contains("ok")) << *logged(app, "clicking");
  EXPECT_EQ((*refused)["error"], "tolvane_running");

  // The log keeps the recording's steps but not which keys were typed.
  auto log_text = [&] {
    std::string text;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir / "home")) {
      if (entry.path().filename().string().starts_with("tolvane.log.jsonl")) {
        std::ifstream in(entry.path());
        text.append(std::istreambuf_iterator<char>(in), {});
      }
    }
    return text;
  };
  std::string text;
  ASSERT_TRUE(velto::testing::eventually([&] {
    text = log_text();
    return text.find("recording.result") != std::string::npos;
  }, 10s)) << "the log's writer puts lines out in batches";
  EXPECT_NE(text.find("recording.event"), std::string::npos);
  EXPECT_EQ(text.find("vk_41"), std::string::npos);
}

// The page: starts a recording, times a stop for a second after a ten-second burst that begins with
// the first streamed event, and reports how late its timer fired, how many events the stop's answer
// holds and how many reached the page, and how many its recording store keeps once it has written
// them all (or after 10 s).
constexpr const char* kBurstScript = R"JS(
  const ipc = window.__VELTO_IPC__;
  const log = (o) => console.log('E2E ' + JSON.stringify(o));
  if (ipc.label === 'new') {
    let streamed = 0, sessionId = null;
    // The recording's copy in local storage names how many events the page's IndexedDB holds.
    const storedCount = async () => {
      const stored = JSON.parse(localStorage.getItem('velto-recording-session.' + sessionId) || 'null');
      if (!stored || typeof stored.eventsInDatabase !== 'number') return stored ? stored.events.length : null;
      return (await storedEvents(sessionId)).length;
    };
    ipc.listen('trace-event', (e) => {
      if (e.payload.event !== 'recording.event' || streamed++ !== 0) return;
      const planned = performance.now() + 11000;
      setTimeout(async () => {
        const lateMs = Math.round(performance.now() - planned);
        const stopping = ipc.invoke('stop_recording');
        log({ lateMs });
        const answered = (await stopping).events.filter((e) => e.eventType !== 'mouse.move').length;
        for (let tries = 0; tries < 100 && (await storedCount()) !== answered; tries++) await new Promise((r) => setTimeout(r, 100));
        log({ answered, streamed, stored: await storedCount() });
      }, 11000);
    });
    ipc.invoke('start_recording').then((session) => { sessionId = session.sessionId; log({ session: sessionId }); });
  }
)JS";

TEST(RecordingE2eTest, ThePageKeepsUpWithAThousandEventsASecondAndStoresThemAll) {
  TempDir dir;
  auto script = dir / "script.js";
  std::ofstream(script) << kStoredEventsScript << kBurstScript;
  XTestWindow helper{{.klass = "VeltoE2eBurst", .title = "Typed into fast", .x = 100, .y = 600}};
  ASSERT_TRUE(helper.ready());
  VeltoProcess app(dir / "home", {}, {"VELTO_PAGE_CONSOLE=1", "VELTO_E2E_PAGE_SCRIPT=" + script.string()});
  ASSERT_TRUE(app.wait_for_text("CONSOLE LOG E2E {\"session\"", 30s)) << app.output();
  auto windows = platform::default_windows();
  ASSERT_TRUE(velto::testing::bring_to_front(*windows, helper.window()));

  // Ten seconds of key presses and releases, a thousand a second: the X server spaces them by the
  // delay that XTest gives them, 10 ms before every tenth. A batch at a time, so the helper's reports
  // are read as they come.
  ::Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const KeyCode key = XKeysymToKeycode(display, XK_k);
  constexpr int kEvents = 10000, kBatch = 200;
  for (int sent = 0; sent < kEvents; sent += kBatch) {
    for (int i = sent; i < sent + kBatch; ++i) XTestFakeKeyEvent(display, key, i % 2 == 0, i % 10 == 0 ? 10 : 0);
    XSync(display, False);
    helper.drain();
  }
  XCloseDisplay(display);

  ASSERT_TRUE(app.wait_for_text("CONSOLE LOG E2E {\"answered\"", 120s)) << "the page sent no stop";
  auto late = logged(app, "lateMs");
  ASSERT_TRUE(late);
  EXPECT_LE(late->get<int>(), 1000) << "the page's stop, timed for a second after the burst, came this late";
  auto answered = logged(app, "answered");
  ASSERT_TRUE(answered);
  EXPECT_GT(*answered, 0);
  EXPECT_EQ(*logged(app, "streamed"), *answered) << "every recorded event reached the page";
  EXPECT_EQ(*logged(app, "stored"), *answered) << "the recording store keeps every one";
}

// The page: records round after round. Each round starts a recording and reports it ready; the
// start/stop hotkey stops it, and the page reports the recorded clicks and keys as one letter each
// (d down, c click, k key down, u key up), then starts the next round.
constexpr const char* kRoundsScript = R"JS(
  const ipc = window.__VELTO_IPC__;
  const log = (o) => console.log('E2E ' + JSON.stringify(o));
  if (ipc.label === 'new') {
    let round = 0;
    const letters = { 'mouse.down': 'd', 'mouse.click': 'c', 'key.down': 'k', 'key.up': 'u' };
    // The main page starts the click loop on the same hotkey: it is stopped before the next round.
    const begin = async () => {
      round += 1;
      for (let tries = 0; ; tries++) {
        try { await ipc.invoke('stop_click'); } catch (error) {}
        try { await ipc.invoke('start_recording'); log({ ready: round }); return; } catch (error) {
          if (tries === 50) { log({ failed: round, error: String(error) }); return; }
        }
        await new Promise((r) => setTimeout(r, 100));
      }
    };
    ipc.listen('hotkey-apply-and-toggle', async () => {
      const result = await ipc.invoke('stop_recording');
      const kept = result.events.map((e) => letters[e.eventType] || '').join('');
      log({ round, kept, seen: result.hookKeyboardEvents + result.hookMouseEvents });
      begin();
    });
    begin();
  }
)JS";

// Busy loops of the test's own, ended with it.
class BusyLoops {
 public:
  explicit BusyLoops(int count) {
    for (int i = 0; i < count; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        volatile unsigned long spin = 0;
        for (;;) spin = spin + 1;
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~BusyLoops() {
    for (pid_t pid : pids_) kill(pid, SIGKILL);
    for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
  }

 private:
  std::vector<pid_t> pids_;
};

// Two thousand clicks and keys at a thousand a second, the start/stop hotkey right after them, twenty
// rounds in a row beside eight busy loops: each recording holds every click and key, in order. What
// the user did just before the stop is the part a stop that ends the hooks at once would lose.
TEST(RecordingE2eTest, KeepsEveryClickAndKeyOfABurstStoppedRightAfterIt) {
  TempDir dir;
  auto script = dir / "script.js";
  std::ofstream(script) << kRoundsScript;
  XTestWindow helper{{.klass = "VeltoE2eRounds", .title = "Clicked and typed into", .x = 100, .y = 600,
                      .width = 300, .height = 200}};
  ASSERT_TRUE(helper.ready());
  VeltoProcess app(dir / "home", {}, {"VELTO_PAGE_CONSOLE=1", "VELTO_E2E_PAGE_SCRIPT=" + script.string()});
  ASSERT_TRUE(app.wait_for_text("CONSOLE LOG E2E {\"ready\":1}", 30s)) << app.output();
  auto windows = platform::default_windows();
  ::Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  ASSERT_TRUE(velto::testing::bring_to_front_with_keyboard(*windows, display, helper.window()));
  auto client = windows->client_rect_on_screen(helper.window());
  ASSERT_TRUE(client);
  XTestFakeMotionEvent(display, -1, client->left + 50, client->top + 50, CurrentTime);
  XSync(display, False);
  const KeyCode k = XKeysymToKeycode(display, XK_k);
  const KeyCode f8 = XKeysymToKeycode(display, XK_F8);
  std::string expected_clicks, expected_keys;
  for (int i = 0; i < 500; ++i) {
    expected_clicks += "dc";
    expected_keys += "ku";
  }

  BusyLoops busy(8);
  constexpr int kRounds = 20, kBatch = 100;
  for (int round = 1; round <= kRounds; ++round) {
    if (round > 1) {
      ASSERT_TRUE(app.wait_for_text("CONSOLE LOG E2E {\"ready\":" + std::to_string(round) + "}", 60s))
          << "round " << round << app.output();
    }
    // The server spaces the events by the delay XTest gives them: one millisecond each.
    for (int sent = 0; sent < 2000; sent += kBatch) {
      for (int i = sent; i < sent + kBatch; ++i) {
        switch (i % 4) {
          case 0: XTestFakeButtonEvent(display, 1, True, 1); break;
          case 1: XTestFakeButtonEvent(display, 1, False, 1); break;
          case 2: XTestFakeKeyEvent(display, k, True, 1); break;
          default: XTestFakeKeyEvent(display, k, False, 1); break;
        }
      }
      XSync(display, False);
      helper.drain();
    }
    XTestFakeKeyEvent(display, f8, True, 0);
    XTestFakeKeyEvent(display, f8, False, 0);
    XSync(display, False);
    const std::string tag = "CONSOLE LOG E2E {\"round\":" + std::to_string(round) + ",";
    auto line = app.wait_for_text(tag, 60s);
    ASSERT_TRUE(line) << "round " << round << " was not stopped";
    auto report = nlohmann::json::parse(line->substr(line->find("{\"round\"")), nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << *line;
    // Each device keeps the server's order; between the two, a window manager's click-to-focus grab
    // holds the pointer's events back while the keys go on.
    const std::string kept = report["kept"];
    std::string clicks, keys;
    for (char c : kept) (c == 'd' || c == 'c' ? clicks : keys) += c;
    EXPECT_EQ(kept.size(), 2000u) << "round " << round << ": the hooks saw " << report["seen"];
    EXPECT_EQ(clicks, expected_clicks) << "round " << round;
    EXPECT_EQ(keys, expected_keys) << "round " << round;
    helper.drain();
  }
  XCloseDisplay(display);
}

// The page: starts a recording and, when the start/stop hotkey fires, stops it; then reports, as one
// line each, the clicks and keys of the stop's answer, those streamed to it while recording, and
// those its recording store keeps once it has written them (or after 10 s), each event as its
// type, time and button or key.
constexpr const char* kStreamOrderScript = R"JS(
  const ipc = window.__VELTO_IPC__;
  const log = (o) => console.log('E2E ' + JSON.stringify(o));
  if (ipc.label === 'new') {
    const streamed = [];
    let sessionId = null;
    const name = (e) => [e.eventType, e.timeMs, e.button || e.code || ''].join(' ');
    // The recording's copy in local storage names how many events the page's IndexedDB holds.
    const stored = async () => {
      const copy = JSON.parse(localStorage.getItem('velto-recording-session.' + sessionId) || 'null');
      if (!copy) return [];
      const events = typeof copy.eventsInDatabase === 'number' ? await storedEvents(sessionId) : copy.events;
      return events.map(name);
    };
    ipc.listen('trace-event', (e) => {
      if (e.payload.event === 'recording.event') streamed.push(name(e.payload.payload.event));
    });
    ipc.listen('hotkey-apply-and-toggle', async () => {
      const result = await ipc.invoke('stop_recording');
      // The main page answers the same hotkey by starting the click loop once the recording ends.
      try { await ipc.invoke('stop_click'); } catch (error) {}
      const answered = result.events.filter((e) => e.eventType !== 'mouse.move').map(name);
      for (let tries = 0; tries < 100 && (await stored()).length !== answered.length; tries++) {
        await new Promise((r) => setTimeout(r, 100));
      }
      log({ answered });
      log({ streamed });
      log({ stored: await stored() });
    });
    ipc.invoke('start_recording').then((session) => { sessionId = session.sessionId; log({ ready: sessionId }); });
  }
)JS";

// Two thousand clicks and keys at a thousand a second, stopped by the start/stop hotkey right after
// them: the page is handed the events in batches, and what it was streamed and what its store keeps
// are the stop's answer, event for event and in its order, with every click and key there.
TEST(RecordingE2eTest, ThePageStreamsAndStoresABurstInTheRecordingsOrder) {
  TempDir dir;
  auto script = dir / "script.js";
  std::ofstream(script) << kStoredEventsScript << kStreamOrderScript;
  XTestWindow helper{{.klass = "VeltoE2eStream", .title = "Clicked and typed into fast", .x = 100, .y = 600,
                      .width = 300, .height = 200}};
  ASSERT_TRUE(helper.ready());
  VeltoProcess app(dir / "home", {}, {"VELTO_PAGE_CONSOLE=1", "VELTO_E2E_PAGE_SCRIPT=" + script.string()});
  ASSERT_TRUE(app.wait_for_text("CONSOLE LOG E2E {\"ready\"", 30s)) << app.output();
  auto windows = platform::default_windows();
  ::Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  ASSERT_TRUE(velto::testing::bring_to_front_with_keyboard(*windows, display, helper.window()));
  auto client = windows->client_rect_on_screen(helper.window());
  ASSERT_TRUE(client);
  XTestFakeMotionEvent(display, -1, client->left + 50, client->top + 50, CurrentTime);
  XSync(display, False);
  const KeyCode k = XKeysymToKeycode(display, XK_k);
  const KeyCode f8 = XKeysymToKeycode(display, XK_F8);
  constexpr int kEvents = 2000, kBatch = 100;
  // The server spaces the events by the delay XTest gives them: one millisecond each.
  for (int sent = 0; sent < kEvents; sent += kBatch) {
    for (int i = sent; i < sent + kBatch; ++i) {
      switch (i % 4) {
        case 0: XTestFakeButtonEvent(display, 1, True, 1); break;
        case 1: XTestFakeButtonEvent(display, 1, False, 1); break;
        case 2: XTestFakeKeyEvent(display, k, True, 1); break;
        default: XTestFakeKeyEvent(display, k, False, 1); break;
      }
    }
    XSync(display, False);
    helper.drain();
  }
  XTestFakeKeyEvent(display, f8, True, 0);
  XTestFakeKeyEvent(display, f8, False, 0);
  XSync(display, False);
  XCloseDisplay(display);

  ASSERT_TRUE(app.wait_for_text("CONSOLE LOG E2E {\"stored\"", 60s)) << "the page sent no stop";
  auto answered = logged(app, "answered");
  auto streamed = logged(app, "streamed");
  auto stored = logged(app, "stored");
  ASSERT_TRUE(answered && streamed && stored);
  // Each device keeps the server's order; between the two, a window manager's click-to-focus grab
  // holds the pointer's events back while the keys go on.
  std::string clicks, keys;
  for (const auto& event : *answered) {
    const std::string text = event;
    if (text.starts_with("mouse.down")) clicks += 'd';
    if (text.starts_with("mouse.click")) clicks += 'c';
    if (text.starts_with("key.down")) keys += 'k';
    if (text.starts_with("key.up")) keys += 'u';
  }
  std::string expected_clicks, expected_keys;
  for (int i = 0; i < kEvents / 4; ++i) {
    expected_clicks += "dc";
    expected_keys += "ku";
  }
  EXPECT_EQ(answered->size(), static_cast<std::size_t>(kEvents));
  EXPECT_EQ(clicks, expected_clicks);
  EXPECT_EQ(keys, expected_keys);
  EXPECT_EQ(*streamed, *answered) << "the page was streamed the recording's events in its order";
  EXPECT_EQ(*stored, *answered) << "the page's store keeps them in that order";
}

// The page: feeds the recording store one recording of 100,000 events through the bridge's trace
// path (as the back end reports them: a start, each event, the end), waits until the store's
// IndexedDB holds them all, reports what it holds and what local storage does, chooses the Record
// skill and ends the program. Started again on the same data, it reports what the database holds
// and, when the start/stop hotkey replays the recording, how many events the replay was sent (and
// stops it). The events are pointer moves near the screen's corner, each ~280 characters of JSON.
constexpr const char* kKeepScript = R"JS(
  const ipc = window.__VELTO_IPC__;
  const log = (o) => console.log('E2E ' + JSON.stringify(o));
  const total = 100000;
  const sessionId = '7d3c1e52-5f0a-4c1e-9b7d-000000100000';
  const phaseKey = 'e2e-keep-phase';
  const event = (i) => ({
    eventType: 'mouse.move', ts: new Date(Date.UTC(2026, 11, 19) + i * 10).toISOString(), timeMs: 5000000 + i * 10,
    coords: { windowX: i % 7, windowY: 3, screenX: 2 + (i % 7), screenY: 3 }, button: null, key: null, code: null,
    text: null, modifiers: { alt: false, ctrl: false, shift: false, meta: false },
    data: { coord_space: 'client', window_class: 'VeltoE2eKept', window_title: 'Event ' + i + ' of a long recording',
            client_width: 300, client_height: 200 },
  });
  const digest = (events) => {
    let h = 2166136261;
    for (const e of events) {
      const text = JSON.stringify(e);
      for (let k = 0; k < text.length; k++) h = Math.imul(h ^ text.charCodeAt(k), 16777619) >>> 0;
    }
    return h;
  };
  const record = (name, payload) => ipc.dispatch('trace-event', {
    ts: new Date().toISOString(), run_id: 1000000, session_id: sessionId, event: name, step_id: null, payload, severity: 'info' });
  const kept = () => JSON.parse(localStorage.getItem('velto-recording-session.' + sessionId) || 'null');
  const until = async (check) => {
    for (let tries = 0; tries < 1200; tries++) {
      const value = await check();
      if (value) return value;
      await new Promise((r) => setTimeout(r, 100));
    }
    return null;
  };
  const facts = (copy) => copy && { status: copy.status, order: copy.order, eventsInDatabase: copy.eventsInDatabase,
                                    eventsCount: copy.eventsCount, inline: copy.events.length, incomplete: copy.incomplete };
  if (ipc.label === 'new' && localStorage.getItem(phaseKey) === null) {
    (async () => {
      // The root view routes the trace records once it has mounted: the start goes again until the store has it.
      const started = await until(() => {
        record('recording.start', { session_id: sessionId, run_id: 1000000, started_at: '2026-12-19T00:00:00.000Z' });
        return kept();
      });
      if (!started) { log({ stored: null, failed: 'the page took no recording start' }); return; }
      const events = Array.from({ length: total }, (_, i) => event(i));
      for (let i = 0; i < total; i += 1000) {
        for (let j = i; j < i + 1000; j++) record('recording.event', { session_id: sessionId, event: events[j] });
        await new Promise((r) => setTimeout(r, 0));
      }
      record('recording.result', { session_id: sessionId, run_id: 1000000, status: 'completed', stop_reason: 'user_stop',
                                   events_count: total, duration_ms: total * 10, ended_at: '2026-12-19T00:16:40.000Z' });
      const stored = await until(async () => {
        const copy = kept();
        if (!copy || copy.status !== 'completed' || copy.eventsInDatabase !== total) return null;
        const events = await storedEvents(sessionId);
        return events.length === total ? events : null;
      });
      let localChars = 0;
      for (let i = 0; i < localStorage.length; i++) localChars += localStorage.key(i).length + localStorage.getItem(localStorage.key(i)).length;
      localStorage.setItem('velto-new-skill', 'record');
      localStorage.setItem(phaseKey, 'recorded');
      log({ stored: stored && stored.length, same: stored !== null && digest(stored) === digest(events), localChars,
            copy: facts(kept()) });
      await ipc.invoke('exit_app');
    })();
  } else if (ipc.label === 'new') {
    let replays = 0;
    ipc.listen('trace-event', (e) => {
      const r = e.payload;
      if (r.event !== 'recording.replay_start') return;
      if (replays++ === 0) log({ replayStart: r.payload.events_count, session: r.payload.session_id });
      ipc.invoke('stop_recording_replay', { source: 'e2e' }).catch(() => {});
    });
    (async () => {
      const stored = await storedEvents(sessionId);
      const events = Array.from({ length: total }, (_, i) => event(i));
      // The strip is on screen: the start/stop hotkey reaches the root view from here on.
      await until(() => document.querySelector('[class*="new-"]'));
      log({ reloaded: stored.length, same: digest(stored) === digest(events), copy: facts(kept()) });
    })();
  }
)JS";

// A recording of 100,000 events (about 28 MB of JSON, five times what the web view's local storage
// holds) is kept whole across a restart of the program: its events go to the page's IndexedDB, local
// storage keeps only the recording's small copy, and the page started again replays every one.
TEST(RecordingE2eTest, KeepsARecordingOfAHundredThousandEventsWholeAcrossARestart) {
  TempDir dir;
  auto script = dir / "script.js";
  std::ofstream(script) << kStoredEventsScript << kKeepScript;
  const std::vector<std::string> env{"VELTO_PAGE_CONSOLE=1", "VELTO_E2E_PAGE_SCRIPT=" + script.string()};
  {
    VeltoProcess app(dir / "home", {}, env);
    ASSERT_TRUE(app.wait_for_text("CONSOLE LOG E2E {\"stored\"", 300s)) << app.output();
    EXPECT_EQ(*logged(app, "stored"), 100000) << app.output();
    EXPECT_EQ(*logged(app, "same"), true) << "the stored events are the recorded ones, in order";
    const auto copy = *logged(app, "copy");
    EXPECT_EQ(copy["status"], "completed");
    EXPECT_EQ(copy["eventsCount"], 100000);
    EXPECT_EQ(copy["inline"], 0);
    EXPECT_FALSE(copy.contains("incomplete")) << copy;
    EXPECT_LT(logged(app, "localChars")->get<int>(), 64 * 1024) << "local storage keeps only the small copy";
    EXPECT_EQ(app.wait_exit(60s), 0) << app.output();
  }
  VeltoProcess app(dir / "home", {}, env);
  ASSERT_TRUE(app.wait_for_text("CONSOLE LOG E2E {\"reloaded\"", 120s)) << app.output();
  EXPECT_EQ(*logged(app, "reloaded"), 100000);
  EXPECT_EQ(*logged(app, "same"), true);
  EXPECT_EQ((*logged(app, "copy"))["eventsInDatabase"], 100000);
  ::Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const KeyCode f8 = XKeysymToKeycode(display, XK_F8);
  // The root view subscribes to the hotkey's event a moment after the strip appears: a press before
  // that finds no listener, and is made again.
  const bool replayed = velto::testing::eventually([&] {
    XTestFakeKeyEvent(display, f8, True, CurrentTime);
    XTestFakeKeyEvent(display, f8, False, CurrentTime);
    XSync(display, False);
    return app.wait_for_text("CONSOLE LOG E2E {\"replayStart\"", 20s).has_value();
  }, 120s);
  XCloseDisplay(display);
  ASSERT_TRUE(replayed) << app.output();
  EXPECT_EQ(*logged(app, "replayStart"), 100000) << "the page sent the replay every kept event";
  EXPECT_EQ(*logged(app, "session"), "7d3c1e52-5f0a-4c1e-9b7d-000000100000");
}

}  // namespace
