// Timing harness of one Find & Click attempt in the real program with its page (needs an X display
// at 1920x1080 with a window manager: scripts/lib/xserver.sh). The busy desktop of busy_scene.h
// fills the screen in a helper window; the page starts one run after the other through the page
// bridge, each finding the patch in its first attempt and clicking it. An attempt is timed from the
// records' own times, from the screen read to the choice among the candidates (the capture's file
// complete by then); its parts are the tools' latencies as the page received them. Then one bare
// single-scale cv::matchTemplate of the template over the same screen (bare_match.h) and PyAutoGUI's
// locateOnScreen (locate_on_screen_peer.py, Debian's python3-pil and python3-opencv) are timed in
// the same run, and the program's runs once more, and the bare match, to see how the load moved.
// Each series of runs is set against both. With the path of another build of the program as its
// argument (main's, say), that build's runs are timed too, first, in the same run.
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "bare_match.h"
#include "busy_scene.h"
#include "locate_peer.h"
#include "e2e/velto_process.h"
#include "support/temp_dir.h"
#include "support/x_test_window.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kRuns = 30;
constexpr int kWarmUp = 3;
constexpr int kBareRounds = 13;  // 10 after the warm-up

double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
double maximum(const std::vector<double>& v) { return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()); }

// The page: logs every trace record it hears, and once the pointer rests at (1, 1) starts the runs
// one after the other, each when the one before has sent its result.
constexpr const char* kScript = R"JS(
  const ipc = window.__VELTO_IPC__;
  const log = (o) => console.log('BENCH ' + JSON.stringify(o));
  if (ipc.label === 'new') {
    let ended = null;
    ipc.listen('trace-event', (e) => {
      const r = e.payload;
      log({ trace: r.event, ts: r.ts, step: r.payload.step || null, tool: r.payload.tool || null,
            latency: r.payload.latency_ms === undefined ? null : r.payload.latency_ms,
            success: r.payload.success === undefined ? null : r.payload.success });
      if (r.event === 'runtime.result' && ended) { const done = ended; ended = null; done(); }
    });
    (async () => {
      log({ ready: true });
      for (;;) {
        const p = await ipc.invoke('get_cursor_position');
        if (p.x === 1 && p.y === 1) break;
        await new Promise((r) => setTimeout(r, 50));
      }
      for (let i = 0; i < window.BENCH_RUNS; ++i) {
        const result = new Promise((r) => { ended = r; });
        const answer = await ipc.invoke('run_runtime_task', { taskInput: 'bench' }).then(() => null, (e) => e);
        if (answer !== null) { log({ refused: answer }); break; }
        await result;
      }
      log({ finished: true });
    })();
  }
)JS";

// Seconds of the day of a record's time ("...T12:34:56.123456789..."); all runs lie within one day
// in practice, and a difference is what is used.
double seconds_of_day(const std::string& ts) {
  const auto t = ts.find('T');
  if (t == std::string::npos) return 0.0;
  int h = 0, m = 0;
  double s = 0.0;
  std::sscanf(ts.c_str() + t + 1, "%d:%d:%lf", &h, &m, &s);
  return h * 3600.0 + m * 60.0 + s;
}

struct Attempts {
  std::vector<double> attempt, read, locate;
  int runs = 0, clicked = 0;
};

// Reads the page's lines: per run, the attempt from the ReadScreen step to the first record after the
// look (LocateTargetChosen), and the two tools' latencies.
Attempts attempts_of(const std::string& output) {
  Attempts out;
  double read_at = -1.0;  // the ReadScreen step's time, once heard; negative before
  std::string last_tool;
  const std::string prefix = "CONSOLE LOG BENCH ";
  for (std::size_t start = 0; (start = output.find(prefix, start)) != std::string::npos;) {
    const std::size_t end = output.find('\n', start);
    if (end == std::string::npos) break;
    const auto line = nlohmann::json::parse(output.substr(start + prefix.size(), end - start - prefix.size()), nullptr, false);
    start = end;
    if (line.is_discarded() || !line.contains("trace")) continue;
    const std::string event = line["trace"];
    const std::string step = line["step"].is_string() ? line["step"].get<std::string>() : "";
    if (event == "runtime.step" && step == "ReadScreen" && read_at < 0) read_at = seconds_of_day(line["ts"]);
    if (event == "tool.result" && line["tool"].is_string() && line["latency"].is_number()) {
      const std::string tool = line["tool"];
      if (tool == "read_screen") out.read.push_back(line["latency"].get<double>());
      if (tool == "locate_target") out.locate.push_back(line["latency"].get<double>());
      if (tool == "click" && line["success"] == true) ++out.clicked;
    }
    if (event == "runtime.step" && step == "LocateTargetChosen" && read_at >= 0) {
      out.attempt.push_back((seconds_of_day(line["ts"]) - read_at) * 1000.0);
      read_at = -1.0;
    }
    if (event == "runtime.result") {
      ++out.runs;
      read_at = -1.0;
    }
  }
  return out;
}

std::vector<double> after_warm_up(const std::vector<double>& v) {
  return v.size() > kWarmUp ? std::vector<double>(v.begin() + kWarmUp, v.end()) : v;
}

}  // namespace

