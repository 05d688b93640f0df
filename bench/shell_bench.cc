// Timing harness of the desktop shell (needs an X display): the real program's start-up, from
// process start to the main window mapped and to the page's first answered command; and the page
// bridge's round trip (page -> host -> page), against the same command answered in-process without
// a web view as the baseline.
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <list>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/velto_process.h"
#include "framework/app.h"
#include "framework/gtk/web_host.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  auto index = static_cast<std::size_t>(p / 100.0 * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

void startup(int runs) {
  std::vector<double> mapped, answered;
  for (int i = 0; i < runs; ++i) {
    velto::testing::TempDir dir;
    auto start = Clock::now();
    velto::testing::VeltoProcess app(dir / "home");
    if (!app.wait_for_line("[Startup] main window mapped", 30s)) {
      std::fprintf(stderr, "run %d: the main window was not mapped:\n%s\n", i, app.output().c_str());
      return;
    }
    mapped.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (!app.wait_for_line("[Startup] first page command", 30s)) {
      std::fprintf(stderr, "run %d: the page sent no command:\n%s\n", i, app.output().c_str());
      return;
    }
    answered.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::printf("start-up over %d runs (ms from fork):\n", runs);
  std::printf("  main window mapped      p50 %7.1f  min %7.1f  max %7.1f\n", percentile(mapped, 50),
              *std::min_element(mapped.begin(), mapped.end()), *std::max_element(mapped.begin(), mapped.end()));
  std::printf("  first command answered  p50 %7.1f  min %7.1f  max %7.1f\n", percentile(answered, 50),
              *std::min_element(answered.begin(), answered.end()), *std::max_element(answered.begin(), answered.end()));
}

void round_trip(int calls) {
  using namespace velto::framework;
  App app(AppOptions{"com.velto.bench", {}});
  // The page calls one after another, so the time between two arrivals at the host is one whole
  // round trip (the page's timer is too coarse, 1 ms, to time one call).
  std::vector<double> page_times;
  std::optional<Clock::time_point> last_arrival;
  bool done = false;
  app.set_command_handler([&](Invocation call) {
    if (call.name() == "echo") {
      auto now = Clock::now();
      if (last_arrival && call.window_label() != "bench-baseline") {
        page_times.push_back(std::chrono::duration<double, std::milli>(now - *last_arrival).count());
      }
      if (call.window_label() != "bench-baseline") last_arrival = now;
      call.responder().resolve_json(call.json()->dump());
    } else if (call.name() == "report") {
      done = true;
    } else {
      return false;
    }
    return true;
  });

  // In-process baseline: the same handler through App::invoke, no web view.
  std::vector<double> baseline;
  for (int i = 0; i < calls; ++i) {
    auto start = Clock::now();
    auto reply = app.invoke("echo", nlohmann::json{{"i", i}, {"text", "payload"}}, "bench-baseline").get();
    baseline.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }

  std::list<std::string> texts{
      "<!doctype html><script type=module src=/b.js></script>",
      "const ipc = window.__VELTO_IPC__; const times = [];"
      "for (let i = 0; i < " + std::to_string(calls) + "; i++) {"
      "  await ipc.invoke('echo', { i, text: 'payload' }); }"
      "await ipc.invoke('report', {});"};
  auto table = std::make_shared<AssetTable>(std::vector<Asset>{
      {"/index.html", std::span(reinterpret_cast<const unsigned char*>(texts.front().data()), texts.front().size())},
      {"/b.js", std::span(reinterpret_cast<const unsigned char*>(texts.back().data()), texts.back().size())}});
  velto::testing::TempDir dir;
  gtk::HostOptions options;
  options.assets = table;
  options.website_data_dir = dir / "webview";
  auto host = gtk::WebHost::create(app, std::move(options));
  if (!host) {
    std::fprintf(stderr, "%s\n", host.error().c_str());
    return;
  }
  app.set_window_host(*host);
  gtk::WindowOptions window;
  window.label = "bench";
  window.url = "index.html";
  if (!(*host)->create_window(window)) return;
  auto deadline = Clock::now() + 60s;
  while (!done && Clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
  std::printf("bridge round trip over %d sequential calls (ms):\n", calls);
  std::printf("  page -> host -> page    p50 %7.3f  p99 %7.3f\n", percentile(page_times, 50), percentile(page_times, 99));
  std::printf("  in-process baseline     p50 %7.3f  p99 %7.3f\n", percentile(baseline, 50), percentile(baseline, 99));
  if (percentile(baseline, 50) > 0) {
    std::printf("  ratio (p50)             %7.1f x\n", percentile(page_times, 50) / percentile(baseline, 50));
  }
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  int calls = argc > 2 ? std::atoi(argv[2]) : 1000;
  startup(runs);
  round_trip(calls);
  return 0;
}
