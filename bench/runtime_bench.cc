// Timing of Find & Click (run it under an X server with a window manager, e.g. scripts/lib/xserver.sh):
//  1. one attempt (capture of a full-HD window, locate at five scales with the colour gate,
//     selection, vote, decision and their records, the capture's file complete) and the matcher's
//     flat five-scale call on the PNG files (decoding included) against one bare single-scale
//     cv::matchTemplate of the same template over the same picture, already in memory and grey; on a
//     flat desktop and on a busy one (busy_scene.h), where the peer a user would pick instead,
//     PyAutoGUI's default locateOnScreen (locate_on_screen_peer.py, which needs Debian's python3-pil
//     and python3-opencv), is timed on the same screen in the same run; and how often an attempt
//     finds the busy scene's patch shown at 90 % and 110 % of its size, beside the peer;
//  2. whole runs to the first click (the run's 200 ms grace period included; the command's 200 ms
//     start delay comes on top), p50 and max of 20 runs, and the overhead above the fixed delay;
//  3. the time from a stop request to the run's result, with the request made during the capture,
//     during the locate and during a back-off.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <filesystem>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "config/template_store.h"
#include "logger/log_setup.h"
#include "matcher/allocator_retention.h"
#include "matcher/match_template_multiscale.h"
#include "platform/windows.h"
#include "runtime/decision.h"
#include "runtime/locate_step.h"
#include "runtime/multi_decision.h"
#include "runtime/orchestrator.h"
#include "runtime/runtime_flags.h"
#include "runtime/steps.h"
#include "screen/screen_capture.h"
#include "support/temp_dir.h"
#include "bare_match.h"
#include "busy_scene.h"
#include "find_click_scene.h"
#include "locate_peer.h"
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
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
double maximum(const std::vector<double>& v) { return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()); }

// One attempt as a run makes it, in its parts.
struct AttemptTimes {
  double read = 0, locate = 0, written = 0, total = 0;
  bool found = false;
};

// With `no_file` the capture is only held in memory, as a tracking tick holds it: what the file
// written beside the search costs the attempt.
AttemptTimes one_attempt(const runtime::RuntimeTask& task, const runtime::RunEnvironment& env, bool no_file = false) {
  const matcher::KeepFreedMemory reuse_search_buffers;  // as a run's attempts do
  runtime::Run run(task, env, nullptr);
  auto votes = runtime::VoteState::fresh(task.vote_radius_px);
  const runtime::AttemptContext context{1, 0, 0, task.threshold};
  AttemptTimes times;
  const auto t0 = Clock::now();
  run.steps.push_back(runtime::focus_window_step(run, context));
  runtime::LookScope look(run, no_file ? screen::LookCaptures::Files::none : screen::LookCaptures::Files::beside);
  auto read = runtime::read_screen_step(run, context, std::nullopt);
  auto rect = runtime::window_rect(run);
  const auto captured = Clock::now();
  if (!read || !rect) {
    std::fprintf(stderr, "capture failed\n");
    return times;
  }
  auto origin = read->origin.value_or(std::pair{rect->x, rect->y});
  auto located = runtime::locate_step(run, context, read->image_ref, origin.first, origin.second, task.threshold);
  const auto after_locate = Clock::now();
  if (!look.finish()) std::fprintf(stderr, "the capture's file was not written\n");
  const auto after_write = Clock::now();
  if (!located) std::fprintf(stderr, "the locate failed: %s\n", located.error().text.c_str());
  runtime::LocateStepOutput output = located ? std::move(*located) : runtime::LocateStepOutput{};
  auto chosen = runtime::decide_among_candidates(run, context, output, votes);
  runtime::decide_next_action(run, {0, task.max_retry, chosen.has_value(), task.threshold,
                                    chosen ? chosen->candidate.confidence : 0.0f, 0, 0});
  times.total = Ms(Clock::now() - t0).count();
  times.read = Ms(captured - t0).count();
  times.locate = Ms(after_locate - captured).count();
  times.written = Ms(after_write - after_locate).count();
  times.found = chosen.has_value();
  return times;
}

