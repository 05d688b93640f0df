// What the page costs while the real program works (needs an X display), the page bridge and real
// X input included:
//   recording [seconds]  a recording of 1,000 key events a second for that long (10 s): how late the
//                        page sends a stop it timed for a second after the burst, how long after the
//                        burst its web process stays busy, and the CPU time of every process;
//   clicking [seconds]   Auto Click for that long (30 s) at 100 ms and at 20 ms: the CPU time of every
//                        process of the program, beside xdotool clicking at the same rate in the same run
//                        and, with a compositing manager, beside ripple_floor: a bare WebKitGTK window
//                        that draws only the same ripples at the same rate;
//   runs [count]         that many Auto Click runs (2,000) through the page bridge, each stopped 100 ms
//                        after its start and 300 ms after the last: the web processes' memory every 10 s;
//   finding [seconds]    Find & Click runs through the page bridge, one after another, for that long
//                        (600 s): the web processes' memory every 10 s;
//   tracking [seconds]   Find & Click runs with tracking over a full-HD picture that does not hold the
//                        target, so that every tick searches the whole window, each run ending after
//                        3 s, one after another for that long (120 s): the program's own resident
//                        memory and its peak (VmRSS, VmHWM) every 2 s.
// Every line that gives a figure is followed by the load average. A compositing manager (xcompmgr)
// runs, as on a user's desktop, so that the overlay is shown; VELTO_BENCH_NO_COMPOSITOR=1 leaves it out.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "e2e/page_reports.h"
#include "e2e/velto_process.h"
#include "process_stats.h"
#include "support/front_window.h"
#include "support/temp_dir.h"
#include "support/x_test_window.h"

// Last: Xlib's macros (None, Status, Bool) would replace names in the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "e2e/compositor.h"

namespace {

using namespace std::chrono_literals;
using namespace velto::bench;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// The page's side of every mode; `window.BENCH_PLAN` says which and with what figures. Reports are
// console lines "BENCH <JSON>".
constexpr const char* kScript = R"JS(
  const ipc = window.__VELTO_IPC__;
  const log = (o) => console.log('BENCH ' + JSON.stringify(o));
  const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const plan = window.BENCH_PLAN;
  if (ipc.label === 'new') {
    if (plan.mode === 'recording') {
      let streamed = 0;
      ipc.listen('trace-event', (e) => {
        const record = e.payload;
        if (record.event === 'recording.event' && streamed++ === 0) {
          const planned = performance.now() + plan.stopAfterMs;
          setTimeout(() => {
            const lateMs = Math.round(performance.now() - planned);
            ipc.invoke('stop_recording');
            log({ lateMs, streamedBeforeStop: streamed });
          }, plan.stopAfterMs);
        }
        if (record.event === 'recording.result') setTimeout(() => log({ streamed }));
      });
      ipc.invoke('start_recording').then(() => log({ started: true }));
    } else {
      (async () => {
        await pause(plan.idleMs);
        log({ ready: true });
        if (plan.mode === 'clicking') {
          await pause(plan.quietMs);  // the bench measures the idle program meanwhile
          await ipc.invoke('start_click');
          log({ clicking: true });
          await pause(plan.runMs);
          await ipc.invoke('stop_click');
          log({ clicked: true });
        } else if (plan.mode === 'runs') {
          for (let run = 1; run <= plan.runs; run++) {
            await ipc.invoke('start_click');
            await pause(100);
            await ipc.invoke('stop_click');
            await pause(200);
            if (run % 100 === 0) log({ runs: run });
          }
          log({ done: true });
        } else if (plan.mode === 'finding') {
          // A run is started by its command and ends with its "runtime.result" record.
          let ended = () => {};
          ipc.listen('trace-event', (e) => { if (e.payload.event === 'runtime.result') ended(); });
          const end = performance.now() + plan.runMs;
          let runs = 0;
          while (performance.now() < end) {
            const finished = new Promise((resolve) => { ended = resolve; });
            const started = await ipc.invoke('run_runtime_task', { taskInput: 'bench' }).then(
              () => true,
              (error) => (log({ failed: String(error) }), false),
            );
            if (started) await finished;
            else await pause(100);
            if (++runs % 100 === 0) log({ runs });
          }
          log({ done: true, runs });
        }
      })();
    }
  }
)JS";

