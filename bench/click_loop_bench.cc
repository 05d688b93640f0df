// Timing of Auto Click (run it under an X server with a window manager, e.g. scripts/lib/xserver.sh):
//  1. the loop's wait (wait_for_stop_or_deadline): how late it returns after a deadline, next to a
//     plain sleep_until, at 20 ms and 100 ms;
//  2. whole runs against a real window at 20 ms and 100 ms: how far each click lands from its
//     deadline, the period actually kept, and the time from the start of a run to its first click;
//  3. the time a stop takes to end the loop, while it waits and while a click is in progress;
//  4. the periods of 20 ms runs seen from outside: the server times of the presses that the window
//     receives (whole milliseconds; the mean over the run is finer).
//
// A click's time is when the loop hands it to the adapter (the press follows within microseconds).
// The loop's deadlines are not visible from outside, so in runs they are counted from the first
// click: deadline k = first click + k x interval.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <random>
#include <string_view>
#include <thread>
#include <vector>

#include "click_controller/click_controller.h"
#include "click_controller/click_loop.h"
#include "config/app_config.h"
#include "platform/windows.h"
#include "support/temp_dir.h"
#include "support/x_test_window.h"

namespace {

using namespace std::chrono_literals;
using velto::click_controller::ClickAdapter;
using velto::click_controller::ClickController;
using velto::click_controller::ClickError;
using velto::click_controller::ClickPlatform;
using velto::click_controller::Clock;
using Micros = std::chrono::duration<double, std::micro>;

// Times each click, then makes it through the real adapter.
class TimedAdapter final : public ClickAdapter {
 public:
  explicit TimedAdapter(std::shared_ptr<const ClickAdapter> real) : real_(std::move(real)) {}
  std::expected<void, ClickError> click(std::int32_t x, std::int32_t y, velto::config::ClickButtonPref b) const override {
    {
      std::lock_guard lock(mutex_);
      times_.push_back(Clock::now());
    }
    return real_->click(x, y, b);
  }
  std::vector<Clock::time_point> take() const {
    std::lock_guard lock(mutex_);
    return std::exchange(times_, {});
  }
  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return times_.size();
  }

 private:
  std::shared_ptr<const ClickAdapter> real_;
  mutable std::mutex mutex_;
  mutable std::vector<Clock::time_point> times_;
};

struct Summary {
  double p50 = 0, p99 = 0, max = 0, min = 0;
};

Summary summarise(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const auto at = [&](double q) { return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1))]; };
  return {at(0.5), at(0.99), values.back(), values.front()};
}

std::vector<double> deviations_us(const std::vector<Clock::time_point>& times, std::chrono::milliseconds interval) {
  std::vector<double> out;
  for (std::size_t k = 1; k < times.size(); ++k) {
    out.push_back(Micros(times[k] - (times[0] + interval * static_cast<int>(k))).count());
  }
  return out;
}

void print(const char* what, const Summary& s, const char* unit) {
  std::printf("%-44s p50 %8.1f  p99 %8.1f  max %8.1f  min %8.1f %s\n", what, s.p50, s.p99, s.max, s.min, unit);
}

velto::config::AppConfig settings_for(velto::config::TargetSpec target, std::uint64_t interval_ms) {
  auto settings = velto::config::default_app_config();
  settings.behavior.interval_ms = interval_ms;
  settings.behavior.strategy = velto::config::fixed_interval_strategy(interval_ms);
  settings.behavior.max_duration_ms.reset();
  velto::config::ModeState mode_state;
  mode_state.static_lock = velto::config::ModeStateStaticLock{.target = std::move(target)};
  settings.behavior.mode_state = mode_state;
  return settings;
}

double mean_period_ms(const std::vector<Clock::time_point>& times) {
  return Micros(times.back() - times.front()).count() / 1000.0 / static_cast<double>(times.size() - 1);
}

void wait_precision() {
  using velto::click_controller::RunSignals;
  using velto::click_controller::wait_for_stop_or_deadline;
  for (const int interval_ms : {20, 100}) {
    const auto interval = std::chrono::milliseconds(interval_ms);
    const int rounds = interval_ms == 20 ? 500 : 200;
    RunSignals signals;
    std::vector<double> loop_late, sleep_late;
    // On a thread of its own, as in a run: the wait sets its thread's timer slack, and the baseline
    // below must keep the default one.
    std::jthread([&] {
      auto deadline = Clock::now();
      for (int k = 0; k < rounds; ++k) {
        deadline += interval;
        wait_for_stop_or_deadline(signals, deadline);
        loop_late.push_back(Micros(Clock::now() - deadline).count());
      }
    }).join();
    auto deadline = Clock::now();
    for (int k = 0; k < rounds; ++k) {
      deadline += interval;
      std::this_thread::sleep_until(deadline);
      sleep_late.push_back(Micros(Clock::now() - deadline).count());
    }
    char label[96];
    std::snprintf(label, sizeof label, "wait %d ms x %d: lateness", interval_ms, rounds);
    print(label, summarise(loop_late), "us");
    std::snprintf(label, sizeof label, "  baseline sleep_until %d ms x %d", interval_ms, rounds);
    print(label, summarise(sleep_late), "us");
  }
}

}  // namespace

