// Stress harness of the recorder (needs an X display): 1,000 input events a second for 10 s (the
// first argument; moves, clicks and keys mixed, injected through XTEST into a helper window) while a
// recording runs, then a stop right after the burst; once on an idle machine and once beside busy
// loops the bench starts and ends itself (the second argument, 8 by default; 0 skips that round); a
// third argument "program" runs only the whole-program rounds.
// Each load has two rounds. The back end alone: the recorder in this process. The whole program: the
// real program, its page starting the recording and stopping it a second after the burst, its UI
// process and its web and network processes counted from /proc (VELTO_BENCH_BINARY: another build
// of the program instead).
// Reports events sent, seen by the hook thread, kept, whether order was kept and every press matched
// its release, the consumer queue's deepest point, the time from an event's injection to its
// "recording.event" record (p50/p99), and the CPU the recording took against two listeners of the
// same input in the same run: pynput (recording_pynput_peer.py, Debian's python3-pynput), the
// listener a user would pick instead, and the floor: a plain XInput2 raw-event listener in C in a
// process of its own that reads each event's data and counts it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "click_controller/click_fixtures.h"
#include "e2e/page_reports.h"
#include "e2e/velto_process.h"
#include "framework/app.h"
#include "support/front_window.h"
#include "platform/hooks.h"
#include "platform/input.h"
#include "process_stats.h"
#include "recording/recording_commands.h"
#include "support/temp_dir.h"
#include "support/x_test_window.h"

// Last: its macros (None, Bool) clash with names above.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using namespace velto;

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  auto index = static_cast<std::size_t>(p / 100.0 * static_cast<double>(values.size() - 1) + 0.5);
  return values[index];
}

double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double process_cpu_ms_self() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// The floor: counts the raw input events of the master devices until SIGTERM, then writes the count
// to `out`.
volatile sig_atomic_t peer_stop = 0;
[[noreturn]] void run_floor(int out) {
  signal(SIGTERM, [](int) { peer_stop = 1; });
  Display* display = XOpenDisplay(nullptr);
  int opcode = 0, event = 0, error = 0, major = 2, minor = 2;
  if (display == nullptr || !XQueryExtension(display, "XInputExtension", &opcode, &event, &error) ||
      XIQueryVersion(display, &major, &minor) != Success) {
    _exit(1);
  }
  unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
  for (int e : {XI_RawMotion, XI_RawButtonPress, XI_RawButtonRelease, XI_RawKeyPress, XI_RawKeyRelease}) XISetMask(mask, e);
  XIEventMask masks{XIAllMasterDevices, sizeof mask, mask};
  XISelectEvents(display, DefaultRootWindow(display), &masks, 1);
  XSync(display, False);
  std::uint64_t seen = 0;
  const int fd = ConnectionNumber(display);
  while (!peer_stop) {
    while (XPending(display) > 0) {
      XEvent ev;
      XNextEvent(display, &ev);
      if (ev.type == GenericEvent && ev.xcookie.extension == opcode && XGetEventData(display, &ev.xcookie)) {
        const auto* raw = static_cast<const XIRawEvent*>(ev.xcookie.data);
        seen += raw->deviceid != 0;
        XFreeEventData(display, &ev.xcookie);
      }
    }
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    timeval wait{0, 20000};
    select(fd + 1, &set, nullptr, nullptr, &wait);
  }
  [[maybe_unused]] auto n = write(out, &seen, sizeof seen);
  _exit(0);
}

// A listener in a process of its own: what it counted and the CPU it spent over the burst.
struct Peer {
  pid_t pid = -1;
  int in = -1;
  double cpu_at_start = 0;
};
struct PeerFigures {
  bool ran = false;
  std::uint64_t seen = 0;
  double cpu_ms = 0;
};

Peer start_floor() {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    run_floor(fds[1]);
  }
  close(fds[1]);
  return {pid, fds[0]};
}

