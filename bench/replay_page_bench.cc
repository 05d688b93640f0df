// Timing harness of a replay in the real program with its page (needs an X display with a window
// manager: scripts/lib/xserver.sh). The page sends a recording of 6,000 events over 60 s (a move every
// 10 ms, a click and a key press every 250 ms) into a helper window, as the Record skill sends one
// back, and plays it three times; then it sends a request of 100,000 events (some 36 MB) with a stop
// and a get_config right behind it.
//  1. Lateness of each pass, first included, as the helper window sees it: the X server's times of its
//     key presses and releases against their recorded offsets, counted from the earliest start any of
//     the pass's keys implies (a pass that keeps time throughout has lateness 0). The first pass is
//     also counted from the page's start call, which adds the time the request takes to be read and
//     the replay to start.
//  2. The same recording played by a deadline loop in this process (sleep until each event's offset
//     from the pass start, then one XTest request), counted from the times it sent its keys, in the
//     same run (the helper window sees fewer of them than were sent: it says how many).
//  3. While the 100,000-event request is read: the longest the program's GTK thread leaves a
//     _NET_WM_PING to its window unanswered (a ping every 2 ms), beside the same when idle, and the
//     answers of the three calls in the order the page got them.
// With the path of another build of the program (main's, say), that build is timed too, first, in the
// same run.
//   replay_page_bench [seconds of recording, default 60] [other velto binary]
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/server_clock.h"
#include "e2e/velto_process.h"
#include "locate_peer.h"
#include "platform/windows.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "support/x_test_window.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

int kSeconds = 60;
int kEvents = kSeconds * 100;
constexpr int kPasses = 3;
constexpr int kBigEvents = 100000;
constexpr int kClientX = 200, kClientY = 200, kClientWidth = 400, kClientHeight = 300;

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  auto index = static_cast<std::size_t>(p / 100.0 * static_cast<double>(values.size() - 1) + 0.5);
  return values[index];
}

// The recording, as the page builds it too: event i at i x 10 ms; slots 0 and 1 of every 25 a press
// and release of the left button, slots 12 and 13 a press and release of A, the rest moves.
enum class Kind { move, down, up, key_down, key_up };
Kind kind_of(int i) {
  switch (i % 25) {
    case 0: return Kind::down;
    case 1: return Kind::up;
    case 12: return Kind::key_down;
    case 13: return Kind::key_up;
    default: return Kind::move;
  }
}
int move_x(int i) { return 10 + (i * 7) % 90; }
int move_y(int i) { return 10 + (i * 3) % 50; }

constexpr const char* kScript = R"JS(
  const ipc = window.__VELTO_IPC__;
  const log = (o) => console.log('BENCH ' + JSON.stringify(o));
  const B = window.BENCH;
  if (ipc.label === 'new') {
    let ended = null;
    ipc.listen('trace-event', (e) => {
      const r = e.payload;
      if (r.event === 'recording.replay_result' && ended) { const done = ended; ended = null; done(r.payload.status); }
    });
    const win = { window_hwnd: B.hwnd, window_pid: B.pid, window_exe: B.exe, window_class: 'VeltoReplayBench',
                  window_title: 'Replay bench', coord_space: 'client', client_width: B.width, client_height: B.height };
    const events = (count) => {
      const out = [];
      for (let i = 0; i < count; ++i) {
        const slot = i % 25;
        const e = { eventType: 'mouse.move', ts: '2026-12-19T00:00:00+00:00', timeMs: i * 10, data: win };
        if (slot === 0 || slot === 1) {
          e.eventType = slot === 0 ? 'mouse.down' : 'mouse.click';
          e.button = 'left';
        } else if (slot === 12 || slot === 13) {
          e.eventType = slot === 12 ? 'key.down' : 'key.up';
          e.code = 'vk_41';
          e.data = { ...win, vk_code: 65 };
        }
        if (!e.eventType.startsWith('key')) e.coords = { windowX: 10 + (i * 7) % 90, windowY: 10 + (i * 3) % 50 };
        out.push(e);
      }
      return out;
    };
    const answer = (p) => p.then((v) => ({ ok: v }), (e) => ({ error: String(e) }));
    const pointerAt = async (x, y) => {
      for (;;) {
        const p = await ipc.invoke('get_cursor_position');
        if (p.x === x && p.y === y) return;
        await new Promise((r) => setTimeout(r, 20));
      }
    };
    (async () => {
      log({ ready: true });
      await pointerAt(1, 1);
      const timed = new Promise((r) => { ended = r; });
      // As the Record skill sends a recording back: its window, where that was, the page's window.
      const sentAt = Date.now();
      const started = await answer(ipc.invoke('start_recording_replay', { request: {
        sessionId: 'bench', windowRectStart: { x: B.x, y: B.y, width: B.width, height: B.height }, windowLabel: 'new',
        targetHwnd: B.hwnd, targetPid: B.pid, durationMs: B.count * 10, replayMode: 'fixed', replayCount: B.passes,
        events: events(B.count) } }));
      const status = started.ok ? await timed : null;
      log({ timed: { started, status, sentAt } });
      await pointerAt(1, 2);
      const request = { sessionId: 'big', replayMode: 'fixed', replayCount: 1, events: events(B.big) };
      const bytes = JSON.stringify(request).length;
      const bigEnded = new Promise((r) => { ended = r; });
      const order = [];
      const noted = (name, p) => answer(p).then((a) => { order.push(name); return a; });
      log({ sending: bytes });
      const calls = [noted('start', ipc.invoke('start_recording_replay', { request })),
                     noted('stop', ipc.invoke('stop_recording_replay', { source: 'user' })),
                     noted('config', ipc.invoke('get_config').then(() => 'a config'))];
      const [start, stop, config] = await Promise.all(calls);
      const result = start.ok ? await bigEnded : null;
      log({ big: { bytes, start, stop, config, order, result } });
    })();
  }
)JS";

