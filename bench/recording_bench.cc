// Stress harness of the recorder (needs an X display): 1,000 input events a second for 10 s
// (moves, clicks and keys mixed, injected through XTEST into a helper window) while a recording
// runs, then a stop right after the burst. Reports events lost, whether order was kept and every
// press matched its release, the consumer queue's deepest point, and the time from an event's
// injection to its "recording.event" record (p50/p99).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "click_controller/click_fixtures.h"
#include "framework/app.h"
#include "support/front_window.h"
#include "platform/hooks.h"
#include "platform/input.h"
#include "recording/recording_commands.h"
#include "support/temp_dir.h"
#include "support/x_test_window.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using namespace velto;

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  auto index = static_cast<std::size_t>(p / 100.0 * static_cast<double>(values.size() - 1) + 0.5);
  return values[index];
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  velto::testing::XTestWindow helper{{.x = 200, .y = 200, .width = 400, .height = 300}};
  if (!helper.ready()) return std::fputs("helper window did not come up\n", stderr), 1;
  auto windows = platform::default_windows();
  auto input = platform::default_input();
  if (!velto::testing::bring_to_front(*windows, helper.window())) return std::fputs("no focus\n", stderr), 1;
  auto client = *windows->client_rect_on_screen(helper.window());
  input->set_cursor_pos({client.left + 10, client.top + 10});

  velto::testing::TempDir dir;
  framework::App app{framework::AppOptions{"com.velto.bench", {}}};
  auto recorder = std::make_shared<recording::RecorderManager>();
  auto controller = click_controller::testing::headless_controller(
      dir.path(), click_controller::testing::screen_point_settings(1, 2, 60000),
      std::make_shared<click_controller::testing::RecordingAdapter>());

  std::mutex mutex;
  std::vector<Clock::time_point> sent_at, received_at;  // of streamed events, in order
  app.listen("trace-event", [&](const framework::Event& e) {
    if (e.payload_json.find("\"recording.event\"") == std::string_view::npos) return;
    std::lock_guard lock(mutex);
    received_at.push_back(Clock::now());
  });
  auto session = recording::start_recording(app, *controller, recorder, std::nullopt, [] { return false; });
  if (!session) return std::fprintf(stderr, "start failed: %s\n", session.error().c_str()), 1;

  // One event a millisecond, in a cycle of 10: move, move, press, move (a drag, which recording
  // drops as synthetic), release, move, key down, key up, move, move.
  std::vector<std::string> expected;  // the types a user's recording would hold, injected ones aside
  const int total = seconds * 1000;
  auto next = Clock::now();
  int x = 0;
  for (int i = 0; i < total; ++i) {
    next += 1ms;
    std::this_thread::sleep_until(next);
    const int phase = i % 10;
    // The helper reports every event it gets; read them, or its output pipe fills and it stops.
    if (phase == 0 && (i / 10) % 20 == 0) helper.drain();
    auto move = [&] {
      x = (x + 7) % 300;
      input->set_cursor_pos({client.left + 20 + x, client.top + 20 + (i / 10) % 200});
    };
    auto send = [&](platform::InputRecord r, const char* type) {
      std::vector<platform::InputRecord> records{r};
      {
        std::lock_guard lock(mutex);
        sent_at.push_back(Clock::now());
      }
      input->send_input(records);
      expected.push_back(type);
    };
    switch (phase) {
      case 2: send(platform::MouseInput{0, 0, 0, platform::kMouseEventLeftDown, 0, 0}, "mouse.down"); break;
      case 3: move(); break;  // drag move: injected, not recorded
      case 4: send(platform::MouseInput{0, 0, 0, platform::kMouseEventLeftUp, 0, 0}, "mouse.click"); break;
      case 6: send(platform::KeyboardInput{'K', 0, 0, 0, 0}, "key.down"); break;
      case 7: send(platform::KeyboardInput{'K', 0, platform::kKeyEventKeyUp, 0, 0}, "key.up"); break;
      default:
        move();
        expected.push_back("mouse.move");
        break;
    }
  }
  std::shared_ptr<recording::HookChannel> channel;
  {
    auto lock = recorder->lock();
    channel = std::get<recording::RecorderRecording>(recorder->state()).session->channel;
  }
  const auto burst_end = Clock::now();
  auto result = recording::stop_recording(app, *recorder);
  const double stop_ms = std::chrono::duration<double, std::milli>(Clock::now() - burst_end).count();
  if (!result) return std::fprintf(stderr, "stop failed: %s\n", result.error().c_str()), 1;

  std::vector<std::string> got;
  int presses = 0, releases = 0, downs = 0, ups = 0;
  for (const auto& e : result->events) {
    got.push_back(e.event_type);
    presses += e.event_type == "mouse.down";
    releases += e.event_type == "mouse.click";
    downs += e.event_type == "key.down";
    ups += e.event_type == "key.up";
  }
  std::vector<double> latencies;
  {
    std::lock_guard lock(mutex);
    for (std::size_t i = 0; i < std::min(sent_at.size(), received_at.size()); ++i) {
      latencies.push_back(std::chrono::duration<double, std::milli>(received_at[i] - sent_at[i]).count());
    }
  }
  std::fflush(stderr);
  std::printf("events injected (recordable): %zu, recorded: %zu, lost: %zd\n", expected.size(), got.size(),
              static_cast<std::ptrdiff_t>(expected.size()) - static_cast<std::ptrdiff_t>(got.size()));
  std::printf("order kept: %s\n", got == expected ? "yes" : "no");
  // A window manager's synchronous button grab holds the pointer's events back while keys go on, so
  // the server itself may deliver a key before a release that came first; each device keeps its order.
  auto only = [](const std::vector<std::string>& all, bool keys) {
    std::vector<std::string> out;
    for (const auto& t : all) {
      if (t.starts_with("key.") == keys) out.push_back(t);
    }
    return out;
  };
  std::printf("order kept per device: mouse %s, keyboard %s\n", only(got, false) == only(expected, false) ? "yes" : "no",
              only(got, true) == only(expected, true) ? "yes" : "no");
  for (std::size_t i = 0; i < std::min(got.size(), expected.size()); ++i) {
    if (got[i] == expected[i]) continue;
    std::printf("first difference at %zu:", i);
    for (std::size_t j = i >= 3 ? i - 3 : 0; j < std::min(got.size(), i + 4); ++j) {
      std::printf(" %s/%s", got[j].c_str(), expected[j].c_str());
    }
    std::printf("\n");
    break;
  }
  std::printf("presses %d releases %d, key downs %d ups %d\n", presses, releases, downs, ups);
  std::printf("stop right after the burst: %.1f ms\n", stop_ms);
  std::printf("consumer queue depth: max %zu of %llu hook events\n", channel->stats().max_depth,
              static_cast<unsigned long long>(channel->stats().sent));
  std::printf("injection to recording.event: p50 %.2f ms, p99 %.2f ms (%zu events)\n", percentile(latencies, 50),
              percentile(latencies, 99), latencies.size());
  return got == expected && presses == releases && downs == ups ? 0 : 2;
}