// A line from `fd` within `timeout`; empty at the timeout or at the end.
std::string read_line(int fd, std::chrono::milliseconds timeout) {
  std::string line;
  const auto until = Clock::now() + timeout;
  while (Clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (poll(&p, 1, static_cast<int>(std::max<long long>(left, 0))) <= 0) break;
    char c = 0;
    if (read(fd, &c, 1) != 1) break;
    if (c == '\n') return line;
    line.push_back(c);
  }
  return {};
}

// pynput, once its listeners listen; pid -1 when it is not installed.
Peer start_pynput() {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDERR_FILENO);
    execl("/usr/bin/python3", "python3", VELTO_BENCH_DIR "/recording_pynput_peer.py", nullptr);
    _exit(127);
  }
  close(fds[1]);
  if (read_line(fds[0], 10s) != "ready") {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(fds[0]);
    return {};
  }
  return {pid, fds[0]};
}

struct Peers {
  Peer floor;
  Peer pynput;
  // The burst begins: the CPU of each peer is counted from here.
  void mark_start() {
    for (Peer* peer : {&floor, &pynput}) {
      if (peer->pid > 0) peer->cpu_at_start = bench::process_cpu_ms(peer->pid);
    }
  }
};

Peers start_peers() {
  Peers peers{start_floor(), start_pynput()};
  usleep(300000);  // the floor selects its events
  return peers;
}

std::pair<PeerFigures, PeerFigures> end_peers(Peers& peers) {
  PeerFigures floor, pynput;
  if (peers.floor.pid > 0) {
    floor.cpu_ms = bench::process_cpu_ms(peers.floor.pid) - peers.floor.cpu_at_start;
    kill(peers.floor.pid, SIGTERM);
    floor.ran = read(peers.floor.in, &floor.seen, sizeof floor.seen) == sizeof floor.seen;
    close(peers.floor.in);
    waitpid(peers.floor.pid, nullptr, 0);
  }
  if (peers.pynput.pid > 0) {
    pynput.cpu_ms = bench::process_cpu_ms(peers.pynput.pid) - peers.pynput.cpu_at_start;
    kill(peers.pynput.pid, SIGTERM);
    std::istringstream counts(read_line(peers.pynput.in, 10s));
    std::uint64_t moves = 0, buttons = 0, keys = 0;
    pynput.ran = static_cast<bool>(counts >> moves >> buttons >> keys);
    pynput.seen = moves + buttons + keys;
    close(peers.pynput.in);
    waitpid(peers.pynput.pid, nullptr, 0);
  }
  return {floor, pynput};
}

void print_peers(const PeerFigures& floor, const PeerFigures& pynput, double recording_ms, double seconds,
                 const char* what) {
  auto share = [&](double ms) { return ms / (seconds * 10.0); };
  if (pynput.ran) {
    std::printf("CPU over the burst: %s %.0f ms (%.1f %% of a core), pynput %.0f ms (%.1f %%, saw %llu events), "
                "ratio %.2f\n",
                what, recording_ms, share(recording_ms), pynput.cpu_ms, share(pynput.cpu_ms),
                static_cast<unsigned long long>(pynput.seen), pynput.cpu_ms > 0 ? recording_ms / pynput.cpu_ms : 0.0);
  } else {
    std::printf("CPU over the burst: %s %.0f ms (%.1f %% of a core); pynput did not run "
                "(apt-get install python3-pynput)\n",
                what, recording_ms, share(recording_ms));
  }
  std::printf("  the floor, a C XInput2 listener: %.0f ms (%.1f %%, saw %llu raw events), ratio %.2f\n", floor.cpu_ms,
              share(floor.cpu_ms), static_cast<unsigned long long>(floor.seen),
              floor.cpu_ms > 0 ? recording_ms / floor.cpu_ms : 0.0);
}