// One copy of the program with its own home, configuration and page script.
struct Program {
  velto::testing::TempDir dir;
  std::unique_ptr<velto::testing::VeltoProcess> process;

  // `prepare` puts files into the home before the program starts.
  Program(const nlohmann::json& plan, const nlohmann::json& behavior = nlohmann::json::object(),
          const std::function<void(const fs::path& home)>& prepare = {}, const std::string& binary = "") {
    if (prepare) prepare(dir / "home");
    nlohmann::json config = nlohmann::json::parse(std::ifstream(VELTO_DEFAULT_CONFIG));
    for (const auto& [key, value] : behavior.items()) config["behavior"][key] = value;
    fs::create_directories(dir / "home" / "config" / "com.velto.app");
    std::ofstream(dir / "home" / "config" / "com.velto.app" / "config.json") << config.dump();
    std::ofstream(dir / "bench.js") << "window.BENCH_PLAN = " << plan.dump() << ";\n" << kScript;
    const char* other = std::getenv("VELTO_BENCH_BINARY");
    process = std::make_unique<velto::testing::VeltoProcess>(
        !binary.empty() ? binary : other && *other ? other : VELTO_BINARY, dir / "home", std::vector<std::string>{},
        std::vector<std::string>{"VELTO_PAGE_CONSOLE=1", "VELTO_E2E_PAGE_SCRIPT=" + (dir / "bench.js").string()});
  }

  // Lets `time` pass while reading what the program writes: a full pipe would stall it.
  void idle(std::chrono::milliseconds time) { process->wait_for_text("\n\n\n", time); }

  bool wait(const std::string& report, std::chrono::milliseconds timeout) {
    if (process->wait_for_text("CONSOLE LOG BENCH {\"" + report + "\"", timeout)) return true;
    std::fprintf(stderr, "no '%s' from the page:\n%s\n", report.c_str(), process->output().c_str());
    return false;
  }

  // The value of the newest report that holds `key`.
  nlohmann::json report(const std::string& key) { return velto::testing::newest_page_report(process->output(), "BENCH", key); }
};

bool is_web_process(const std::string& name) { return name.starts_with("WebKitWebProces"); }

// The CPU time each process spent between two readings, in seconds, with its share of one core.
void print_cpu(const std::map<pid_t, double>& before, const std::map<pid_t, double>& after, double seconds) {
  double total = 0;
  for (const auto& [pid, ms] : after) {
    const auto was = before.find(pid);
    const double spent = (ms - (was == before.end() ? 0 : was->second)) / 1000.0;
    total += spent;
    std::printf("    %-16s %7d  %7.2f CPU-s  %6.2f %% of a core\n", process_name(pid).c_str(), pid, spent,
                100.0 * spent / seconds);
  }
  std::printf("    %-16s %7s  %7.2f CPU-s  %6.2f %% of a core\n", "whole program", "", total, 100.0 * total / seconds);
}

double web_cpu_ms(pid_t root) {
  double total = 0;
  for (const auto& [pid, ms] : cpu_ms_by_process(root)) {
    if (is_web_process(process_name(pid))) total += ms;
  }
  return total;
}