// With the argument "periods" only part 4 runs.
int main(int argc, char** argv) {
  const bool only_periods = argc > 1 && std::string_view(argv[1]) == "periods";
  if (!only_periods) {
    std::printf("1. the loop's wait for a deadline\n");
    wait_precision();
  }

  velto::testing::XTestWindow helper({.klass = "VeltoClickBench", .title = "Click bench", .x = 200, .y = 200,
                                      .width = 400, .height = 300});
  if (!helper.ready()) {
    std::fprintf(stderr, "click_loop_bench: the helper window did not come up (is DISPLAY set?)\n");
    return 1;
  }
  velto::testing::TempDir dir;
  auto system = ClickPlatform::system();
  auto timed = std::make_shared<TimedAdapter>(system.adapter);
  ClickPlatform platform = system;
  platform.adapter = timed;

  velto::window_guard::WindowGuardSpec selector;
  selector.exe = std::filesystem::path(velto::testing::XTestWindow::executable()).filename().string();
  selector.class_name = "VeltoClickBench";
  const auto relative = velto::config::TargetSpec{velto::config::WindowRelative{50, 50, selector}};
  auto cached = selector;
  // As on a second run: the window found by the first is cached in the selector.
  cached.cache_hwnd = helper.window();
  cached.cache_pid = static_cast<std::uint32_t>(helper.pid());
  const auto relative_cached = velto::config::TargetSpec{velto::config::WindowRelative{50, 50, cached}};
  const auto screen_point = velto::config::TargetSpec{velto::config::ScreenPoint{250, 250, std::nullopt}};

  if (!only_periods) {
    std::printf("2. runs against a real window\n");
    struct RunCase {
      const char* name;
      velto::config::TargetSpec target;
      int interval_ms;
      int clicks;
    } runs[] = {
        {"WindowRelative, cached window", relative_cached, 100, 300},
        {"WindowRelative, window searched", relative, 100, 300},
        {"ScreenPoint, no window", screen_point, 100, 300},
        {"WindowRelative, cached window", relative_cached, 20, 500},
        {"ScreenPoint, no window", screen_point, 20, 500},
    };
    for (const auto& run : runs) {
      const auto interval = std::chrono::milliseconds(run.interval_ms);
      ClickController controller(std::make_shared<velto::config::SettingsStore>(
                                     dir / "config.json", settings_for(run.target, static_cast<std::uint64_t>(run.interval_ms))),
                                 platform);
      timed->take();
      const auto asked = Clock::now();
      if (auto ok = controller.start_click_loop(); !ok) {
        std::fprintf(stderr, "start failed: %s\n", ok.error().c_str());
        return 1;
      }
      const auto returned = Clock::now();
      while (timed->count() < static_cast<std::size_t>(run.clicks)) {
        std::this_thread::sleep_for(5ms);
        helper.drain();
      }
      controller.stop_click_loop(std::nullopt);
      const auto times = timed->take();
      std::printf("%s, %d ms, %zu clicks\n", run.name, run.interval_ms, times.size());
      print("  deviation from deadline", summarise(deviations_us(times, interval)), "us");
      std::printf("  mean period %.3f ms; start_click_loop took %.2f ms, then %.2f ms to the first click\n",
                  mean_period_ms(times), Micros(returned - asked).count() / 1000.0,
                  Micros(times[0] - returned).count() / 1000.0);
    }

    // Stops at random moments of a 100 ms run: while the loop waits it ends at once; during a click it
    // first finishes the click (20 ms from press to release).
    std::printf("3. stops\n");
    std::mt19937 random(11);
    std::vector<double> waiting, clicking;
    for (int i = 0; i < 80; ++i) {
      ClickController controller(
          std::make_shared<velto::config::SettingsStore>(dir / "config.json", settings_for(screen_point, 100)), platform);
      timed->take();
      controller.start_click_loop();
      std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(105'000, 300'000)(random)));
      const auto asked = Clock::now();
      controller.stop_click_loop(std::nullopt);
      const double took = Micros(Clock::now() - asked).count();
      const auto times = timed->take();
      const bool in_click = !times.empty() && asked - times.back() < 21ms;
      (in_click ? clicking : waiting).push_back(took);
      helper.drain();
    }
    if (!waiting.empty()) print("  stop while waiting", summarise(waiting), "us");
    if (!clicking.empty()) print("  stop during a click", summarise(clicking), "us");
    std::printf("  %zu stops while waiting, %zu during a click\n", waiting.size(), clicking.size());
  }

  std::printf("4. periods of 20 ms runs at the window\n");
  const auto screen_point_window =
      velto::config::TargetSpec{velto::config::ScreenPoint{250, 250, cached}};
  struct OutsideCase {
    const char* name;
    velto::config::TargetSpec target;
  } outside[] = {
      {"ScreenPoint, no window", screen_point},
      {"ScreenPoint, cached window", screen_point_window},
      {"WindowRelative, cached window", relative_cached},
      {"WindowRelative, window searched", relative},
  };
  constexpr std::size_t kPresses = 400;
  for (const auto& run : outside) {
    ClickController controller(
        std::make_shared<velto::config::SettingsStore>(dir / "config.json", settings_for(run.target, 20)), system);
    helper.drain();
    if (auto ok = controller.start_click_loop(); !ok) {
      std::fprintf(stderr, "start failed: %s\n", ok.error().c_str());
      return 1;
    }
    std::vector<double> times;
    while (times.size() < kPresses) {
      auto press = helper.wait_for([](const auto& e) { return e["event"] == "button_press"; }, 2s);
      if (!press) break;
      times.push_back((*press)["time"].template get<double>());
    }
    controller.stop_click_loop(std::nullopt);
    if (times.size() < 2) {
      std::fprintf(stderr, "%s: the window received %zu presses\n", run.name, times.size());
      return 1;
    }
    std::vector<double> periods;
    for (std::size_t k = 1; k < times.size(); ++k) periods.push_back(times[k] - times[k - 1]);
    const auto s = summarise(periods);
    std::printf("%-34s %zu presses: period p50 %.0f ms, max %.0f ms, mean %.3f ms\n", run.name, times.size(), s.p50,
                s.max, (times.back() - times.front()) / static_cast<double>(times.size() - 1));
  }
  return 0;
}
