// Timing of Find & Click tracking (run it under an X server with a window manager, e.g.
// scripts/lib/xserver.sh):
//  1. ticks per second without the pause between ticks, for search squares of 360 and 720 pixels
//     and the whole full-HD window, each next to one bare single-scale cv::matchTemplate of the same
//     template over a region of the same size, already in memory and grey;
//  2. resident memory after 1,000 and after 20,000 ticks of a run with a moving target (and after
//     100,000 with the argument "long");
//  3. the time from a stop request during tracking to the run's result, p50 and max;
//  4. with the argument "runs": the peak resident memory (VmHWM) over 30 short runs one after the
//     other, each tracking over the whole window, as a user starts and stops them.
#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "config/template_store.h"
#include "logger/log_setup.h"
#include "matcher/allocator_retention.h"
#include "platform/windows.h"
#include "runtime/orchestrator.h"
#include "runtime/runtime_flags.h"
#include "support/temp_dir.h"
#include "tools/builtins/build_registry.h"
#include "find_click_scene.h"
#include "support/x_test_window.h"

namespace {

using namespace std::chrono_literals;
using namespace velto;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

constexpr int kTargetX = 1200, kTargetY = 600, kTarget = 64;

cv::Mat desktop_like_screen() {
  cv::Mat screen(1080, 1920, CV_8UC3);
  for (int y = 0; y < screen.rows; ++y) screen.row(y).setTo(cv::Scalar(90 + y / 12, 60 + y / 20, 40));
  cv::RNG rng(42);
  for (int i = 0; i < 12; ++i) {
    const cv::Rect panel(rng.uniform(0, 1500), rng.uniform(0, 700), rng.uniform(300, 900), rng.uniform(200, 600));
    cv::rectangle(screen, panel, cv::Scalar(rng.uniform(180, 250), rng.uniform(180, 250), rng.uniform(180, 250)),
                  cv::FILLED);
  }
  cv::rectangle(screen, cv::Rect(kTargetX, kTargetY, kTarget, kTarget), cv::Scalar(30, 40, 220), cv::FILLED);
  cv::putText(screen, "GO", cv::Point(kTargetX + 10, kTargetY + 45), cv::FONT_HERSHEY_SIMPLEX, 1.0,
              cv::Scalar(255, 255, 255), 2);
  return screen;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
double maximum(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

// CPU time of all the process's threads: what a tick costs apart from waiting for a core, which a
// loaded machine makes long.
double cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

// A figure of /proc/self/status in KiB ("VmRSS:", "VmHWM:").
long status_kib(const char* key = "VmRSS:") {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  long kib = -1;
  const std::size_t length = std::strlen(key);
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, key, length) == 0) kib = std::atol(line + length);
  }
  std::fclose(f);
  return kib;
}
long rss_kib() { return status_kib(); }

// Wall and CPU time from the start of a run's second tick to the start of the tick at which it
// stops: the ticks of a run that follows a target that stays put, without the first tick's focus
// step and click.
struct SteadyTicks {
  int ticks = 0;
  double wall_ms = 0, cpu_ms = 0;
};

// A run that pauses not at all between ticks and stops itself once its `ticks`-th tick begins
// (each tick measures the window once). The 1 ms pause after a tick is skipped by moving the run's
// clock on instead of sleeping; the grace period sleeps for real.
runtime::RunOutcome run_ticks(const runtime::RuntimeTask& task, const runtime::RunEnvironment& base, int ticks,
                              SteadyTicks* steady = nullptr) {
  auto env = base;
  auto skipped = std::make_shared<Clock::duration>(Clock::duration::zero());
  int seen = 0;
  Clock::time_point second_tick{};
  double second_tick_cpu = 0;
  env.now = [&base, skipped] { return base.now() + *skipped; };
  env.sleep = [&base, skipped](std::chrono::milliseconds ms) {
    if (ms <= 1ms) *skipped += ms;
    else base.sleep(ms);
  };
  env.window_rect = [&](std::uint64_t hwnd) {
    ++seen;
    if (seen == 2) {
      second_tick = Clock::now();
      second_tick_cpu = cpu_ms();
    }
    if (seen > ticks) {
      runtime::stop_requested_flag().store(true);
      if (steady != nullptr && seen == ticks + 1 && ticks >= 2) {
        *steady = {ticks - 1, Ms(Clock::now() - second_tick).count(), cpu_ms() - second_tick_cpu};
      }
    }
    return base.window_rect(hwnd);
  };
  runtime::stop_requested_flag().store(false);
  return runtime::run_runtime_task(task, nullptr, env);
}

std::size_t count_files(const std::filesystem::path& dir) {
  std::error_code error;
  std::size_t n = 0;
  for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) ++n;
  return n;
}

}  // namespace