std::vector<pid_t> start_busy_loops(int count) {
  std::vector<pid_t> loops;
  for (int i = 0; i < count; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      volatile std::uint64_t spin = 0;
      for (;;) spin = spin + 1;
    }
    loops.push_back(pid);
  }
  return loops;
}
void end_busy_loops(const std::vector<pid_t>& loops) {
  for (pid_t pid : loops) kill(pid, SIGKILL);
  for (pid_t pid : loops) waitpid(pid, nullptr, 0);
}

// One event a millisecond into the helper's client area, in a cycle of 10: move, move, press, move
// (a drag, which recording drops as synthetic), release, move, key down, key up, move, move. `pump`
// runs every 200 events, to read what the helper and the program report; `sent` is called before each
// click or key goes out. The types a user's recording would hold, injected drags aside.
std::vector<std::string> send_burst(int seconds, platform::Input& input, platform::Rect client, int& sent_events,
                                    const std::function<void()>& pump, const std::function<void()>& sent) {
  std::vector<std::string> expected;
  const int total = seconds * 1000;
  auto next = Clock::now();
  int x = 0;
  for (int i = 0; i < total; ++i) {
    next += 1ms;
    std::this_thread::sleep_until(next);
    const int phase = i % 10;
    if (phase == 0 && (i / 10) % 20 == 0) pump();
    auto move = [&] {
      x = (x + 7) % 300;
      input.set_cursor_pos({client.left + 20 + x, client.top + 20 + (i / 10) % 200});
      ++sent_events;
    };
    auto send = [&](platform::InputRecord r, const char* type) {
      ++sent_events;
      std::vector<platform::InputRecord> records{r};
      if (sent) sent();
      input.send_input(records);
      expected.push_back(type);
    };
    switch (phase) {
      case 2: send(platform::MouseInput{0, 0, 0, platform::kMouseEventLeftDown, 0, 0}, "mouse.down"); break;
      case 3: move(); break;  // drag move: injected, not recorded
      case 4: send(platform::MouseInput{0, 0, 0, platform::kMouseEventLeftUp, 0, 0}, "mouse.click"); break;
      case 6: send(platform::KeyboardInput{'K', 0, 0, 0, 0}, "key.down"); break;
      case 7: send(platform::KeyboardInput{'K', 0, platform::kKeyEventKeyUp, 0, 0}, "key.up"); break;
      default:
        move();
        expected.push_back("mouse.move");
        break;
    }
  }
  return expected;
}

// A window manager's synchronous button grab holds the pointer's events back while keys go on, so
// the server itself may deliver a key before a release that came first; each device keeps its order.
std::vector<std::string> only(const std::vector<std::string>& all, bool keys) {
  std::vector<std::string> out;
  for (const auto& t : all) {
    if (t.starts_with("key.") == keys) out.push_back(t);
  }
  return out;
}

// Prints what was kept against what was sent; true when nothing was lost and each device kept its order.
bool print_kept(const std::vector<std::string>& expected, const std::vector<std::string>& got) {
  int presses = 0, releases = 0, downs = 0, ups = 0;
  for (const auto& type : got) {
    presses += type == "mouse.down";
    releases += type == "mouse.click";
    downs += type == "key.down";
    ups += type == "key.up";
  }
  std::printf("events injected (recordable): %zu, kept: %zu, lost: %zd\n", expected.size(), got.size(),
              static_cast<std::ptrdiff_t>(expected.size()) - static_cast<std::ptrdiff_t>(got.size()));
  std::printf("order kept: %s\n", got == expected ? "yes" : "no");
  const bool mouse_order = only(got, false) == only(expected, false);
  const bool key_order = only(got, true) == only(expected, true);
  std::printf("order kept per device: mouse %s, keyboard %s\n", mouse_order ? "yes" : "no", key_order ? "yes" : "no");
  for (std::size_t i = 0; i < std::min(got.size(), expected.size()); ++i) {
    if (got[i] == expected[i]) continue;
    std::printf("first difference at %zu:", i);
    for (std::size_t j = i >= 3 ? i - 3 : 0; j < std::min(got.size(), i + 4); ++j) {
      std::printf(" %s/%s", got[j].c_str(), expected[j].c_str());
    }
    std::printf("\n");
    break;
  }
  std::printf("presses %d releases %d, key downs %d ups %d\n", presses, releases, downs, ups);
  return mouse_order && key_order && got.size() == expected.size() && presses == releases && downs == ups;
}

