// Timing harness of the replay (needs an X display): a recording of 6,000 events over 60 s (a move
// every 10 ms, a click or a key press every 250 ms) played through the builtin tools into a helper
// window. Reports the drift of the last event against its recorded offset, the start error of every
// event (p50/p99), and the time from a stop request to the end of the replay during a 10 s gap,
// during the retries of a focus on a missing window and during a long drag (p50/max).
//   replay_bench [seconds of recording, default 60] [stop samples, default 20]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <stop_token>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/windows.h"
#include "recording/replay.h"
#include "support/front_window.h"
#include "support/x_test_window.h"
#include "tools/builtins/build_registry.h"
#include "window_guard/window_guard.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using namespace velto;
using nlohmann::json;

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  auto index = static_cast<std::size_t>(p / 100.0 * static_cast<double>(values.size() - 1) + 0.5);
  return values[index];
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A builtin tool that notes when each step's first call began.
class Timed final : public tools::Tool {
 public:
  Timed(const tools::Tool& inner, std::function<void(const tools::ToolContext&)> note) : inner_(inner), note_(std::move(note)) {}
  std::string_view name() const override { return inner_.name(); }
  tools::ToolDefinition definition() const override { return inner_.definition(); }
  tools::ToolResult execute(const tools::ToolContext& context, json args) const override {
    note_(context);
    return inner_.execute(context, std::move(args));
  }
  json traced_arguments(const json& args) const override { return inner_.traced_arguments(args); }

 private:
  const tools::Tool& inner_;
  std::function<void(const tools::ToolContext&)> note_;
};

// The event index of a step id "replay-<i>", "replay-<i>-mod-…" or "replay-focus-<i>…"; -1 otherwise.
long event_index(const std::optional<std::string>& step) {
  if (!step) return -1;
  std::string_view text = *step;
  if (!text.starts_with("replay-")) return -1;
  text.remove_prefix(7);
  if (text.starts_with("focus-")) text.remove_prefix(6);
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return -1;
  return std::strtol(std::string(text).c_str(), nullptr, 10);
}

struct Replayer {
  tools::ToolRegistry builtins = tools::build_registry("bench", 1);
  tools::ToolRegistry timed{"bench", 1};
  std::mutex mutex;
  std::map<long, Clock::time_point> first_call;  // by event index
  Clock::time_point pass_start{};
  bool armed = false;

  Replayer() {
    for (const auto& [name, tool] : builtins.tools()) {
      timed.register_tool(std::make_unique<Timed>(*tool, [this](const tools::ToolContext& context) {
        const auto now = Clock::now();
        const long index = event_index(context.step_id);
        if (index < 0) return;
        std::lock_guard lock(mutex);
        first_call.try_emplace(index, now);
      }));
    }
  }

  recording::replay::ReplayOutcome play(const recording::RecordingReplayRequest& request,
                                        const std::stop_source& stop) {
    {
      std::lock_guard lock(mutex);
      first_call.clear();
    }
    timed.set_stop_token(stop.get_token());
    // The pass begins at the first reading of the clock after the start record.
    const recording::replay::ReplayEnvironment environment{
        timed,
        [this] {
          const auto now = Clock::now();
          if (armed) {
            pass_start = now;
            armed = false;
          }
          return now;
        },
        [this](std::string_view event, bool, const std::optional<std::string>&, json) {
          if (event == "recording.replay_start") armed = true;
        },
        window_guard::system_windows()};
    return recording::replay::play(environment, request, 1);
  }
};