// Arguments: the sections to run ("speed", "memory", "stop"; all without one), "long" for a further
// memory figure after 100,000 ticks, and "360", "720" or "1920" to time only those search sizes.
int main(int argc, char** argv) {
  bool long_run = false, speed = false, memory = false, stop = false, runs = false;
  std::vector<std::string> only_sizes;
  for (int i = 1; i < argc; ++i) {
    if (std::strspn(argv[i], "0123456789") == std::strlen(argv[i])) only_sizes.emplace_back(argv[i]);
    long_run |= std::strcmp(argv[i], "long") == 0;
    speed |= std::strcmp(argv[i], "speed") == 0;
    memory |= std::strcmp(argv[i], "memory") == 0;
    stop |= std::strcmp(argv[i], "stop") == 0;
    runs |= std::strcmp(argv[i], "runs") == 0;
  }
  if (!speed && !memory && !stop && !runs) speed = memory = stop = true;
  matcher::limit_allocator_retention();  // as the program does at start
  testing::TempDir dir;
  // Captures go to the benchmark's own folder, which starts empty.
  std::filesystem::create_directories(dir.path() / "tmp");
  setenv("TMPDIR", (dir.path() / "tmp").c_str(), 1);
  unsetenv("XDG_RUNTIME_DIR");
  const auto captures_dir = dir.path() / "tmp" / ("velto-" + std::to_string(geteuid())) / "captures";
  auto log = logger::init_with_dir(dir.path() / "logs");
  const cv::Mat screen = desktop_like_screen();
  auto scene = bench::find_click_scene(dir.path(), screen, cv::Rect(kTargetX, kTargetY, kTarget, kTarget));
  if (!scene) return 1;
  testing::XTestWindow& window = *scene->window;
  auto windows = platform::default_windows();
  runtime::RuntimeTask task = scene->task;
  task.tracking_enabled = true;
  task.tracking_tick_ms = 1;
  task.anchor_rect = config::CaptureRect{kTargetX, kTargetY, kTarget, kTarget};
  // One click, then every tick is held back in the same cell: the search stays a square of
  // 2 x radius around the target and never widens.
  task.click_cooldown_ms = 3'600'000;
  task.tracking_fallback_after_miss = std::numeric_limits<std::uint32_t>::max();
  const auto env = runtime::system_environment(tools::build_registry);

  std::printf("load average at the start: %s", [] {
    static char text[128] = "unknown\n";
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
      if (!std::fgets(text, sizeof text, f)) std::snprintf(text, sizeof text, "unknown\n");
      std::fclose(f);
    }
    return text;
  }());

  // 1. Ticks per second against the bare match over a region of the same size.
  cv::Mat grey_screen, grey_template, scores;
  cv::cvtColor(screen, grey_screen, cv::COLOR_BGR2GRAY);
  cv::cvtColor(screen(cv::Rect(kTargetX, kTargetY, kTarget, kTarget)), grey_template, cv::COLOR_BGR2GRAY);
  struct Size {
    const char* name;
    std::int32_t radius;
    cv::Rect region;
  } sizes[] = {{"360x360", 180, cv::Rect(kTargetX + 32 - 180, kTargetY + 32 - 180, 360, 360)},
               {"720x720", 360, cv::Rect(kTargetX + 32 - 360, kTargetY + 32 - 360, 720, 720)},
               {"1920x1080 (whole window)", 4000, cv::Rect(0, 0, 1920, 1080)}};
  for (const auto& size : sizes) {
    if (!speed) break;
    if (!only_sizes.empty() &&
        std::ranges::none_of(only_sizes, [&](const std::string& s) { return std::string_view(size.name).starts_with(s + "x"); }))
      continue;
    const cv::Rect region = size.region & cv::Rect(0, 0, 1920, 1080);
    std::vector<double> bare;
    double bare_cpu = 0;
    for (int i = 0; i < 12; ++i) {
      auto t0 = Clock::now();
      const double c0 = cpu_ms();
      cv::matchTemplate(grey_screen(region), grey_template, scores, cv::TM_CCOEFF_NORMED);
      if (i >= 2) bare_cpu += cpu_ms() - c0;
      bare.push_back(Ms(Clock::now() - t0).count());
    }
    bare.erase(bare.begin(), bare.begin() + 2);
    bare_cpu /= static_cast<double>(bare.size());
    auto t = task;
    t.tracking_local_radius_px = size.radius;
    windows->set_foreground_window(window.window());
    const int ticks = 100;
    auto t0 = Clock::now();
    const double c0 = cpu_ms();
    SteadyTicks steady;
    auto outcome = run_ticks(t, env, ticks, &steady);
    const double cpu_per_tick = (cpu_ms() - c0) / outcome.attempts;
    const double ms = Ms(Clock::now() - t0).count() - 200;  // the grace period
    if (outcome.status != runtime::RunStatus::Aborted || outcome.final_action.reason != "user_stop") {
      std::fprintf(stderr, "the %s run ended early: %s\n", size.name, outcome.final_action.reason.c_str());
    }
    const double per_tick = ms / outcome.attempts;
    std::printf("search %-26s %6.1f ticks/s, %.2f ms a tick; bare match %dx%d p50 %.2f ms (%.2fx); CPU time a "
                "tick %.2f ms, of a bare match %.2f ms (%.2fx)\n",
                size.name, 1000.0 / per_tick, per_tick, region.width, region.height, median(bare),
                per_tick / median(bare), cpu_per_tick, bare_cpu, cpu_per_tick / bare_cpu);
    if (steady.ticks > 0) {
      const double steady_tick = steady.wall_ms / steady.ticks;
      std::printf("  from the second tick on (no click): %.2f ms a tick (%.2fx the bare match), CPU time %.2f ms\n",
                  steady_tick, steady_tick / median(bare), steady.cpu_ms / steady.ticks);
    }
  }

  // 2. Memory with a moving target: the picture moves by 4 pixels every 20 ticks, 60 pixels to the
  // right and back, inside the search square (the target is clicked in every new cell, held back in
  // the cells it comes back to). In use and free are the allocator's own figures (mallinfo2).
  if (memory) {
    auto t = task;
    t.tracking_local_radius_px = 100;
    t.click_cooldown_ms = 3'600'000;
    auto moving = env;
    int seen = 0;
    moving.window_rect = [&](std::uint64_t hwnd) {
      if (++seen % 20 == 0) {
        const int step = (seen / 20) % 30;
        window.move_picture(4 * (step < 15 ? step : 30 - step), 0);
      }
      return env.window_rect(hwnd);
    };
    auto report = [&](const char* when, const runtime::RunOutcome* outcome) {
      const struct mallinfo2 heap = mallinfo2();
      std::printf("  %-22s RSS %6ld KiB, heap in use %6zu KiB, free kept %6zu KiB, mapped %6zu KiB", when, rss_kib(),
                  heap.uordblks / 1024, heap.fordblks / 1024, heap.hblkhd / 1024);
      if (outcome != nullptr) {
        std::printf(", steps kept %zu, dropped %llu", outcome->steps.size(),
                    static_cast<unsigned long long>(outcome->steps_dropped));
      }
      std::printf(", capture files %zu\n", count_files(captures_dir));
      std::fflush(stdout);
    };
    std::printf("memory, moving target:\n");
    run_ticks(t, moving, 200);  // warm-up: caches and pools at their working size
    report("after warm-up", nullptr);
    for (const int ticks : {1000, 20000, long_run ? 100000 : 0}) {
      if (ticks == 0) continue;
      const auto outcome = run_ticks(t, moving, ticks);
      char when[64];
      std::snprintf(when, sizeof when, "after %d ticks", ticks);
      report(when, &outcome);
    }
    window.move_picture(0, 0);
  }

  // 4. Runs one after the other: each faults in during its grace period what the last one's
  // searches needed, which must not grow from run to run.
  if (runs) {
    auto t = task;
    t.tracking_local_radius_px = 4000;
    std::printf("30 runs of 10 ticks over the whole window, one after the other:\n");
    for (int run = 1; run <= 30; ++run) {
      windows->set_foreground_window(window.window());
      run_ticks(t, env, 10);
      if (run == 1 || run == 2 || run == 5 || run % 10 == 0) {
        const struct mallinfo2 heap = mallinfo2();
        std::printf("  after run %2d: peak RSS (VmHWM) %7ld KiB, RSS %7ld KiB, heap %7zu KiB\n", run,
                    status_kib("VmHWM:"), status_kib(), heap.arena / 1024);
        std::fflush(stdout);
      }
    }
  }

  // 3. Stop latency during tracking, the request made at varied moments of the ticks.
  if (stop) {
    std::vector<double> latencies;
    auto t = task;
    t.tracking_local_radius_px = 180;
    t.tracking_tick_ms = 80;
    for (int i = 0; i < 15; ++i) {
      runtime::stop_requested_flag().store(false);
      Clock::time_point requested{};
      std::jthread stopper([&, i] {
        std::this_thread::sleep_for(400ms + std::chrono::milliseconds(i * 17));
        requested = Clock::now();
        runtime::stop_requested_flag().store(true);
      });
      auto outcome = runtime::run_runtime_task(t, nullptr, env);
      const auto ended = Clock::now();
      stopper.join();
      if (outcome.status == runtime::RunStatus::Aborted) latencies.push_back(Ms(ended - requested).count());
    }
    std::printf("stop during tracking (80 ms ticks): p50 %.1f ms, max %.1f ms (%zu runs)\n", median(latencies),
                maximum(latencies), latencies.size());
  }
  return 0;
}