void recording(int seconds) {
  Program program(nlohmann::json{{"mode", "recording"}, {"stopAfterMs", seconds * 1000 + 1000}});
  velto::testing::XTestWindow helper{{.klass = "VeltoBenchBurst", .title = "Typed into fast", .x = 100, .y = 600}};
  if (!helper.ready() || !program.wait("started", 60s)) return;
  auto windows = velto::platform::default_windows();
  if (!velto::testing::bring_to_front(*windows, helper.window())) return;
  ::Display* display = XOpenDisplay(nullptr);
  const KeyCode key = XKeysymToKeycode(display, XK_k);
  const auto cpu_before = cpu_ms_by_process(program.process->pid());
  const auto start = Clock::now();
  // The X server spaces the events by XTest's delay: 10 ms before every tenth (a delay before each
  // would add the server's own wake-up time to every millisecond). A batch at a time, so the helper's
  // reports are read as they come.
  constexpr int kBatch = 200;
  for (int sent = 0; sent < seconds * 1000; sent += kBatch) {
    for (int i = sent; i < sent + kBatch; ++i) XTestFakeKeyEvent(display, key, i % 2 == 0, i % 10 == 0 ? 10 : 0);
    XSync(display, False);
    helper.drain();
  }
  const auto burst_end = Clock::now();
  XCloseDisplay(display);
  // Busy until the first half second in which the web processes used under a tenth of a core.
  double busy_until_ms = -1;
  for (double last = web_cpu_ms(program.process->pid()); busy_until_ms < 0;) {
    const auto at = Clock::now();
    program.idle(500ms);
    const double now = web_cpu_ms(program.process->pid());
    if (now - last < 50) busy_until_ms = std::chrono::duration<double, std::milli>(at - burst_end).count();
    last = now;
    if (Clock::now() - burst_end > 600s) break;
  }
  program.wait("streamed", 60s);
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("recording of %d s at 1,000 key events a second (burst took %.1f s):\n", seconds,
              std::chrono::duration<double>(burst_end - start).count());
  std::printf("  page's stop, timed 1 s after the burst: %s ms late; events streamed to the page %s\n",
              program.report("lateMs").dump().c_str(), program.report("streamed").dump().c_str());
  std::printf("  web processes busy until %.0f ms after the burst's end\n", busy_until_ms);
  std::printf("  CPU from the burst's start to now (%.1f s):\n", elapsed);
  print_cpu(cpu_before, cpu_ms_by_process(program.process->pid()), elapsed);
  print_load("  load average ");
}

// Clicks of xdotool at the same interval for the same time, in a process of its own; its CPU-seconds.
pid_t start_xdotool(int interval_ms, int seconds) {
  const std::string repeat = std::to_string(seconds * 1000 / interval_ms), delay = std::to_string(interval_ms);
  pid_t pid = fork();
  if (pid == 0) {
    execlp("xdotool", "xdotool", "click", "--repeat", repeat.c_str(), "--delay", delay.c_str(), "1", nullptr);
    _exit(127);
  }
  return pid;
}