// The program's client windows (its pid on them) that answer _NET_WM_PING.
std::vector<Window> program_windows(Display* display, pid_t pid) {
  const Atom client_list = XInternAtom(display, "_NET_CLIENT_LIST", False);
  const Atom wm_pid = XInternAtom(display, "_NET_WM_PID", False);
  const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  const Atom ping = XInternAtom(display, "_NET_WM_PING", False);
  std::vector<Window> out;
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, DefaultRootWindow(display), client_list, 0, 4096, False, XA_WINDOW, &type, &format,
                         &count, &after, &data) != Success || data == nullptr)
    return out;
  const auto* clients = reinterpret_cast<const Window*>(data);
  for (unsigned long k = 0; k < count; ++k) {
    unsigned char* p = nullptr;
    unsigned long n = 0;
    if (XGetWindowProperty(display, clients[k], wm_pid, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &p) ==
            Success && p != nullptr && n == 1 && static_cast<pid_t>(*reinterpret_cast<const unsigned long*>(p)) == pid) {
      Atom* list = nullptr;
      int listed = 0;
      if (XGetWMProtocols(display, clients[k], &list, &listed)) {
        if (std::find(list, list + listed, ping) != list + listed) out.push_back(clients[k]);
        XFree(list);
      }
    }
    if (p) XFree(p);
  }
  XFree(data);
  (void)protocols;
  return out;
}

// Pings `window` every 2 ms on a connection of its own until stopped; the longest wait for an answer.
class Pinger {
 public:
  Pinger(Window window) : window_(window), thread_([this](std::stop_token stop) { run(stop); }) {}
  // The longest round trip since the last call, and the pings answered meanwhile.
  std::pair<double, int> take() {
    std::lock_guard lock(mutex_);
    auto out = std::make_pair(longest_, answered_);
    longest_ = 0;
    answered_ = 0;
    return out;
  }
  bool ok() const { return ok_; }

 private:
  void run(std::stop_token stop) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return;
    const Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(display, "_NET_WM_PING", False);
    ok_ = true;
    long sequence = 1;
    while (!stop.stop_requested()) {
      XEvent e{};
      e.xclient.type = ClientMessage;
      e.xclient.window = window_;
      e.xclient.message_type = protocols;
      e.xclient.format = 32;
      e.xclient.data.l[0] = static_cast<long>(ping);
      e.xclient.data.l[1] = sequence;
      e.xclient.data.l[2] = static_cast<long>(window_);
      const auto sent = Clock::now();
      XSendEvent(display, window_, False, NoEventMask, &e);
      XFlush(display);
      bool answered = false;
      while (!answered && !stop.stop_requested()) {
        while (XPending(display) > 0) {
          XEvent reply;
          XNextEvent(display, &reply);
          if (reply.type == ClientMessage && reply.xclient.message_type == protocols &&
              reply.xclient.data.l[1] == sequence && reply.xclient.data.l[2] == static_cast<long>(window_))
            answered = true;
        }
        if (answered) break;
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        poll(&fd, 1, 20);
      }
      if (answered) {
        const double waited = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
        std::lock_guard lock(mutex_);
        longest_ = std::max(longest_, waited);
        ++answered_;
      }
      ++sequence;
      std::this_thread::sleep_for(2ms);
    }
    XCloseDisplay(display);
  }

  Window window_;
  std::mutex mutex_;
  double longest_ = 0;
  int answered_ = 0;
  std::atomic<bool> ok_{false};
  std::jthread thread_;
};