int run_round(int seconds, int busy_loops);
int run_program_round(int seconds, int busy_loops);

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  const int loops = argc > 2 ? std::atoi(argv[2]) : 8;
  // "program": the whole-program rounds only, such as for comparing builds.
  const bool back_end = argc <= 3 || std::string_view(argv[3]) != "program";
  int failed = 0;
  std::vector<int> rounds{0};
  if (loops > 0) rounds.push_back(loops);
  for (int busy : rounds) {
    if (back_end) failed |= run_round(seconds, busy);
    failed |= run_program_round(seconds, busy);
  }
  return failed;
}

namespace {

int run_round(int seconds, int busy_loops) {
  std::printf("== the back end alone: %d s, %d busy loops ==\n", seconds, busy_loops);
  const auto loops = start_busy_loops(busy_loops);
  velto::testing::XTestWindow helper{{.x = 200, .y = 200, .width = 400, .height = 300}};
  if (!helper.ready()) return std::fputs("helper window did not come up\n", stderr), 1;
  auto windows = platform::default_windows();
  auto input = platform::default_input();
  if (!velto::testing::bring_to_front(*windows, helper.window())) return std::fputs("no focus\n", stderr), 1;
  auto client = *windows->client_rect_on_screen(helper.window());
  input->set_cursor_pos({client.left + 10, client.top + 10});

  velto::testing::TempDir dir;
  framework::App app{framework::AppOptions{"com.velto.bench", {}}};
  auto recorder = std::make_shared<recording::RecorderManager>();
  auto controller = click_controller::testing::headless_controller(
      dir.path(), click_controller::testing::screen_point_settings(1, 2, 60000),
      std::make_shared<click_controller::testing::RecordingAdapter>());

  std::mutex mutex;
  std::vector<Clock::time_point> sent_at, received_at;  // of streamed events, in order
  app.listen("trace-event", [&](const framework::Event& e) {
    if (e.payload_json.find("\"recording.event\"") == std::string_view::npos) return;
    std::lock_guard lock(mutex);
    received_at.push_back(Clock::now());
  });
  std::uint64_t hook_seen = 0;
  app.listen("trace-event", [&](const framework::Event& e) {
    if (e.payload_json.find("\"recording.result\"") == std::string_view::npos) return;
    auto payload = nlohmann::json::parse(e.payload_json, nullptr, false);
    if (payload.is_discarded() || !payload.contains("payload")) return;
    hook_seen = payload["payload"].value("hook_keyboard_events", 0ull) + payload["payload"].value("hook_mouse_events", 0ull);
  });
  Peers peers = start_peers();
  auto session = recording::start_recording(app, *controller, recorder, std::nullopt, [] { return false; });
  if (!session) return std::fprintf(stderr, "start failed: %s\n", session.error().c_str()), 1;
  peers.mark_start();
  const double process_cpu_start = process_cpu_ms_self();
  const double sender_cpu_start = thread_cpu_ms();
  int sent_events = 0;
  const auto expected = send_burst(
      seconds, *input, client, sent_events, [&] { helper.drain(); },
      [&] {
        std::lock_guard lock(mutex);
        sent_at.push_back(Clock::now());
      });
  std::shared_ptr<recording::HookChannel> channel;
  {
    auto lock = recorder->lock();
    channel = std::get<recording::RecorderRecording>(recorder->state()).session->channel;
  }
  const auto burst_end = Clock::now();
  auto result = recording::stop_recording(app, *recorder);
  const double stop_ms = std::chrono::duration<double, std::milli>(Clock::now() - burst_end).count();
  // The recording's share: the process less the sending thread (the busy loops are processes).
  const double recording_cpu = (process_cpu_ms_self() - process_cpu_start) - (thread_cpu_ms() - sender_cpu_start);
  usleep(200000);  // the peers read the last events
  const auto [floor, pynput] = end_peers(peers);
  end_busy_loops(loops);
  if (!result) return std::fprintf(stderr, "stop failed: %s\n", result.error().c_str()), 1;

  std::vector<std::string> got;
  for (const auto& e : result->events) got.push_back(e.event_type);
  std::vector<double> latencies;
  {
    std::lock_guard lock(mutex);
    for (std::size_t i = 0; i < std::min(sent_at.size(), received_at.size()); ++i) {
      latencies.push_back(std::chrono::duration<double, std::milli>(received_at[i] - sent_at[i]).count());
    }
  }
  std::fflush(stderr);
  bench::print_load("load average at the end: ");
  std::printf("events sent: %d, seen by the floor: %llu, seen by the hook thread (after its filter of synthetic drags): %llu\n",
              sent_events, static_cast<unsigned long long>(floor.seen), static_cast<unsigned long long>(hook_seen));
  print_peers(floor, pynput, recording_cpu, seconds, "recording");
  const bool whole = print_kept(expected, got);
  std::printf("stop right after the burst: %.1f ms\n", stop_ms);
  std::printf("consumer queue depth: max %zu of %llu hook events\n", channel->stats().max_depth,
              static_cast<unsigned long long>(channel->stats().sent));
  std::printf("injection to recording.event: p50 %.2f ms, p99 %.2f ms (%zu events)\n", percentile(latencies, 50),
              percentile(latencies, 99), latencies.size());
  return whole ? 0 : 2;
}

// The page's side of the whole-program round: picks Record, starts a recording, stops it a second
// after the burst (timed from the first streamed event) and reports the kept events' types, one
// letter each, and how many reached the page.
constexpr const char* kPageScript = R"JS(
  const ipc = window.__VELTO_IPC__;
  const log = (o) => console.log('BENCH ' + JSON.stringify(o));
  const letters = { 'mouse.move': 'm', 'mouse.down': 'd', 'mouse.click': 'c', 'key.down': 'k', 'key.up': 'u' };
  if (ipc.label === 'new') {
    let streamed = 0;
    ipc.listen('trace-event', (e) => {
      if (e.payload.event !== 'recording.event' || streamed++ !== 0) return;
      setTimeout(async () => {
        const result = await ipc.invoke('stop_recording');
        const kept = result.events.map((event) => letters[event.eventType] || '?').join('');
        log({ kept, streamed, seen: result.hookKeyboardEvents + result.hookMouseEvents });
      }, window.BENCH_STOP_AFTER_MS);
    });
    // As a user records: with Record picked in the strip's menu, whose status line then shows the
    // live-recording mark for as long as the recording runs.
    const when = (find) => new Promise((resolve) => {
      const look = () => (find() ? resolve(find()) : setTimeout(look, 20));
      look();
    });
    when(() => document.querySelector('.new-skill-button'))
      .then((button) => { button.click(); return when(() => document.querySelector('.new-skill-item[data-skill="record"]')); })
      .then((item) => { item.click(); return ipc.invoke('start_recording'); })
      .then(() => when(() => document.querySelector('.new-status-recording-live')))
      .then(() => log({ started: true }), (error) => log({ started: String(error) }));
  }
)JS";