double wait_cpu_seconds(pid_t pid) {
  int status = 0;
  rusage usage{};
  if (pid <= 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The bare WebKitGTK window of ripple_floor.cc playing the overlay's ripple at the same interval:
// the CPU time of it and its web processes over `seconds`, once its page has started.
// With `native`, the same window without a web view, its ripples drawn by the window layer's painter.
std::optional<double> ripple_floor_cpu_seconds(int interval_ms, int seconds, bool native) {
  const std::string interval = std::to_string(interval_ms), lasting = std::to_string(seconds + 3);
  const pid_t pid = fork();
  if (pid == 0) {
    if (native) execl(VELTO_RIPPLE_FLOOR, VELTO_RIPPLE_FLOOR, "native", interval.c_str(), lasting.c_str(), nullptr);
    else execl(VELTO_RIPPLE_FLOOR, VELTO_RIPPLE_FLOOR, interval.c_str(), lasting.c_str(), nullptr);
    _exit(127);
  }
  if (pid < 0) return std::nullopt;
  std::this_thread::sleep_for(2s);  // its web process starts and the page loads
  const auto before = cpu_ms_by_process(pid);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const auto after = cpu_ms_by_process(pid);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  double spent_ms = 0;
  for (const auto& [process, ms] : after) {
    const auto was = before.find(process);
    spent_ms += ms - (was == before.end() ? 0 : was->second);
  }
  return spent_ms / 1000.0;
}

// The whole program's CPU time between two readings, in seconds.
double total_seconds(const std::map<pid_t, double>& before, const std::map<pid_t, double>& after) {
  double total = 0;
  for (const auto& [pid, ms] : after) {
    const auto was = before.find(pid);
    total += (ms - (was == before.end() ? 0 : was->second)) / 1000.0;
  }
  return total;
}

// VELTO_BENCH_PEER_BINARY: another build of the program (today's main), measured right after this
// one at each interval, in the same run.
void clicking(int seconds, bool composited) {
  std::vector<std::string> binaries{""};
  if (const char* peer = std::getenv("VELTO_BENCH_PEER_BINARY"); peer && *peer) binaries.emplace_back(peer);
  for (int interval : {100, 20}) {
    std::vector<double> shares;
    for (const auto& binary : binaries) {
      Program program(nlohmann::json{{"mode", "clicking"}, {"idleMs", 10000}, {"quietMs", 8000}, {"runMs", seconds * 1000 + 2000}},
                      {{"intervalMs", interval},
                       {"maxDurationMs", (seconds + 60) * 1000},
                       {"strategy", {{"id", "fixed_interval"}, {"params", {{"intervalMs", interval}}}}}},
                      {}, binary);
      ::Display* display = XOpenDisplay(nullptr);
      // Clicks land on the bare desktop, in a corner.
      XTestFakeMotionEvent(display, -1, DisplayWidth(display, 0) - 2, DisplayHeight(display, 0) - 2, CurrentTime);
      XSync(display, False);
      XCloseDisplay(display);
      if (!program.wait("ready", 60s)) return;
      const auto idle_before = cpu_ms_by_process(program.process->pid());
      program.idle(5s);
      const auto idle_after = cpu_ms_by_process(program.process->pid());
      if (!program.wait("clicking", 10s)) return;
      program.idle(500ms);  // the overlay's first show settles
      const pid_t xdotool = start_xdotool(interval, seconds);
      const auto before = cpu_ms_by_process(program.process->pid());
      const auto start = Clock::now();
      program.idle(std::chrono::seconds(seconds));
      const auto after = cpu_ms_by_process(program.process->pid());
      const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
      const double peer = wait_cpu_seconds(xdotool);
      program.wait("clicked", 30s);
      std::printf("Auto Click at %d ms for %.1f s (%s):\n", interval, elapsed,
                  binary.empty() ? "this build" : binary.c_str());
      print_cpu(before, after, elapsed);
      shares.push_back(100.0 * total_seconds(before, after) / elapsed);
      std::printf("    %-16s %7s  %7.2f CPU-s  %6.2f %% of a core (same interval, same run)\n", "xdotool", "", peer,
                  100.0 * peer / elapsed);
      std::printf("  the same program idle for 5 s before:\n");
      print_cpu(idle_before, idle_after, 5.0);
      print_load("  load average ");
    }
    // Only a compositing manager shows the overlay, and so its ripples.
    if (composited) {
      for (bool native : {false, true}) {
        auto floor = ripple_floor_cpu_seconds(interval, seconds, native);
        if (!floor) continue;
        const double share = 100.0 * *floor / seconds;
        std::printf("  %s drawing only the same ripples at %d ms, %d s after the program:\n",
                    native ? "a bare window with the native painter" : "a bare WebKitGTK window", interval, seconds);
        std::printf("    %-16s %7s  %7.2f CPU-s  %6.2f %% of a core\n", native ? "native floor" : "web view floor", "",
                    *floor, share);
        for (std::size_t i = 0; i < shares.size(); ++i) {
          std::printf("    %s / this floor: %.2f\n", i == 0 ? "this build" : "peer build", shares[i] / share);
        }
      }
      print_load("  load average ");
    }
  }
}

// The web processes' memory: proportional and private (pages no other process maps, which other
// programs' use of the same libraries does not change), and the proportional figure by kind.
void print_web_memory(pid_t root, double seconds, const std::string& progress) {
  std::printf("  %6.0f s  %-10s", seconds, progress.c_str());
  for (const auto& process : memory_of(root)) {
    if (!is_web_process(process.name)) continue;
    std::printf("  web PSS %6.1f MB, private %6.1f MB:", process.pss_mb, process.private_mb);
    for (const auto& [kind, mb] : process.kinds) std::printf(" %s %.1f", kind.c_str(), mb);
  }
  std::printf("\n");
  std::fflush(stdout);
}

// Samples the memory every 10 s until the page reports "done".
void sample_until_done(Program& program, std::chrono::seconds limit) {
  const auto start = Clock::now();
  while (Clock::now() - start < limit) {
    const bool done = program.process->wait_for_text("CONSOLE LOG BENCH {\"done\"", 10s).has_value();
    print_web_memory(program.process->pid(), std::chrono::duration<double>(Clock::now() - start).count(),
                     program.report("runs").dump() + " runs");
    if (done) break;
  }
  print_load("  load average ");
}

void runs(int count) {
  Program program(nlohmann::json{{"mode", "runs"}, {"idleMs", 15000}, {"runs", count}});
  ::Display* display = XOpenDisplay(nullptr);
  XTestFakeMotionEvent(display, -1, DisplayWidth(display, 0) - 2, DisplayHeight(display, 0) - 2, CurrentTime);
  XSync(display, False);
  XCloseDisplay(display);
  if (!program.wait("ready", 60s)) return;
  std::printf("%d Auto Click runs through the page bridge (start, stop 100 ms later, next 200 ms after):\n", count);
  sample_until_done(program, std::chrono::seconds(count + 600));
}

// A helper window at the screen's origin showing the picture at `png`: the runs' target.
std::unique_ptr<velto::testing::XTestWindow> show_at_origin(const fs::path& png) {
  velto::testing::XTestWindowOptions options;
  options.x = 0;
  options.y = 0;
  options.png = png.string();
  return std::make_unique<velto::testing::XTestWindow>(options);
}

// The settings' selector of `target`, as the template set names its window.
nlohmann::json window_selector(const velto::testing::XTestWindow& target) {
  return {{"hwnd", target.window()}, {"pid", target.pid()}, {"exe", "velto_x_test_window"},
          {"cacheHwnd", target.window()}, {"cachePid", target.pid()}};
}

void finding(int seconds) {
  velto::testing::TempDir dir;
  // A noisy picture shown at the origin, and a template cut from it, the run's target.
  cv::Mat screen(600, 800, CV_8UC3);
  cv::randu(screen, cv::Scalar::all(0), cv::Scalar::all(255));
  cv::imwrite((dir / "screen.png").string(), screen);
  auto target = show_at_origin(dir / "screen.png");
  if (!target->ready()) return;
  const nlohmann::json window = window_selector(*target);
  Program program(nlohmann::json{{"mode", "finding"}, {"idleMs", 15000}, {"runMs", seconds * 1000}},
                  {{"runtimeTrackingEnabled", false},
                   {"templateSets", {{{"id", "bench-set"}, {"windowTarget", window},
                                      {"variants", {{{"templateRef", "target.png"}}}}}}},
                   {"modeState", {{"dynamicTrack", {{"templateSetId", "bench-set"}, {"activeTemplateRef", "target.png"}}}}}},
                  [&](const fs::path& home) {
                    const auto templates = home / "data" / "com.velto.app" / "templates";
                    fs::create_directories(templates);
                    cv::imwrite((templates / "target.png").string(), screen(cv::Rect(500, 300, 64, 64)));
                  });
  if (!program.wait("ready", 60s)) return;
  std::printf("Find & Click runs through the page bridge, one after another, for %d s:\n", seconds);
  sample_until_done(program, std::chrono::seconds(seconds + 120));
  std::printf("  runs that failed: %s\n", program.report("failed").dump().c_str());
}

long status_kib(pid_t pid, const std::string& key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(key)) return std::atol(line.c_str() + key.size());
  }
  return -1;
}