// Collects the helper's key presses and releases (their X server times) as they come.
class KeyTimes {
 public:
  explicit KeyTimes(velto::testing::XTestWindow& helper)
      : helper_(helper), thread_([this](std::stop_token stop) {
          while (!stop.stop_requested()) {
            collect();
            std::this_thread::sleep_for(100ms);
          }
        }) {}
  ~KeyTimes() { thread_.request_stop(); }
  std::vector<long> take() {
    thread_.request_stop();
    thread_.join();
    collect();
    std::lock_guard lock(mutex_);
    return std::exchange(times_, {});
  }

 private:
  void collect() {
    auto events = helper_.drain();
    std::lock_guard lock(mutex_);
    for (const auto& e : events) {
      const std::string name = e.value("event", "");
      if ((name == "key_press" || name == "key_release") && e.contains("time")) times_.push_back(e["time"].get<long>());
    }
  }
  velto::testing::XTestWindow& helper_;
  std::mutex mutex_;
  std::vector<long> times_;
  std::jthread thread_;
};

// Lateness per pass from the key times in the order the helper got them: press k of a pass is due at
// (25k + 12) x 10 ms, its release 10 ms later.
void report_passes(const char* label, const std::vector<long>& times, std::optional<double> called = std::nullopt) {
  const std::size_t per_pass = 2 * (kEvents / 25);
  std::printf("%s (load average %s): %zu key events of %zu\n", label, velto::bench::load_average().c_str(),
              times.size(), per_pass * kPasses);
  for (std::size_t pass = 0; pass * per_pass < times.size(); ++pass) {
    const std::size_t begin = pass * per_pass, end = std::min(times.size(), begin + per_pass);
    std::vector<double> offsets;
    double start = 1e300;
    for (std::size_t k = begin; k < end; ++k) {
      const std::size_t n = k - begin;
      const double offset = static_cast<double>((25 * (n / 2) + 12 + n % 2) * 10);
      offsets.push_back(offset);
      start = std::min(start, static_cast<double>(times[k]) - offset);
    }
    std::vector<double> late;
    for (std::size_t k = begin; k < end; ++k) late.push_back(static_cast<double>(times[k]) - offsets[k - begin] - start);
    std::printf("  pass %zu: %zu keys, lateness p50 %.0f ms, p99 %.0f ms, max %.0f ms\n", pass + 1, late.size(),
                percentile(late, 50), percentile(late, 99), *std::ranges::max_element(late));
    if (pass == 0 && called) {
      // Counted from the page's call instead: what the user sees after pressing the button.
      std::vector<double> from_call;
      for (std::size_t k = begin; k < end; ++k) from_call.push_back(static_cast<double>(times[k]) - offsets[k - begin] - *called);
      std::printf("  pass 1 counted from the page's start call: lateness p50 %.0f ms, p99 %.0f ms, max %.0f ms\n",
                  percentile(from_call, 50), percentile(from_call, 99), *std::ranges::max_element(from_call));
    }
  }
  std::fflush(stdout);
}

