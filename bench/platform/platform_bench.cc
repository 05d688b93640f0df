// Costs of the platform layer on the X server of the test harness (run it under scripts/test's
// server, or any 1920x1080 display): full-screen capture with MIT-SHM against XGetImage, the
// latency from a synthesised click to its arrival at a window, and the typing rate of text whose
// characters have keys (ASCII) against text that needs the spare-key remapping.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "platform/capture.h"
#include "platform/input.h"
#include "platform/windows.h"
#include "support/x_test_window.h"

namespace velto::platform {
namespace {

void BM_CaptureFullScreen(benchmark::State& state) {
  auto capture = capture_on_display("", state.range(0) != 0);
  for (auto _ : state) {
    auto image = capture->capture_screen({0, 0, 1920, 1080});
    if (!image) state.SkipWithError(image.error().c_str());
    benchmark::DoNotOptimize(image);
  }
  state.SetLabel(state.range(0) != 0 ? "MIT-SHM" : "XGetImage");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CaptureFullScreen)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// One click (press and release through send_input) until the window reports the press.
void BM_ClickToWindow(benchmark::State& state) {
  testing::XTestWindow window({.x = 300, .y = 300, .width = 200, .height = 200});
  auto windows = default_windows();
  auto input = default_input();
  if (!window.ready()) {
    state.SkipWithError("the test window did not come up");
    return;
  }
  auto client = windows->client_rect_on_screen(window.window());
  input->set_cursor_pos({client->left + 50, client->top + 50});
  std::vector<InputRecord> click = {MouseInput{0, 0, 0, kMouseEventLeftDown, 0, 0},
                                    MouseInput{0, 0, 0, kMouseEventLeftUp, 0, 0}};
  for (auto _ : state) {
    input->send_input(click);
    if (!window.wait_for_event("button_press")) state.SkipWithError("a click did not arrive");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ClickToWindow)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Typing a text until the window has reported every character.
void BM_TypeText(benchmark::State& state) {
  const std::u16string text = state.range(0) != 0 ? u"éжЖ€✓ñßøåü" : u"Hello World";
  testing::XTestWindow window({.x = 300, .y = 300, .width = 200, .height = 200});
  auto windows = default_windows();
  auto input = default_input();
  if (!window.ready() || !windows->set_foreground_window(window.window())) {
    state.SkipWithError("the test window did not come up");
    return;
  }
  // The window manager publishes the active window before the focus moves: type until a key
  // arrives, so that the timed loop starts with the window focused.
  std::vector<InputRecord> probe = {KeyboardInput{0, u'x', kKeyEventUnicode, 0, 0},
                                    KeyboardInput{0, u'x', kKeyEventUnicode | kKeyEventKeyUp, 0, 0}};
  bool focused = false;
  for (int attempt = 0; attempt < 20 && !focused; ++attempt) {
    input->send_input(probe);
    focused = window.wait_for_event("key_press", std::chrono::milliseconds(150)).has_value();
  }
  if (!focused) {
    state.SkipWithError("the test window did not get the focus");
    return;
  }
  window.drain();
  std::vector<InputRecord> records;
  for (char16_t unit : text) {
    records.push_back(KeyboardInput{0, unit, kKeyEventUnicode, 0, 0});
    records.push_back(KeyboardInput{0, unit, kKeyEventUnicode | kKeyEventKeyUp, 0, 0});
  }
  for (auto _ : state) {
    input->send_input(records);
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (!window.wait_for([](const nlohmann::json& e) { return e["event"] == "key_press" && e["text"] != ""; })) {
        state.SkipWithError("a character did not arrive");
        break;
      }
    }
  }
  state.SetLabel(state.range(0) != 0 ? "remapped characters" : "characters with keys");
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_TypeText)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace velto::platform
