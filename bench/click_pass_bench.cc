// The cost of one Auto Click pass apart from the adapter's 20 ms hold, against a real window under
// the X server of $DISPLAY (run it with a window manager, e.g. scripts/lib/xserver.sh):
//  - the pass's checks (check_pass) for a screen point with a window selector, a window point whose
//    window is cached in the selector (a second run), and a window point searched for (a first run),
//    each asked one call at a time as the loop did before ("single calls": every question a round
//    trip) and through a snapshot that foresees the last pass's questions ("one batch"), as the loop
//    does now; a screen point without a window needs no window question at all;
//  - the adapter's own X work: reading the cursor, the press and the release (each waits for the
//    server), without the hold between them.
// The window guard prints a line for each lookup on standard output: send that to /dev/null and the
// results to a file (--benchmark_out=FILE --benchmark_out_format=console).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "click_controller/click_loop.h"
#include "platform/input.h"
#include "platform/window_snapshot.h"
#include "platform/windows.h"
#include "support/x_test_window.h"

namespace velto::click_controller {
namespace {

enum class Target { ScreenPointWithWindow, WindowCached, WindowSearched, ScreenPointAlone };
enum class Mode { SingleCalls, OneBatch };

struct Fixture {
  testing::XTestWindow window{{.klass = "VeltoPassBench", .title = "Pass bench", .x = 200, .y = 200, .width = 400,
                               .height = 300}};
  std::shared_ptr<platform::Windows> windows = platform::default_windows();
  std::shared_ptr<platform::Input> input = platform::default_input();

  // The plan for `target` once a pass finds the window in front (the window manager activates it
  // at its own pace); nullopt when the window never comes up.
  std::optional<LoopPlan> plan_in_front(Target target) const {
    if (!window.ready() || !windows->set_foreground_window(window.window())) return std::nullopt;
    LoopPlan in_front = plan(target);
    for (int tries = 0; tries < 1000; ++tries) {
      if (check_pass(in_front, *windows).point) return in_front;
    }
    return std::nullopt;
  }

  static Fixture& get() {
    static Fixture fixture;
    return fixture;
  }