void tracking(int seconds) {
  velto::testing::TempDir dir;
  cv::Mat screen(1080, 1920, CV_8UC3), absent(64, 64, CV_8UC3);
  cv::randu(screen, cv::Scalar::all(0), cv::Scalar::all(255));
  cv::randu(absent, cv::Scalar::all(0), cv::Scalar::all(255));
  cv::imwrite((dir / "screen.png").string(), screen);
  auto target = show_at_origin(dir / "screen.png");
  if (!target->ready()) return;
  const nlohmann::json window = window_selector(*target);
  Program program(nlohmann::json{{"mode", "finding"}, {"idleMs", 15000}, {"runMs", seconds * 1000}},
                  {{"runtimeTrackingEnabled", true},
                   {"runtimeTrackingMaxDurationMs", 3000},
                   {"templateSets", {{{"id", "bench-set"}, {"windowTarget", window},
                                      {"variants", {{{"templateRef", "target.png"}}}}}}},
                   {"modeState", {{"dynamicTrack", {{"templateSetId", "bench-set"}, {"activeTemplateRef", "target.png"}}}}}},
                  [&](const fs::path& home) {
                    const auto templates = home / "data" / "com.velto.app" / "templates";
                    fs::create_directories(templates);
                    cv::imwrite((templates / "target.png").string(), absent);
                  });
  if (!program.wait("ready", 60s)) return;
  const pid_t pid = program.process->pid();
  std::printf("Find & Click runs with tracking over the whole window, 3 s each, for %d s (idle: RSS %ld KiB):\n",
              seconds, status_kib(pid, "VmRSS:"));
  const auto start = Clock::now();
  long peak_rss = 0;
  while (Clock::now() - start < std::chrono::seconds(seconds + 120)) {
    const bool done = program.process->wait_for_text("CONSOLE LOG BENCH {\"done\"", 2s).has_value();
    const long rss = status_kib(pid, "VmRSS:");
    peak_rss = std::max(peak_rss, rss);
    std::printf("  %6.1f s: RSS %7ld KiB, peak (VmHWM) %7ld KiB, %s runs\n",
                std::chrono::duration<double>(Clock::now() - start).count(), rss, status_kib(pid, "VmHWM:"),
                program.report("runs").dump().c_str());
    if (done) break;
  }
  std::printf("  peak RSS over the runs: VmHWM %ld KiB (largest RSS sampled %ld KiB)\n", status_kib(pid, "VmHWM:"),
              peak_rss);
  print_load("  load average ");
  std::printf("  runs that failed: %s\n", program.report("failed").dump().c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  std::optional<velto::testing::Compositor> compositor;
  ::Display* display = XOpenDisplay(nullptr);
  if (!display) return std::fputs("no X display\n", stderr), 1;
  const char* without = std::getenv("VELTO_BENCH_NO_COMPOSITOR");
  if (!(without && *without == '1')) compositor.emplace(display);
  std::printf("compositing manager: %s\n", compositor && compositor->running() ? "xcompmgr" : "none");
  const int figure = argc > 2 ? std::atoi(argv[2]) : 0;
  if (mode == "recording") recording(figure > 0 ? figure : 10);
  else if (mode == "clicking") clicking(figure > 0 ? figure : 30, compositor && compositor->running());
  else if (mode == "runs") runs(figure > 0 ? figure : 2000);
  else if (mode == "finding") finding(figure > 0 ? figure : 600);
  else if (mode == "tracking") tracking(figure > 0 ? figure : 120);
  else return std::fprintf(stderr, "usage: page_cost_bench recording|clicking|runs|finding|tracking [figure]\n"), 2;
  compositor.reset();
  XCloseDisplay(display);
  return 0;
}
