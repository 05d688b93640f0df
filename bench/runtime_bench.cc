// Timing of Find & Click (run it under an X server with a window manager, e.g. scripts/lib/xserver.sh):
//  1. one attempt (capture of a full-HD window, locate at five scales with the colour gate,
//     selection, vote, decision and their records) and the matcher's flat five-scale call on the
//     PNG files (decoding included) against one bare single-scale cv::matchTemplate of the same
//     template over the same picture, already in memory and grey;
//  2. whole runs to the first click (the run's 200 ms grace period included; the command's 200 ms
//     start delay comes on top), p50 and max of 20 runs, and the overhead above the fixed delay;
//  3. the time from a stop request to the run's result, with the request made during the capture,
//     during the locate and during a back-off.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <filesystem>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "config/template_store.h"
#include "logger/log_setup.h"
#include "matcher/match_template_multiscale.h"
#include "platform/windows.h"
#include "runtime/decision.h"
#include "runtime/locate_step.h"
#include "runtime/multi_decision.h"
#include "runtime/orchestrator.h"
#include "runtime/runtime_flags.h"
#include "runtime/steps.h"
#include "support/temp_dir.h"
#include "find_click_scene.h"
#include "support/x_test_window.h"
#include "tools/builtins/build_registry.h"

namespace {

using namespace std::chrono_literals;
using namespace velto;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

cv::Mat desktop_like_screen() {
  cv::Mat screen(1080, 1920, CV_8UC3);
  for (int y = 0; y < screen.rows; ++y) screen.row(y).setTo(cv::Scalar(90 + y / 12, 60 + y / 20, 40));
  cv::RNG rng(42);
  for (int i = 0; i < 12; ++i) {
    const cv::Rect panel(rng.uniform(0, 1500), rng.uniform(0, 700), rng.uniform(300, 900), rng.uniform(200, 600));
    cv::rectangle(screen, panel, cv::Scalar(rng.uniform(180, 250), rng.uniform(180, 250), rng.uniform(180, 250)),
                  cv::FILLED);
    for (int line = panel.y + 30; line < panel.y + panel.height - 12; line += 18)
      for (int x = panel.x + 10; x < panel.x + panel.width - 10; x += rng.uniform(6, 10))
        if (rng.uniform(0, 6) != 0)
          cv::rectangle(screen, cv::Rect(x, line, rng.uniform(2, 6), rng.uniform(6, 11)), cv::Scalar(30, 30, 30),
                        cv::FILLED);
  }
  // A saturated target so that the colour gate has colour to look at.
  cv::rectangle(screen, cv::Rect(1200, 600, 64, 64), cv::Scalar(30, 40, 220), cv::FILLED);
  cv::putText(screen, "GO", cv::Point(1210, 645), cv::FONT_HERSHEY_SIMPLEX, 1.0, cv::Scalar(255, 255, 255), 2);
  return screen;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
double maximum(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

}  // namespace

int main() {
  testing::TempDir dir;
  auto log = logger::init_with_dir(dir.path() / "logs");
  const cv::Mat screen = desktop_like_screen();
  const auto templates = dir.path() / "templates";
  auto scene = bench::find_click_scene(dir.path(), screen, cv::Rect(1200, 600, 64, 64));
  if (!scene) return 1;
  testing::XTestWindow& window = *scene->window;
  auto windows = platform::default_windows();
  runtime::RuntimeTask task = scene->task;
  task.color_gate.state = runtime::ColorGateState::Enabled;
  task.tracking_enabled = false;
  const auto env = runtime::system_environment();

  // 1. One attempt against the bare match.
  cv::Mat grey_screen, grey_template, scores;
  cv::cvtColor(screen, grey_screen, cv::COLOR_BGR2GRAY);
  cv::cvtColor(screen(cv::Rect(1200, 600, 64, 64)), grey_template, cv::COLOR_BGR2GRAY);
  std::vector<double> bare, flat, attempt, capture_part, locate_part;
  const std::string screen_file = (dir.path() / "screen.png").string();
  const std::string template_file = (templates / "target.png").string();
  const float five_scales[] = {0.8f, 0.9f, 1.0f, 1.1f, 1.2f};
  for (int i = 0; i < 12; ++i) {
    auto t0 = Clock::now();
    cv::matchTemplate(grey_screen, grey_template, scores, cv::TM_CCOEFF_NORMED);
    bare.push_back(Ms(Clock::now() - t0).count());

    matcher::MatchResult flat_result{};
    t0 = Clock::now();
    const auto status =
        matcher::match_template_multiscale(screen_file.c_str(), template_file.c_str(), five_scales, 5, &flat_result);
    flat.push_back(Ms(Clock::now() - t0).count());
    if (status != matcher::kMatchFound) std::fprintf(stderr, "the flat call found nothing (%d)\n", status);

    runtime::Run run(task, env, nullptr);
    auto votes = runtime::VoteState::fresh(task.vote_radius_px);
    const runtime::AttemptContext context{1, 0, 0, task.threshold};
    t0 = Clock::now();
    run.steps.push_back(runtime::focus_window_step(run, context));
    auto read = runtime::read_screen_step(run, context, std::nullopt);
    auto rect = runtime::window_rect(run);
    const auto captured = Clock::now();
    if (!read || !rect) {
      std::fprintf(stderr, "capture failed\n");
      return 1;
    }
    auto origin = read->origin.value_or(std::pair{rect->x, rect->y});
    auto located = runtime::locate_step(run, context, read->image_ref, origin.first, origin.second, task.threshold);
    const auto after_locate = Clock::now();
    capture_part.push_back(Ms(captured - t0).count());
    locate_part.push_back(Ms(after_locate - captured).count());
    runtime::LocateStepOutput output = located ? std::move(*located) : runtime::LocateStepOutput{};
    auto chosen = runtime::decide_among_candidates(run, context, output, votes);
    runtime::decide_next_action(run, {0, task.max_retry, chosen.has_value(), task.threshold,
                                      chosen ? chosen->candidate.confidence : 0.0f, 0, 0});
    attempt.push_back(Ms(Clock::now() - t0).count());
    if (!chosen) std::fprintf(stderr, "attempt %d found nothing\n", i);
  }
  for (auto* series : {&bare, &flat, &attempt, &capture_part, &locate_part})
    series->erase(series->begin(), series->begin() + 2);  // warm-up
  std::printf("load average at the start: %s", [] {
    static char text[128] = "unknown\n";
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
      if (!std::fgets(text, sizeof text, f)) std::snprintf(text, sizeof text, "unknown\n");
      std::fclose(f);
    }
    return text;
  }());
  std::printf("bare cv::matchTemplate 1920x1080/64x64: p50 %.1f ms, max %.1f ms\n", median(bare), maximum(bare));
  std::printf("flat five-scale call (PNG decode incl.): p50 %.1f ms, max %.1f ms (%.2fx the bare match)\n",
              median(flat), maximum(flat), median(flat) / median(bare));
  std::printf("one attempt:                             p50 %.1f ms, max %.1f ms (%.2fx the bare match)\n",
              median(attempt), maximum(attempt), median(attempt) / median(bare));
  std::printf("  of which capture (read_screen, PNG written) p50 %.1f ms, locate (five scales, colour gate) p50 %.1f ms\n",
              median(capture_part), median(locate_part));

  // 2. Whole runs to the first click.
  std::vector<double> to_click;
  for (int i = 0; i < 20; ++i) {
    windows->set_foreground_window(window.window());
    auto t0 = Clock::now();
    auto outcome = runtime::run_runtime_task(task, nullptr, env);
    to_click.push_back(Ms(Clock::now() - t0).count());
    if (outcome.status != runtime::RunStatus::Completed) std::fprintf(stderr, "run %d did not click\n", i);
  }
  std::printf("run to its click (200 ms grace included): p50 %.1f ms, max %.1f ms; above the fixed delay "
              "p50 %.1f ms = %.2f attempts\n",
              median(to_click), maximum(to_click), median(to_click) - 200, (median(to_click) - 200) / median(attempt));

  // 3. Stop latency: the request is made from inside a tool call or a back-off slice.
  auto stop_latency = [&](const char* what, runtime::RuntimeTask t, bool in_read, bool in_locate, bool in_backoff) {
    std::vector<double> latencies;
    for (int i = 0; i < 10; ++i) {
      Clock::time_point requested{};
      auto e = env;
      int backoff_slices = 0;
      e.sleep = [&](std::chrono::milliseconds ms) {
        if (in_backoff && ms < 100ms && ++backoff_slices == 1) {
          requested = Clock::now();
          runtime::stop_requested_flag().store(true);
        }
        std::this_thread::sleep_for(ms);
      };
      std::atomic<bool> armed{true};
      std::jthread stopper;
      if (in_read || in_locate) {
        // The first capture begins right after the 200 ms grace period and takes about 50 ms; the
        // locate follows it.
        stopper = std::jthread([&](std::stop_token token) {
          const auto wait = in_read ? 205ms : 260ms;  // inside the capture / inside the locate
          std::this_thread::sleep_for(wait);
          if (token.stop_requested() || !armed) return;
          requested = Clock::now();
          runtime::stop_requested_flag().store(true);
        });
      }
      runtime::stop_requested_flag().store(false);
      auto outcome = runtime::run_runtime_task(t, nullptr, e);
      const auto ended = Clock::now();
      armed = false;
      if (outcome.status == runtime::RunStatus::Aborted && requested != Clock::time_point{}) {
        latencies.push_back(Ms(ended - requested).count());
      }
    }
    if (latencies.empty()) {
      std::printf("stop %s: no run was stopped\n", what);
      return;
    }
    std::printf("stop %s: p50 %.1f ms, max %.1f ms (%zu runs)\n", what, median(latencies), maximum(latencies),
                latencies.size());
  };
  auto absent = task;
  absent.template_variants[0].template_ref = (templates / "absent.png").string();
  cv::Mat other(64, 64, CV_8UC3);
  cv::randu(other, 0, 255);
  cv::imwrite((templates / "absent.png").string(), other);
  stop_latency("during a capture", absent, true, false, false);
  stop_latency("during a locate", absent, false, true, false);
  stop_latency("during a back-off", absent, false, false, true);
  return 0;
}
