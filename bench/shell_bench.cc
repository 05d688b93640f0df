// Timing harness of the desktop shell (needs an X display): the real program's start-up, from
// process start to the main window mapped, to the page's first answered command and to the strip
// drawn with its real content; the idle program's memory (proportional set size of the program and
// its web processes) after start and after 100 Auto Click starts and stops by the hotkey; and the
// page bridge's round trip (page -> host -> page), against the same command answered in-process
// without a web view as the baseline. The start-up lines also give the CPU time of the program and
// its web processes until the strip is drawn, and the load average while they ran.
#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <list>
#include <map>
#include <sstream>
#include <thread>
#include <unordered_set>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/velto_process.h"
#include "process_stats.h"
#include "framework/app.h"
#include "framework/gtk/web_host.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using namespace velto::bench;

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  auto index = static_cast<std::size_t>(p / 100.0 * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

// The page says when the strip is drawn with its real content (the main button carries its text and
// a frame has been painted since), and numbers each change of the main button's running state.
constexpr const char* kStripScript = R"JS(
  const ipc = window.__VELTO_IPC__;
  if (ipc.label === 'new') {
    let drawn = false, running = null, changes = 0;
    const check = () => {
      const button = document.querySelector('.new-primary-btn');
      if (!button || button.textContent.trim() === '') return;
      if (!drawn) {
        drawn = true;
        requestAnimationFrame(() => requestAnimationFrame(() => console.log('BENCH DRAWN')));
      }
      const now = button.classList.contains('is-running');
      if (running !== null && now !== running) console.log('BENCH STATE ' + ++changes + ' ' + now);
      running = now;
    };
    new MutationObserver(check).observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
    check();
  }
)JS";

std::vector<std::string> page_env(const std::filesystem::path& script) {
  return {"VELTO_PAGE_CONSOLE=1", "VELTO_E2E_PAGE_SCRIPT=" + script.string()};
}

std::filesystem::path write_script(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "strip.js") << kStripScript;
  return dir / "strip.js";
}

// The pages that the program's processes map, each counted once however many of them map it: what
// the program alone takes, independent of other programs that map the same libraries (which lower
// the proportional figures on a busy machine). Needs the right to read page frame numbers (root);
// nullopt without it.
std::optional<double> distinct_mb(pid_t root) {
  std::unordered_set<std::uint64_t> frames;
  const auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  std::vector<std::uint64_t> entries(1 << 16);
  for (pid_t pid : process_tree(root)) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    int pagemap = ::open(("/proc/" + std::to_string(pid) + "/pagemap").c_str(), O_RDONLY | O_CLOEXEC);
    if (pagemap < 0) continue;
    std::string line;
    while (std::getline(maps, line)) {
      std::uint64_t start = 0, end = 0;
      if (std::sscanf(line.c_str(), "%lx-%lx", &start, &end) != 2 || line.find("[vsyscall]") != std::string::npos) continue;
      // One entry of 8 bytes per page: bit 63 present, bits 0-54 the frame number.
      for (std::uint64_t at = start / page; at < end / page;) {
        const std::uint64_t count = std::min<std::uint64_t>(entries.size(), end / page - at);
        const ssize_t got = ::pread(pagemap, entries.data(), count * sizeof(std::uint64_t),
                                    static_cast<off_t>(at * sizeof(std::uint64_t)));
        if (got <= 0) break;
        for (std::size_t i = 0; i < static_cast<std::size_t>(got) / sizeof(std::uint64_t); ++i) {
          constexpr std::uint64_t kPresent = 1ULL << 63, kFrame = (1ULL << 55) - 1;
          if ((entries[i] & kPresent) && (entries[i] & kFrame)) frames.insert(entries[i] & kFrame);
        }
        at += static_cast<std::uint64_t>(got) / sizeof(std::uint64_t);
      }
    }
    ::close(pagemap);
  }
  if (frames.empty()) return std::nullopt;
  return static_cast<double>(frames.size()) * static_cast<double>(page) / (1024.0 * 1024.0);
}

// The program measured: VELTO_BENCH_BINARY names another build (such as the one before a change),
// measured in the same conditions; by default the one built here.
std::string program() {
  const char* other = std::getenv("VELTO_BENCH_BINARY");
  return other && *other ? other : VELTO_BINARY;
}


