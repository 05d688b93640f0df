// How fast the start/stop hotkey (F8) stops a long Find & Click run with tracking, in the real
// program with its page (needs an X display): for each length given in seconds (60 300 600 by
// default) a fresh program, its page set to Find & Click on a pattern that a helper window shows;
// F8 starts the run through the page's own store, as for a user, every tick clicks the pattern, and
// after that length F8 stops it. Printed per run: the clicks after the key went down and the last
// one's time after it (the X server's clock), the time until the program took the stop and until
// the page heard the run's result, how late the page heard the newest trace records then, the
// records the page had handled, and the share of a core its web processes used over the run's last
// 10 s. Every figure line is followed by the load average. A compositing manager (xcompmgr) runs,
// as on a user's desktop; VELTO_BENCH_NO_COMPOSITOR=1 leaves it out. VELTO_BENCH_BINARY: another
// build of the program to measure instead.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "e2e/page_reports.h"
#include "e2e/velto_process.h"
#include "platform/windows.h"
#include "process_stats.h"
#include "support/front_window.h"
#include "support/temp_dir.h"
#include "support/x_test_window.h"

// Last: Xlib's macros (None, Status, Bool) would replace names in the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "e2e/compositor.h"
#include "e2e/server_clock.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// The page: chooses Find & Click (read at the page's start, hence the one reload), says when its
// target is shown, and reports the trace records it has heard and how late the newest came (its
// time stamp against the page's clock), every 10 s, at the hotkey's event and at the run's result.
constexpr const char* kScript = R"JS(
  const ipc = window.__VELTO_IPC__;
  const log = (o) => console.log('BENCH ' + JSON.stringify(o));
  if (ipc.label === 'new' && !sessionStorage.getItem('skill set')) {
    sessionStorage.setItem('skill set', '1');
    localStorage.setItem('velto-new-skill', 'find-click');
    location.reload();
  } else if (ipc.label === 'new') {
    let records = 0, lagMs = 0;
    ipc.listen('trace-event', (e) => {
      ++records;
      lagMs = Date.now() - Date.parse(e.payload.ts);
      if (e.payload.event === 'runtime.result') log({ result: e.payload.payload.stop_reason, records, lagMs });
    });
    ipc.listen('hotkey-apply-and-toggle', () => log({ hotkey: records, lagMs, at: Date.now() }));
    setInterval(() => log({ progress: records, lagMs }), 10000);
    const armed = setInterval(() => {
      if (document.querySelectorAll('.new-target-thumb').length === 0) return;
      clearInterval(armed);
      log({ ready: true });
    }, 100);
  }
)JS";

// The newest page report that holds `key`.
nlohmann::json report(velto::testing::VeltoProcess& process, const std::string& key) {
  nlohmann::json found;
  for (auto& value : velto::testing::page_reports(process.output(), "BENCH")) {
    if (value.is_object() && value.contains(key)) found = std::move(value);
  }
  return found;
}

void press_f8(::Display* display) {
  const KeyCode f8 = XKeysymToKeycode(display, XK_F8);
  XTestFakeKeyEvent(display, f8, True, CurrentTime);
  XTestFakeKeyEvent(display, f8, False, CurrentTime);
  XSync(display, False);
}

// The CPU time of the program's web processes, in milliseconds.
double web_cpu_ms(pid_t root) {
  double total = 0;
  for (const auto& [pid, ms] : velto::bench::cpu_ms_by_process(root)) {
    if (velto::bench::process_name(pid).starts_with("WebKitWebProces")) total += ms;
  }
  return total;
}

double ms_since(Clock::time_point from) { return std::chrono::duration<double, std::milli>(Clock::now() - from).count(); }