// The deadline loop: each event at its offset from the pass start, one XTest request each. Its
// lateness is its own: when each key request was sent, by this process's clock.
void deadline_loop(Display* display) {
  std::vector<long> sent;
  const KeyCode a = XKeysymToKeycode(display, XK_a);
  for (int pass = 0; pass < kPasses; ++pass) {
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (int i = 0; i < kEvents; ++i) {
      timespec due = start;
      const long long ns = static_cast<long long>(due.tv_nsec) + static_cast<long long>(i) * 10'000'000LL;
      due.tv_sec += static_cast<time_t>(ns / 1'000'000'000LL);
      due.tv_nsec = static_cast<long>(ns % 1'000'000'000LL);
      while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) != 0) {
      }
      switch (kind_of(i)) {
        case Kind::move:
          XTestFakeMotionEvent(display, -1, kClientX + move_x(i), kClientY + move_y(i), CurrentTime);
          break;
        case Kind::down:
        case Kind::up:
          XTestFakeMotionEvent(display, -1, kClientX + move_x(i), kClientY + move_y(i), CurrentTime);
          XTestFakeButtonEvent(display, 1, kind_of(i) == Kind::down, CurrentTime);
          break;
        case Kind::key_down:
        case Kind::key_up:
          XTestFakeKeyEvent(display, a, kind_of(i) == Kind::key_down, CurrentTime);
          break;
      }
      XFlush(display);
      if (kind_of(i) == Kind::key_down || kind_of(i) == Kind::key_up) {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        sent.push_back(static_cast<long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000);
      }
    }
    std::this_thread::sleep_for(50ms);
  }
  XSync(display, False);
  report_passes("deadline loop in this process, as it sent its keys", sent);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    kSeconds = std::max(1, std::atoi(argv[1]));
    kEvents = kSeconds * 100;
  }
  velto::testing::TempDir dir;
  velto::testing::XTestWindow helper{{.klass = "VeltoReplayBench", .title = "Replay bench", .x = kClientX,
                                      .y = kClientY, .width = kClientWidth, .height = kClientHeight}};
  if (!helper.ready()) return std::fputs("helper window did not come up (is DISPLAY set?)\n", stderr), 1;
  auto windows = velto::platform::default_windows();
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 1;
  // Closed last: the server clock below keeps a window on it.
  const std::unique_ptr<Display, int (*)(Display*)> closing(display, XCloseDisplay);

  {
    if (!windows->set_foreground_window(helper.window()) ||
        !velto::testing::eventually([&] { return windows->foreground_window() == helper.window(); }))
      return std::fputs("no focus\n", stderr), 1;
    (void)helper.wait_for_event("focus_in");
    (void)helper.drain();
    KeyTimes keys(helper);
    deadline_loop(display);
    std::printf("  (the window saw %zu of its key events)\n", keys.take().size());
    std::fflush(stdout);
  }

  velto::testing::ServerClock server(display);
  const auto program = [&](const std::string& label, const std::string& folder, const std::string& binary) {
    const fs::path home = dir.path() / folder;
    fs::create_directories(home);
    const auto script = home / "bench.js";
    json settings = {{"hwnd", helper.window()},  {"pid", helper.pid()},          {"exe", velto::testing::XTestWindow::executable()},
                     {"width", kClientWidth},    {"height", kClientHeight},     {"x", kClientX}, {"y", kClientY},     {"count", kEvents},
                     {"passes", kPasses},        {"big", kBigEvents}};
    std::ofstream(script) << "window.BENCH = " << settings.dump() << ";\n" << kScript;
    velto::testing::VeltoProcess app(binary, home, {}, {"VELTO_PAGE_CONSOLE=1", "VELTO_E2E_PAGE_SCRIPT=" + script.string()});
    if (!app.wait_for_text("CONSOLE LOG BENCH {\"ready\"", 60s)) {
      std::fprintf(stderr, "the page did not come up:\n%s\n", app.output().c_str());
      return false;
    }
    (void)helper.drain();
    std::optional<std::string> timed;
    // The X server's time less the wall clock's, in milliseconds, to place the page's call among the keys.
    double server_less_wall = 0;
    {
      const auto wall = [] {
        return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
      };
      const double before = wall();
      const double at = static_cast<double>(server.now());
      server_less_wall = at - (before + wall()) / 2;
    }
    std::vector<long> times;
    {
      KeyTimes keys(helper);
      XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, 1, 1);
      XSync(display, False);
      timed = app.wait_for_text("CONSOLE LOG BENCH {\"timed\"", 600s);
      times = keys.take();
    }
    if (!timed) return std::fprintf(stderr, "the timed replay did not end\n%s\n", app.output().c_str()), false;
    const auto line = json::parse(timed->substr(timed->find("{\"timed\"")), nullptr, false);
    std::optional<double> called;
    if (!line.is_discarded()) called = line["timed"]["sentAt"].get<double>() + server_less_wall;
    report_passes(("velto with its page, " + label).c_str(), times, called);
    std::printf("  %s\n", timed->substr(timed->find("{\"timed\"")).c_str());

    const auto targets = program_windows(display, app.pid());
    if (targets.empty()) return std::fputs("no window of the program answers pings\n", stderr), false;
    Pinger pinger(targets.front());
    std::this_thread::sleep_for(2s);
    const auto idle = pinger.take();
    XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, 1, 2);
    XSync(display, False);
    const auto big = app.wait_for_text("CONSOLE LOG BENCH {\"big\"", 600s);
    const auto reading = pinger.take();
    if (!big) return std::fprintf(stderr, "the big request did not end\n%s\n", app.output().c_str()), false;
    std::printf("  GTK thread, longest unanswered ping: idle %.1f ms (%d pings in 2 s); while %d events are read "
                "and the calls behind them answered %.1f ms (%d pings)\n",
                idle.first, idle.second, kBigEvents, reading.first, reading.second);
    std::printf("  %s\n", big->substr(big->find("{\"big\"")).c_str());
    std::fflush(stdout);
    return true;
  };
  bool ok = true;
  if (argc > 2) ok = program("other build " + std::string(argv[2]), "other", argv[2]) && ok;
  ok = program("this build", "this", VELTO_BINARY) && ok;
  return ok ? 0 : 1;
}