void print_memory(const char* when, pid_t root) {
  auto processes = memory_of(root);
  double pss = 0, own = 0;
  for (const auto& p : processes) {
    pss += p.pss_mb;
    own += p.private_mb;
  }
  std::printf("  %s\n    PSS total %6.1f MB:", when, pss);
  for (const auto& p : processes) std::printf("  %s %.1f", p.name.c_str(), p.pss_mb);
  std::printf("\n    private   %6.1f MB:", own);
  for (const auto& p : processes) std::printf("  %s %.1f", p.name.c_str(), p.private_mb);
  std::printf("\n");
  for (const auto& p : processes) {
    std::printf("    %-16s", p.name.c_str());
    for (const auto& [kind, mb] : p.kinds) std::printf("  %s %.1f", kind.c_str(), mb);
    std::printf("\n");
  }
  if (auto distinct = distinct_mb(root)) std::printf("    distinct  %6.1f MB (pages of any of the processes, each once)\n", *distinct);
  print_load("    load average ");
}

void memory(int cycles) {
  velto::testing::TempDir dir;
  velto::testing::VeltoProcess app(program(), dir / "home", {},
                                   page_env(write_script(dir / "script")));
  if (!app.wait_for_text("BENCH DRAWN", 60s)) {
    std::fprintf(stderr, "the strip was not drawn:\n%s\n", app.output().c_str());
    return;
  }
  // Idle: the start's own work (page scripts, the overlay's page, first garbage) settles, and the
  // web process's memory pressure handler (a poll every 5 s) has looked three times.
  constexpr auto kIdle = 15s;
  std::this_thread::sleep_for(kIdle);
  std::printf("memory of the program and its web processes, each %lld s after the last activity:\n",
              static_cast<long long>(kIdle.count()));
  print_memory("idle after start", app.pid());

  ::Display* display = XOpenDisplay(nullptr);
  if (!display) return;
  // Clicks land on the bare desktop, in a corner.
  XTestFakeMotionEvent(display, -1, DisplayWidth(display, 0) - 2, DisplayHeight(display, 0) - 2, CurrentTime);
  const KeyCode f8 = XKeysymToKeycode(display, XK_F8);
  for (int i = 0; i < 2 * cycles; ++i) {
    XTestFakeKeyEvent(display, f8, True, CurrentTime);
    XTestFakeKeyEvent(display, f8, False, CurrentTime);
    XSync(display, False);
    std::string expected = "BENCH STATE " + std::to_string(i + 1) + (i % 2 == 0 ? " true" : " false");
    if (!app.wait_for_text(expected, 30s)) {
      std::fprintf(stderr, "no '%s':\n%s\n", expected.c_str(), app.output().c_str());
      XCloseDisplay(display);
      return;
    }
  }
  XCloseDisplay(display);
  std::this_thread::sleep_for(kIdle);
  print_memory(("idle after " + std::to_string(cycles) + " Auto Click runs").c_str(), app.pid());
}

void startup(int runs) {
  const std::string binary = program();
  std::vector<double> mapped, answered, drawn, cpu;
  for (int i = 0; i < runs; ++i) {
    velto::testing::TempDir dir;
    auto script = write_script(dir / "script");
    auto start = Clock::now();
    velto::testing::VeltoProcess app(binary, dir / "home", {}, page_env(script));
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
    if (!app.wait_for_text("BENCH DRAWN", 30s)) {
      std::fprintf(stderr, "run %d: the strip was not drawn:\n%s\n", i, app.output().c_str());
      return;
    }
    drawn.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    cpu.push_back(cpu_ms_of(app.pid()));
  }
  std::printf("start-up of %s over %d runs (ms from fork):\n", binary.c_str(), runs);
  std::printf("  main window mapped      p50 %7.1f  min %7.1f  max %7.1f\n", percentile(mapped, 50),
              *std::min_element(mapped.begin(), mapped.end()), *std::max_element(mapped.begin(), mapped.end()));
  std::printf("  first command answered  p50 %7.1f  min %7.1f  max %7.1f\n", percentile(answered, 50),
              *std::min_element(answered.begin(), answered.end()), *std::max_element(answered.begin(), answered.end()));
  std::printf("  strip drawn             p50 %7.1f  min %7.1f  max %7.1f\n", percentile(drawn, 50),
              *std::min_element(drawn.begin(), drawn.end()), *std::max_element(drawn.begin(), drawn.end()));
  std::printf("  CPU to strip drawn      p50 %7.1f  min %7.1f  max %7.1f  (program and web processes, 10 ms ticks)\n",
              percentile(cpu, 50), *std::min_element(cpu.begin(), cpu.end()), *std::max_element(cpu.begin(), cpu.end()));
  print_load("  load average            ");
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
  // "shell_bench memory [cycles]" measures the memory only.
  if (argc > 1 && std::string_view(argv[1]) == "memory") {
    memory(argc > 2 ? std::atoi(argv[2]) : 100);
    return 0;
  }
  int runs = argc > 1 ? std::atoi(argv[1]) : 10;
  int calls = argc > 2 ? std::atoi(argv[2]) : 1000;
  int cycles = argc > 3 ? std::atoi(argv[3]) : 100;
  startup(runs);
  memory(cycles);
  round_trip(calls);
  return 0;
}