// One run of `seconds`; false when the scene did not come up.
bool run(::Display* display, int seconds) {
  velto::testing::TempDir dir;
  cv::Mat screen(600, 800, CV_8UC3);
  cv::randu(screen, cv::Scalar::all(0), cv::Scalar::all(255));
  cv::imwrite((dir / "screen.png").string(), screen);
  velto::testing::XTestWindowOptions options;
  options.x = 0;
  options.y = 0;
  options.png = (dir / "screen.png").string();
  velto::testing::XTestWindow target(options);
  if (!target.ready()) return std::fputs("the helper window did not come up\n", stderr), false;

  const fs::path home = dir / "home";
  const auto templates = home / "data" / "com.velto.app" / "templates";
  fs::create_directories(templates);
  cv::imwrite((templates / "target.png").string(), screen(cv::Rect(500, 300, 64, 64)));
  nlohmann::json config = nlohmann::json::parse(std::ifstream(VELTO_DEFAULT_CONFIG));
  const nlohmann::json window = {{"hwnd", target.window()}, {"pid", target.pid()}, {"exe", "velto_x_test_window"},
                                 {"cacheHwnd", target.window()}, {"cachePid", target.pid()}};
  config["behavior"]["runtimeTrackingEnabled"] = true;
  config["behavior"]["templateSets"] = {
      {{"id", "default"}, {"windowTarget", window}, {"variants", {{{"templateRef", "templates/target.png"}, {"targetSpec", {{"match", {{"threshold", 0.9}}}}}}}}}};
  config["behavior"]["modeState"]["dynamicTrack"] = {{"templateSetId", "default"}, {"activeTemplateRef", "templates/target.png"}};
  fs::create_directories(home / "config" / "com.velto.app");
  std::ofstream(home / "config" / "com.velto.app" / "config.json") << config.dump();
  std::ofstream(dir / "bench.js") << kScript;
  const char* other = std::getenv("VELTO_BENCH_BINARY");
  velto::testing::VeltoProcess program(other && *other ? other : VELTO_BINARY, home, {},
                                       {"VELTO_PAGE_CONSOLE=1", "VELTO_E2E_PAGE_SCRIPT=" + (dir / "bench.js").string()});
  if (!program.wait_for_text("CONSOLE LOG BENCH {\"ready\"", 60s)) {
    std::fprintf(stderr, "the page did not show its target:\n%s\n", program.output().c_str());
    return false;
  }
  auto windows = velto::platform::default_windows();
  if (!velto::testing::bring_to_front(*windows, target.window())) return std::fputs("no front window\n", stderr), false;
  // A connection of its own: the compositing manager's connection queues property changes of its
  // own, which the clock would take for its answer.
  ::Display* clock_display = XOpenDisplay(nullptr);
  if (!clock_display) return std::fputs("no X display for the clock\n", stderr), false;
  std::optional<velto::testing::ServerClock> clock(std::in_place, clock_display);

  press_f8(display);
  if (!target.wait_for_event("button_press", 30s)) {
    std::fprintf(stderr, "the run did not click:\n%s\n", program.output().c_str());
    return false;
  }
  const auto started = Clock::now();
  std::size_t clicks = 1;
  // The helper's reports are read as the run goes, so its pipe never fills. The web processes' CPU
  // time is read at the start of the run's last 10 s.
  const auto last_ten = started + std::chrono::seconds(std::max(0, seconds - 10));
  std::optional<std::pair<Clock::time_point, double>> web_before;
  while (Clock::now() - started < std::chrono::seconds(seconds)) {
    if (!web_before && Clock::now() >= last_ten) web_before.emplace(Clock::now(), web_cpu_ms(program.pid()));
    program.wait_for_text("\n\n\n", 1s);
    for (const auto& event : target.drain()) clicks += event["event"] == "button_press";
  }
  for (const auto& event : target.drain()) clicks += event["event"] == "button_press";
  const double web_share =
      web_before ? (web_cpu_ms(program.pid()) - web_before->second) / ms_since(web_before->first) * 100.0 : -1;

  const Time pressed = clock->now();
  const auto pressed_at = Clock::now();
  const auto pressed_unix_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count();
  press_f8(display);
  const bool taken = program.wait_for_text("stop_runtime_task called (source=hotkey)", 120s).has_value();
  const double taken_ms = ms_since(pressed_at);
  const bool ended = program.wait_for_text("CONSOLE LOG BENCH {\"result\"", 120s).has_value();
  const double ended_ms = ms_since(pressed_at);
  if (!velto::testing::XTestWindow::wait_for_window_manager()) std::fputs("the window manager did not answer\n", stderr);
  int after = 0;
  long last_ms = -1;
  for (const auto& event : target.drain()) {
    if (event["event"] != "button_press") continue;
    ++clicks;
    const Time t = event["time"].get<Time>();
    if (t >= pressed) {
      ++after;
      last_ms = static_cast<long>(t - pressed);
    }
  }
  const auto hotkey = report(program, "hotkey"), result = report(program, "result");
  std::printf("F8 after %d s of tracking (%zu clicks in all):\n", seconds, clicks);
  std::printf("  clicks after the key went down: %d, the last %ld ms after it\n", after, last_ms);
  std::printf("  the program took the stop %s%.0f ms after the key; the page heard the result %s%.0f ms after it (%s)\n",
              taken ? "" : "NOT within ", taken_ms, ended ? "" : "NOT within ", ended_ms,
              result.value("result", nlohmann::json()).dump().c_str());
  const long heard_ms = hotkey.contains("at") ? hotkey["at"].get<long>() - static_cast<long>(pressed_unix_ms) : -1;
  std::printf("  the page heard the hotkey %ld ms after the key, after %s trace records, the newest %s ms late; at the "
              "result %s ms late\n",
              heard_ms, hotkey.value("hotkey", nlohmann::json()).dump().c_str(),
              hotkey.value("lagMs", nlohmann::json()).dump().c_str(), result.value("lagMs", nlohmann::json()).dump().c_str());
  clock.reset();  // its window goes with the connection it was made on
  XCloseDisplay(clock_display);
  std::printf("  the web processes used %.1f %% of a core over the run's last 10 s\n", web_share);
  velto::bench::print_load("  load average ");
  std::fflush(stdout);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> lengths;
  for (int i = 1; i < argc; ++i) lengths.push_back(std::atoi(argv[i]));
  if (lengths.empty()) lengths = {60, 300, 600};
  ::Display* display = XOpenDisplay(nullptr);
  if (!display) return std::fputs("no X display\n", stderr), 1;
  std::optional<velto::testing::Compositor> compositor;
  const char* without = std::getenv("VELTO_BENCH_NO_COMPOSITOR");
  if (!(without && *without == '1')) compositor.emplace(display);
  std::printf("compositing manager: %s\n", compositor && compositor->running() ? "xcompmgr" : "none");
  int failed = 0;
  for (int seconds : lengths) failed += !run(display, seconds);
  compositor.reset();
  XCloseDisplay(display);
  return failed == 0 ? 0 : 1;
}
