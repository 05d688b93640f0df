// Stress harness of the recorder (needs an X display): 1,000 input events a second for 10 s (the
// first argument; moves, clicks and keys mixed, injected through XTEST into a helper window) while a
// recording runs, then a stop right after the burst; once on an idle machine and once beside busy
// loops the bench starts and ends itself (the second argument, 8 by default; 0 skips that round).
// Reports events sent, seen by the hook thread, kept, whether order was kept and every press matched
// its release, the consumer queue's deepest point, the time from an event's injection to its
// "recording.event" record (p50/p99), and the CPU the recording took against a peer listening to the
// same input in the same run: a plain XInput2 raw-event listener in a process of its own, doing what
// a Python input listener does per event (it reads each event's data and counts it).
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "click_controller/click_fixtures.h"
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

// The peer: counts the raw input events of the master devices until SIGTERM, then writes the count
// to `out`.
volatile sig_atomic_t peer_stop = 0;
[[noreturn]] void run_peer(int out) {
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

struct Peer {
  pid_t pid = -1;
  int in = -1;
};
Peer start_peer() {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    run_peer(fds[1]);
  }
  close(fds[1]);
  return {pid, fds[0]};
}
// Ends the peer; its count and CPU time.
std::pair<std::uint64_t, double> end_peer(Peer peer) {
  kill(peer.pid, SIGTERM);
  std::uint64_t seen = 0;
  [[maybe_unused]] auto n = read(peer.in, &seen, sizeof seen);
  close(peer.in);
  int status = 0;
  rusage usage{};
  wait4(peer.pid, &status, 0, &usage);
  auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
  return {seen, ms(usage.ru_utime) + ms(usage.ru_stime)};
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

int run_round(int seconds, int busy_loops);

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  const int loops = argc > 2 ? std::atoi(argv[2]) : 8;
  int failed = run_round(seconds, 0);
  if (loops > 0) failed |= run_round(seconds, loops);
  return failed;
}

namespace {

int run_round(int seconds, int busy_loops) {
  std::printf("== %d s, %d busy loops ==\n", seconds, busy_loops);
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
  const Peer peer = start_peer();
  usleep(300000);  // the peer selects its events
  auto session = recording::start_recording(app, *controller, recorder, std::nullopt, [] { return false; });
  if (!session) return std::fprintf(stderr, "start failed: %s\n", session.error().c_str()), 1;
  const double process_cpu_start = process_cpu_ms_self();
  const double sender_cpu_start = thread_cpu_ms();
  int sent_events = 0;

  // One event a millisecond, in a cycle of 10: move, move, press, move (a drag, which recording
  // drops as synthetic), release, move, key down, key up, move, move.
  std::vector<std::string> expected;  // the types a user's recording would hold, injected ones aside
  const int total = seconds * 1000;
  auto next = Clock::now();
  int x = 0;
  for (int i = 0; i < total; ++i) {
    next += 1ms;
    std::this_thread::sleep_until(next);
    const int phase = i % 10;
    // The helper reports every event it gets; read them, or its output pipe fills and it stops.
    if (phase == 0 && (i / 10) % 20 == 0) helper.drain();
    auto move = [&] {
      x = (x + 7) % 300;
      input->set_cursor_pos({client.left + 20 + x, client.top + 20 + (i / 10) % 200});
      ++sent_events;
    };
    auto send = [&](platform::InputRecord r, const char* type) {
      ++sent_events;
      std::vector<platform::InputRecord> records{r};
      {
        std::lock_guard lock(mutex);
        sent_at.push_back(Clock::now());
      }
      input->send_input(records);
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
  usleep(200000);  // the peer reads the last events
  const auto [peer_seen, peer_cpu] = end_peer(peer);
  end_busy_loops(loops);
  if (!result) return std::fprintf(stderr, "stop failed: %s\n", result.error().c_str()), 1;

  std::vector<std::string> got;
  int presses = 0, releases = 0, downs = 0, ups = 0;
  for (const auto& e : result->events) {
    got.push_back(e.event_type);
    presses += e.event_type == "mouse.down";
    releases += e.event_type == "mouse.click";
    downs += e.event_type == "key.down";
    ups += e.event_type == "key.up";
  }
  std::vector<double> latencies;
  {
    std::lock_guard lock(mutex);
    for (std::size_t i = 0; i < std::min(sent_at.size(), received_at.size()); ++i) {
      latencies.push_back(std::chrono::duration<double, std::milli>(received_at[i] - sent_at[i]).count());
    }
  }
  std::fflush(stderr);
  bench::print_load("load average at the end: ");
  std::printf("events sent: %d, seen by the peer: %llu, seen by the hook thread (after its filter of synthetic drags): %llu\n",
              sent_events, static_cast<unsigned long long>(peer_seen), static_cast<unsigned long long>(hook_seen));
  std::printf("CPU over the burst: recording %.0f ms (%.1f %% of a core), peer %.0f ms (%.1f %%), ratio %.2f\n",
              recording_cpu, recording_cpu / (seconds * 10.0), peer_cpu, peer_cpu / (seconds * 10.0),
              peer_cpu > 0 ? recording_cpu / peer_cpu : 0.0);
  std::printf("events injected (recordable): %zu, kept: %zu, lost: %zd\n", expected.size(), got.size(),
              static_cast<std::ptrdiff_t>(expected.size()) - static_cast<std::ptrdiff_t>(got.size()));
  std::printf("order kept: %s\n", got == expected ? "yes" : "no");
  // A window manager's synchronous button grab holds the pointer's events back while keys go on, so
  // the server itself may deliver a key before a release that came first; each device keeps its order.
  auto only = [](const std::vector<std::string>& all, bool keys) {
    std::vector<std::string> out;
    for (const auto& t : all) {
      if (t.starts_with("key.") == keys) out.push_back(t);
    }
    return out;
  };
  std::printf("order kept per device: mouse %s, keyboard %s\n", only(got, false) == only(expected, false) ? "yes" : "no",
              only(got, true) == only(expected, true) ? "yes" : "no");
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
  std::printf("stop right after the burst: %.1f ms\n", stop_ms);
  std::printf("consumer queue depth: max %zu of %llu hook events\n", channel->stats().max_depth,
              static_cast<unsigned long long>(channel->stats().sent));
  std::printf("injection to recording.event: p50 %.2f ms, p99 %.2f ms (%zu events)\n", percentile(latencies, 50),
              percentile(latencies, 99), latencies.size());
  const bool device_order = only(got, false) == only(expected, false) && only(got, true) == only(expected, true);
  return device_order && got.size() == expected.size() && presses == releases && downs == ups ? 0 : 2;
}

}  // namespace