// Section 1 on one screen: the bare match, the flat call, the attempt and its parts; the peer too when
// asked. Returns the attempt's p50.
double time_attempts(const char* label, const cv::Mat& screen, const cv::Rect& target, const std::filesystem::path& picture,
                   const runtime::RuntimeTask& task, const runtime::RunEnvironment& env, bool with_peer) {
  bench::BareMatch bare_match(screen, target);
  std::vector<double> flat, attempt, read_part, locate_part, write_part, without_file;
  const std::string screen_file = picture.string();
  const std::string template_file = task.template_variants.front().template_ref;
  const float five_scales[] = {0.8f, 0.9f, 1.0f, 1.1f, 1.2f};
  int missed = 0;
  constexpr int kRounds = 22, kWarmUp = 2;
  const std::vector<double> bare = bare_match.time(10);
  for (int i = 0; i < kRounds; ++i) {
    matcher::MatchResult flat_result{};
    const auto t0 = Clock::now();
    const auto status =
        matcher::match_template_multiscale(screen_file.c_str(), template_file.c_str(), five_scales, 5, &flat_result);
    const double flat_ms = Ms(Clock::now() - t0).count();
    if (status != matcher::kMatchFound) {
      const auto why = matcher::match_multiscale(screen_file, template_file, five_scales);
      std::fprintf(stderr, "the flat call found nothing (%d): %s\n", status, why ? "" : why.error().cause.c_str());
    }

    const AttemptTimes times = one_attempt(task, env);
    const AttemptTimes unwritten = one_attempt(task, env, true);
    if (!times.found) ++missed;
    if (i < kWarmUp) continue;
    without_file.push_back(unwritten.total);
    flat.push_back(flat_ms);
    attempt.push_back(times.total);
    read_part.push_back(times.read);
    locate_part.push_back(times.locate);
    write_part.push_back(times.written);
  }
  std::printf("== %s scene (load average %s)\n", label, bench::load_average().c_str());
  std::printf("bare cv::matchTemplate 1920x1080/%dx%d: p50 %.1f ms, max %.1f ms\n", target.width, target.height,
              median(bare), maximum(bare));
  std::printf("flat five-scale call (PNG decode incl.): p50 %.1f ms, max %.1f ms (%.2fx the bare match)\n",
              median(flat), maximum(flat), median(flat) / median(bare));
  std::printf("one attempt:                             p50 %.1f ms, max %.1f ms (%.2fx the bare match), %d of %d "
              "found nothing\n",
              median(attempt), maximum(attempt), median(attempt) / median(bare), missed, kRounds);
  std::printf("  of which read_screen p50 %.1f ms, locate (five scales, colour gate) p50 %.1f ms, waiting for the "
              "capture's file p50 %.1f ms\n",
              median(read_part), median(locate_part), median(write_part));
  std::printf("  the same attempt with no capture file at all (held in memory): p50 %.1f ms\n", median(without_file));
  if (!with_peer) return median(attempt);
  const bench::PeerTimes peer = bench::run_locate_peer(template_file, kRounds);
  if (peer.ms.size() <= static_cast<std::size_t>(kWarmUp)) {
    std::printf("peer (PyAutoGUI's locateOnScreen): did not run (apt-get install python3-pil python3-opencv)\n");
    return median(attempt);
  }
  const std::vector<double> peer_ms(peer.ms.begin() + kWarmUp, peer.ms.end());
  std::printf("peer, PyAutoGUI's locateOnScreen(confidence=0.9), grey: p50 %.1f ms, max %.1f ms, found %d of %zu; "
              "the attempt takes %.2fx its time\n",
              median(peer_ms), maximum(peer_ms), peer.found, peer.ms.size(), median(attempt) / median(peer_ms));
  // The bare match again, after the peer, to show how far the load moved meanwhile.
  const std::vector<double> bare_after = bare_match.time(10);
  std::printf("bare match after the peer: p50 %.1f ms (load average %s)\n", median(bare_after), bench::load_average().c_str());
  return median(attempt);
}

// The busy scene with the patch shown at 90 % and 110 % of the template's size: how many attempts
// find it, and how many of the peer's rounds.
void count_scaled_finds(const std::filesystem::path& root, const runtime::RunEnvironment& env) {
  constexpr int kRounds = 30;
  for (double scale : {0.9, 1.1}) {
    const std::string name = "busy" + std::to_string(static_cast<int>(scale * 100 + 0.5));
    const cv::Mat patch = bench::busy_patch();
    const cv::Mat screen = bench::busy_screen(scale);
    auto scene = bench::find_click_scene(root, screen, bench::kBusyPatch, name);
    if (!scene) return;
    // The template is the patch at its own size, whatever the screen shows.
    cv::imwrite(scene->task.template_variants.front().template_ref, patch);
    runtime::RuntimeTask task = scene->task;
    task.color_gate.state = runtime::ColorGateState::Enabled;
    task.tracking_enabled = false;
    int found = 0;
    for (int i = 0; i < kRounds; ++i) found += one_attempt(task, env).found ? 1 : 0;
    const bench::PeerTimes peer = bench::run_locate_peer(task.template_variants.front().template_ref, kRounds);
    std::printf("patch shown at %d %%: attempts found it %d of %d; the peer %d of %zu\n",
                static_cast<int>(scale * 100 + 0.5), found, kRounds, peer.found, peer.ms.size());
  }
}

}  // namespace

int main() {
  matcher::limit_allocator_retention();  // as the program does at start
  testing::TempDir dir;
  auto log = logger::init_with_dir(dir.path() / "logs");
  const auto env = runtime::system_environment(tools::build_registry);

  // 1. One attempt: on the busy desktop against the peer, then on the flat one.
  {
    const cv::Mat busy = bench::busy_screen();
    auto scene = bench::find_click_scene(dir.path(), busy, bench::kBusyPatch, "busy");
    if (!scene) return 1;
    runtime::RuntimeTask task = scene->task;
    task.color_gate.state = runtime::ColorGateState::Enabled;
    task.tracking_enabled = false;
    time_attempts("busy", busy, bench::kBusyPatch, dir.path() / "busy-screen.png", task, env, true);
  }
  count_scaled_finds(dir.path(), env);

  const cv::Mat screen = desktop_like_screen();
  const auto templates = dir.path() / "templates";
  auto scene = bench::find_click_scene(dir.path(), screen, cv::Rect(1200, 600, 64, 64));
  if (!scene) return 1;
  testing::XTestWindow& window = *scene->window;
  auto windows = platform::default_windows();
  runtime::RuntimeTask task = scene->task;
  task.color_gate.state = runtime::ColorGateState::Enabled;
  task.tracking_enabled = false;
  const double attempt = time_attempts("flat", screen, cv::Rect(1200, 600, 64, 64), dir.path() / "screen.png", task,
                                       env, false);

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
              median(to_click), maximum(to_click), median(to_click) - 200, (median(to_click) - 200) / attempt);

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