int main(int argc, char** argv) {
  velto::testing::TempDir dir;
  const fs::path home = dir.path() / "home";
  const fs::path templates = home / "data" / "com.velto.app" / "templates";
  fs::create_directories(templates);
  const cv::Mat screen = velto::bench::busy_screen();
  cv::imwrite((dir.path() / "busy.png").string(), screen);
  cv::imwrite((templates / "busy.png").string(), screen(velto::bench::kBusyPatch));

  velto::testing::XTestWindowOptions options;
  options.x = 0;
  options.y = 0;
  options.name = "velto-find-bench";
  options.title = "velto-find-bench";
  options.png = (dir.path() / "busy.png").string();
  velto::testing::XTestWindow target(options);
  if (!target.ready()) {
    std::fprintf(stderr, "the helper window did not come up (is DISPLAY set?)\n");
    return 1;
  }

  nlohmann::json window = {{"hwnd", target.window()}, {"pid", target.pid()}, {"exe", "velto_x_test_window"},
                           {"cacheHwnd", target.window()}, {"cachePid", target.pid()}};
  const std::string ref = "templates/busy.png";
  nlohmann::json config = nlohmann::json::parse(std::ifstream(VELTO_DEFAULT_CONFIG));
  config["behavior"]["runtimeTrackingEnabled"] = false;
  config["behavior"]["templateSets"] = {{{"id", "bench-set"}, {"windowTarget", window},
                                         {"variants", {{{"templateRef", ref}, {"targetSpec", {{"match", {{"threshold", 0.9}}}}}}}}}};
  config["behavior"]["modeState"] = {{"dynamicTrack", {{"templateSetId", "bench-set"}, {"activeTemplateRef", ref}}}};
  fs::create_directories(home / "config" / "com.velto.app");
  std::ofstream(home / "config" / "com.velto.app" / "config.json") << config.dump();

  ::Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 1;
  // The attempt's p50 of each series, by its label, to set against the baselines at the end.
  std::vector<std::pair<std::string, double>> series;
  const auto program_runs = [&](const std::string& label, const std::string& binary = VELTO_BINARY) {
    fs::create_directories(dir.path() / "script");
    const auto script = dir.path() / "script" / "bench.js";
    std::ofstream(script) << "window.BENCH_RUNS = " << kRuns << ";\n" << kScript;
    velto::testing::VeltoProcess app(binary, home, {},
                                     {"VELTO_PAGE_CONSOLE=1", "VELTO_E2E_PAGE_SCRIPT=" + script.string()});
    if (!app.wait_for_text("CONSOLE LOG BENCH {\"ready\"", 60s)) {
      std::fprintf(stderr, "the page did not come up:\n%s\n", app.output().c_str());
      return false;
    }
    XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, 1, 1);
    XSync(display, False);
    if (!app.wait_for_text("CONSOLE LOG BENCH {\"finished\"", 600s)) {
      std::fprintf(stderr, "the runs did not finish\n");
      return false;
    }
    const Attempts a = attempts_of(app.output());
    const auto attempt = after_warm_up(a.attempt), read = after_warm_up(a.read), locate = after_warm_up(a.locate);
    std::printf("velto with its page, %s (load average %s): %d runs, %d clicked; one attempt p50 %.1f ms, max %.1f ms; "
                "read_screen p50 %.1f ms, locate_target p50 %.1f ms\n",
                label.c_str(), velto::bench::load_average().c_str(), a.runs, a.clicked, median(attempt), maximum(attempt), median(read),
                median(locate));
    series.emplace_back(label, median(attempt));
    return true;
  };
  // Timed once the program has ended, so that nothing of it runs meanwhile.
  velto::bench::BareMatch bare_match(screen, velto::bench::kBusyPatch);
  const auto time_bare = [&](const char* when) {
    const auto bare = after_warm_up(bare_match.time(kBareRounds));
    std::printf("bare cv::matchTemplate 1920x1080/%dx%d, %s (load average %s): p50 %.1f ms, max %.1f ms\n",
                velto::bench::kBusyPatch.width, velto::bench::kBusyPatch.height, when,
                velto::bench::load_average().c_str(), median(bare), maximum(bare));
    return median(bare);
  };
  if (argc > 1 && !program_runs(std::string("the build at ") + argv[1], argv[1])) return 1;
  if (!program_runs("first")) return 1;
  const double bare = time_bare("after the first runs");
  // The peer looks at the screen the program just searched (its strip included).
  const velto::bench::PeerTimes peer = velto::bench::run_locate_peer(templates / "busy.png", kRuns);
  const auto peer_ms = after_warm_up(peer.ms);
  std::printf("peer, PyAutoGUI's locateOnScreen(confidence=0.9), grey (load average %s): p50 %.1f ms, max %.1f ms, "
              "found %d of %zu\n",
              velto::bench::load_average().c_str(), median(peer_ms), maximum(peer_ms), peer.found, peer.ms.size());
  if (!program_runs("again")) return 1;
  const double bare_again = time_bare("after the runs again");
  XCloseDisplay(display);
  for (const auto& [label, attempt] : series) {
    std::printf("%s: the attempt takes %.2fx the bare match (%.2fx the later one) and %.2fx the peer\n", label.c_str(),
                attempt / bare, attempt / bare_again, median(peer_ms) > 0 ? attempt / median(peer_ms) : 0.0);
  }
  return 0;
}