recording::RecordedEvent event_at(std::string_view type, std::uint64_t time_ms, const json& window) {
  recording::RecordedEvent event;
  event.event_type = std::string(type);
  event.ts = "t";
  event.time_ms = time_ms;
  event.data = window;
  return event;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  const int samples = argc > 2 ? std::atoi(argv[2]) : 20;
  // The window guard writes a line for every lookup; the figures go to the real standard output.
  const int out_fd = dup(STDOUT_FILENO);
  FILE* out = fdopen(out_fd, "w");
  const int null_fd = open("/dev/null", O_WRONLY);
  dup2(null_fd, STDOUT_FILENO);

  velto::testing::XTestWindow helper{{.klass = "VeltoReplayBench", .title = "Replay bench", .x = 200, .y = 200,
                               .width = 400, .height = 300}};
  if (!helper.ready()) return std::fputs("helper window did not come up\n", stderr), 1;
  auto windows = platform::default_windows();
  if (!velto::testing::bring_to_front(*windows, helper.window())) return std::fputs("no focus\n", stderr), 1;
  // The helper reports every event it gets; read them, or its output pipe fills.
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done) {
      (void)helper.drain();
      std::this_thread::sleep_for(200ms);
    }
  });

  const json window = {{"window_hwnd", helper.window()}, {"window_pid", helper.pid()},
                       {"window_exe", velto::testing::XTestWindow::executable()}, {"window_class", "VeltoReplayBench"},
                       {"window_title", "Replay bench"}, {"coord_space", "client"}, {"client_width", 400},
                       {"client_height", 300}};
  recording::RecordingReplayRequest request;
  request.session_id = "bench";
  request.replay_mode = "fixed";
  request.replay_count = 1;
  const int count = seconds * 100;
  for (int i = 0; i < count; ++i) {
    const auto time_ms = static_cast<std::uint64_t>(i) * 10;
    const int slot = i % 25;
    // Away from the centre, so that every move is an absolute one.
    const double x = 10 + (i * 7) % 90;
    const double y = 10 + (i * 3) % 50;
    recording::RecordedEvent event;
    if (slot == 0 || slot == 1) {
      event = event_at(slot == 0 ? "mouse.down" : "mouse.click", time_ms, window);
      event.button = "left";
    } else if (slot == 12 || slot == 13) {
      event = event_at(slot == 12 ? "key.down" : "key.up", time_ms, window);
      event.code = "vk_41";
      event.data["vk_code"] = 0x41;
    } else {
      event = event_at("mouse.move", time_ms, window);
    }
    if (!event.event_type.starts_with("key")) event.coords = recording::RecordedCoords{x, y, std::nullopt, std::nullopt};
    request.events.push_back(std::move(event));
  }

  Replayer replayer;
  const auto outcome = replayer.play(request, std::stop_source());
  if (outcome.status != "completed")
    return std::fprintf(stderr, "replay ended %s %s\n", outcome.status.c_str(), outcome.error_code.value_or("").c_str()), 1;
  std::vector<double> errors;
  double last_drift = 0;
  for (const auto& [index, started] : replayer.first_call) {
    const auto due = replayer.pass_start + std::chrono::milliseconds(request.events[static_cast<std::size_t>(index)].time_ms);
    errors.push_back(ms(started - due));
    if (index == count - 1) last_drift = ms(started - due);
  }
  std::fprintf(out, "replay of %d events over %d s: %zu events timed\n", count, seconds, errors.size());
  std::fprintf(out, "  drift of the last event against its offset: %.2f ms\n", last_drift);
  std::fprintf(out, "  start error per event: p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", percentile(errors, 50),
               percentile(errors, 99), *std::ranges::max_element(errors));
  std::fflush(out);

  // A stop during a 10 s gap, at different points of a wait slice.
  auto gap = request;
  gap.events = {request.events[12], request.events[13]};
  gap.events[0].time_ms = 0;
  gap.events[1].time_ms = 10000;
  const auto stop_latency = [&](const recording::RecordingReplayRequest& replayed, auto stop_after) {
    std::vector<double> latencies;
    for (int k = 0; k < samples; ++k) {
      std::stop_source flag;
      Clock::time_point stopped_at;
      std::thread stopper([&] {
        std::this_thread::sleep_for(stop_after(k));
        stopped_at = Clock::now();
        flag.request_stop();
      });
      const auto ended = replayer.play(replayed, flag);
      const auto returned = Clock::now();
      stopper.join();
      if (ended.status != "aborted") std::fprintf(stderr, "a stopped replay ended %s\n", ended.status.c_str());
      latencies.push_back(ms(returned - stopped_at));
    }
    return latencies;
  };
  const auto gap_stops = stop_latency(gap, [](int k) { return 300ms + std::chrono::milliseconds(k * 13); });
  std::fprintf(out, "stop during a 10 s gap (%d samples): p50 %.2f ms, max %.2f ms\n", samples,
               percentile(gap_stops, 50), *std::ranges::max_element(gap_stops));
  std::fflush(out);

  // A stop while the focus of a window that is not there is retried.
  auto missing = gap;
  missing.events = {gap.events[0]};
  missing.events[0].data = {{"window_hwnd", 1}, {"window_pid", 1}, {"window_exe", "/nowhere/absent"},
                            {"vk_code", 0x41}};
  const auto focus_stops = stop_latency(missing, [](int k) { return 250ms + std::chrono::milliseconds(k * 17); });
  std::fprintf(out, "stop during focus retries (%d samples): p50 %.2f ms, max %.2f ms\n", samples,
               percentile(focus_stops, 50), *std::ranges::max_element(focus_stops));
  std::fflush(out);

  // A stop while a drag of 3,000 points (some 24 s with the button down) is under way.
  auto dragged = gap;
  dragged.events.clear();
  for (int i = 0; i < 3000; ++i) {
    // The press and the release in the window's client area, the moves at their screen points.
    const bool end = i == 0 || i == 2999;
    auto event = event_at(i == 0 ? "mouse.down" : i == 2999 ? "mouse.click" : "mouse.move", 0, end ? window : json());
    const double x = 10.0 + i % 380, y = 10.0 + i / 380 * 30;
    event.coords = end ? recording::RecordedCoords{x, y, std::nullopt, std::nullopt}
                       : recording::RecordedCoords{std::nullopt, std::nullopt, 200 + x, 200 + y};
    dragged.events.push_back(std::move(event));
  }
  const auto drag_stops = stop_latency(dragged, [](int k) { return 300ms + std::chrono::milliseconds(k * 11); });
  std::fprintf(out, "stop during a drag (%d samples): p50 %.2f ms, max %.2f ms\n", samples,
               percentile(drag_stops, 50), *std::ranges::max_element(drag_stops));
  std::fflush(out);

  done = true;
  reader.join();
  return 0;
}