// The value of the newest "BENCH" console report of the program that holds `key`.
nlohmann::json page_report(velto::testing::VeltoProcess& program, const std::string& key) {
  return velto::testing::newest_page_report(program.output(), "BENCH", key);
}

int run_program_round(int seconds, int busy_loops) {
  std::printf("== the whole program: %d s, %d busy loops ==\n", seconds, busy_loops);
  // The pointer is in place before the recording starts: the burst's first move is its own.
  velto::testing::XTestWindow helper{{.x = 200, .y = 200, .width = 400, .height = 300}};
  if (!helper.ready()) return std::fputs("helper window did not come up\n", stderr), 1;
  auto windows = platform::default_windows();
  auto input = platform::default_input();
  auto client = *windows->client_rect_on_screen(helper.window());
  input->set_cursor_pos({client.left + 10, client.top + 10});
  velto::testing::TempDir dir;
  std::ofstream(dir / "bench.js") << "window.BENCH_STOP_AFTER_MS = " << seconds * 1000 + 1000 << ";\n" << kPageScript;
  // VELTO_BENCH_BINARY: another build of the program, to compare.
  const char* other = std::getenv("VELTO_BENCH_BINARY");
  velto::testing::VeltoProcess program(
      other && *other ? other : VELTO_BINARY, dir / "home", {},
      {"VELTO_PAGE_CONSOLE=1", "VELTO_E2E_PAGE_SCRIPT=" + (dir / "bench.js").string()});
  if (!program.wait_for_text("CONSOLE LOG BENCH {\"started\":true}", 60s)) {
    return std::fprintf(stderr, "the page started no recording:\n%s\n", program.output().c_str()), 1;
  }
  if (!velto::testing::bring_to_front(*windows, helper.window())) return std::fputs("no focus\n", stderr), 1;
  std::printf("the program runs as process %d; the burst begins\n", program.pid());
  std::fflush(stdout);

  const auto loops = start_busy_loops(busy_loops);
  Peers peers = start_peers();
  peers.mark_start();
  const auto cpu_before = bench::cpu_ms_by_process(program.pid());
  const auto start = Clock::now();
  int sent_events = 0;
  const auto expected = send_burst(
      seconds, *input, client, sent_events,
      [&] {
        helper.drain();
        program.output();
      },
      {});
  const bool answered = program.wait_for_text("CONSOLE LOG BENCH {\"kept\"", 120s).has_value();
  const auto cpu_after = bench::cpu_ms_by_process(program.pid());
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  const auto [floor, pynput] = end_peers(peers);
  end_busy_loops(loops);
  if (!answered) return std::fprintf(stderr, "the page sent no stop:\n%s\n", program.output().c_str()), 1;

  std::fflush(stderr);
  bench::print_load("load average at the end: ");
  std::printf("events sent: %d, seen by the floor: %llu, by the hook thread: %s, reached the page: %s\n", sent_events,
              static_cast<unsigned long long>(floor.seen), page_report(program, "seen").dump().c_str(),
              page_report(program, "streamed").dump().c_str());
  double whole = 0, ui = 0;
  std::printf("CPU from the burst's start to the page's stop answer (%.1f s, the page stops 1 s after the burst):\n",
              elapsed);
  for (const auto& [pid, ms] : cpu_after) {
    const auto was = cpu_before.find(pid);
    const double spent = ms - (was == cpu_before.end() ? 0 : was->second);
    whole += spent;
    if (pid == program.pid()) ui = spent;
    std::printf("    %-16s %7d  %7.0f ms  %6.1f %% of a core over the burst\n", bench::process_name(pid).c_str(), pid,
                spent, spent / (seconds * 10.0));
  }
  print_peers(floor, pynput, whole, seconds, "whole program");
  print_peers(floor, pynput, ui, seconds, "its UI process (the back end)");
  static const std::map<char, std::string> types{
      {'m', "mouse.move"}, {'d', "mouse.down"}, {'c', "mouse.click"}, {'k', "key.down"}, {'u', "key.up"}};
  std::vector<std::string> got;
  for (char letter : page_report(program, "kept").get<std::string>()) {
    got.push_back(types.contains(letter) ? types.at(letter) : "?");
  }
  return print_kept(expected, got) ? 0 : 2;
}

}  // namespace