  LoopPlan plan(Target target) const {
    window_guard::WindowGuardSpec selector;
    selector.exe = std::filesystem::path(testing::XTestWindow::executable()).filename().string();
    selector.class_name = "VeltoPassBench";
    if (target != Target::WindowSearched) {
      selector.cache_hwnd = window.window();
      selector.cache_pid = static_cast<std::uint32_t>(window.pid());
    }
    LoopPlan plan;
    plan.windows = windows;
    plan.input = input;
    switch (target) {
      case Target::ScreenPointWithWindow:
        plan.kind = TargetKind::ScreenPoint;
        plan.fixed_point = {250, 250};
        plan.run_selector = selector;
        break;
      case Target::WindowCached:
      case Target::WindowSearched:
        plan.kind = TargetKind::WindowRelative;
        plan.rel_x = 50;
        plan.rel_y = 40;
        plan.target_selector = selector;
        plan.run_selector = selector;
        break;
      case Target::ScreenPointAlone:
        plan.kind = TargetKind::ScreenPoint;
        plan.fixed_point = {250, 250};
        break;
    }
    return plan;
  }
};

const char* target_name(Target target) {
  switch (target) {
    case Target::ScreenPointWithWindow: return "screen point with window";
    case Target::WindowCached: return "window point, cached";
    case Target::WindowSearched: return "window point, searched";
    case Target::ScreenPointAlone: return "screen point alone";
  }
  return "";
}

void BM_PassChecks(benchmark::State& state) {
  const auto target = static_cast<Target>(state.range(0));
  const auto mode = static_cast<Mode>(state.range(1));
  auto& fixture = Fixture::get();
  const auto plan = fixture.plan_in_front(target);
  if (!plan) {
    state.SkipWithError("the bench window did not come to the front");
    return;
  }
  std::vector<platform::WindowQuestion> foreseen;
  for (auto _ : state) {
    PassCheck pass;
    if (mode == Mode::SingleCalls) {
      pass = check_pass(*plan, *fixture.windows);
    } else {
      platform::WindowSnapshot snapshot(*fixture.windows, foreseen);
      pass = check_pass(*plan, snapshot);
      foreseen = snapshot.asked();
    }
    if (!pass.point) {
      state.SkipWithError(std::string(pass.error_text).c_str());
      break;
    }
    benchmark::DoNotOptimize(pass);
  }
  state.SetLabel(std::string(target_name(target)) + (mode == Mode::SingleCalls ? ", single calls" : ", one batch"));
}
BENCHMARK(BM_PassChecks)
    ->ArgsProduct({{static_cast<int>(Target::ScreenPointWithWindow), static_cast<int>(Target::WindowCached),
                    static_cast<int>(Target::WindowSearched), static_cast<int>(Target::ScreenPointAlone)},
                   {static_cast<int>(Mode::SingleCalls), static_cast<int>(Mode::OneBatch)}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// Both ways in turns, so that both meet the same load on a busy machine: the medians and 99th
// percentiles of each, and the median ratio.
void BM_PassChecksSideBySide(benchmark::State& state) {
  const auto target = static_cast<Target>(state.range(0));
  auto& fixture = Fixture::get();
  const auto plan = fixture.plan_in_front(target);
  if (!plan) {
    state.SkipWithError("the bench window did not come to the front");
    return;
  }
  using Micros = std::chrono::duration<double, std::micro>;
  std::vector<double> single, batch;
  std::vector<platform::WindowQuestion> foreseen;
  for (auto _ : state) {
    auto begin = std::chrono::steady_clock::now();
    const auto one_by_one = check_pass(*plan, *fixture.windows);
    auto middle = std::chrono::steady_clock::now();
    platform::WindowSnapshot snapshot(*fixture.windows, foreseen);
    const auto together = check_pass(*plan, snapshot);
    foreseen = snapshot.asked();
    auto end = std::chrono::steady_clock::now();
    if (!one_by_one.point || !together.point) {
      state.SkipWithError("the window check failed");
      break;
    }
    single.push_back(Micros(middle - begin).count());
    batch.push_back(Micros(end - middle).count());
  }
  if (single.empty()) return;
  const auto quantile = [](std::vector<double> values, double q) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1))];
  };
  state.counters["single_p50_us"] = quantile(single, 0.5);
  state.counters["single_p99_us"] = quantile(single, 0.99);
  state.counters["batch_p50_us"] = quantile(batch, 0.5);
  state.counters["batch_p99_us"] = quantile(batch, 0.99);
  state.counters["ratio_p50"] = quantile(single, 0.5) / quantile(batch, 0.5);
  state.SetLabel(target_name(target));
}
BENCHMARK(BM_PassChecksSideBySide)
    ->DenseRange(static_cast<int>(Target::ScreenPointWithWindow), static_cast<int>(Target::WindowSearched))
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// What the click adapter asks of the X server around its hold: the cursor, the press, the release.
void BM_AdapterWithoutHold(benchmark::State& state) {
  auto& fixture = Fixture::get();
  const auto client = fixture.windows->client_rect_on_screen(fixture.window.window());
  if (!client || !fixture.input->set_cursor_pos({client->left + 50, client->top + 40})) {
    state.SkipWithError("the bench window did not come up");
    return;
  }
  const platform::InputRecord press = platform::MouseInput{.flags = platform::kMouseEventLeftDown};
  const platform::InputRecord release = platform::MouseInput{.flags = platform::kMouseEventLeftUp};
  for (auto _ : state) {
    benchmark::DoNotOptimize(fixture.input->cursor_pos());
    fixture.input->send_input(std::span(&press, 1));
    fixture.input->send_input(std::span(&release, 1));
    if (state.iterations() % 64 == 0) fixture.window.drain();
  }
}
BENCHMARK(BM_AdapterWithoutHold)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace velto::click_controller
