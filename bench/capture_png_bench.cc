// One full-screen capture written to PNG, split into its parts: the grab (MIT-SHM), the conversion
// to opaque RGBA, the PNG encoding at each zlib level (with the file size as a counter), and the
// whole capture-and-write at each level. The screen shows a synthetic desktop (flat window areas,
// text-like strokes, a photo-like area, gradients) so that the encoder sees realistic content.
// Needs an X display at 1920x1080: run it under the test script's Xvfb. The busy desktop of the
// Find & Click benchmarks (busy_scene.h: noise, photos, strokes) is encoded from memory too, with
// the processor time of all the encoder's threads.
#include <benchmark/benchmark.h>

#include <png.h>
#include <zlib.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/capture.h"
#include "screen/png_writer.h"
#include "busy_scene.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// A deterministic pseudo-random source, so every run encodes the same picture.
struct Lcg {
  std::uint32_t state = 12345;
  std::uint32_t next() { return state = state * 1664525u + 1013904223u; }
};

std::vector<std::uint32_t> synthetic_desktop() {
  std::vector<std::uint32_t> px(static_cast<std::size_t>(kWidth) * kHeight);
  auto put = [&](int x, int y, std::uint32_t c) {
    if (x >= 0 && y >= 0 && x < kWidth && y < kHeight) px[static_cast<std::size_t>(y) * kWidth + x] = c;
  };
  for (int y = 0; y < kHeight; ++y)  // wallpaper gradient
    for (int x = 0; x < kWidth; ++x) put(x, y, (20 + y / 8) << 16 | (40 + x / 16) << 8 | (90 + (x + y) / 30));
  Lcg rng;
  struct Win { int x, y, w, h; };
  for (Win win : {Win{80, 60, 900, 640}, Win{700, 300, 1000, 700}, Win{1300, 80, 560, 420}}) {
    for (int y = 0; y < win.h; ++y)
      for (int x = 0; x < win.w; ++x) put(win.x + x, win.y + y, y < 30 ? 0x3c3f41 : 0xf5f5f5);
    // Lines of text: short dark strokes in word-shaped runs on the white body.
    for (int line = 50; line + 12 < win.h; line += 18) {
      int x = 12;
      while (x < win.w - 60) {
        int word = 20 + static_cast<int>(rng.next() % 60);
        for (int i = 0; i < word; ++i)
          for (int j = 0; j < 11; ++j)
            if (rng.next() % 3 == 0) put(win.x + x + i, win.y + line + j, 0x202020 + (rng.next() % 0x40) * 0x010101);
        x += word + 8;
      }
    }
  }
  // A photo-like area: smooth colour with sensor noise.
  for (int y = 0; y < 360; ++y)
    for (int x = 0; x < 480; ++x) {
      int n = static_cast<int>(rng.next() % 24);
      put(1350 + x, 600 + y, ((x / 3 + n) & 0xff) << 16 | ((y / 2 + n) & 0xff) << 8 | ((x + y) / 4 & 0xff));
    }
  return px;
}

// Shows the synthetic desktop over the whole screen for the life of the benchmark process.
class DesktopWindow {
 public:
  DesktopWindow() {
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) return;
    int screen = DefaultScreen(display_);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, kWidth, kHeight, 0, CopyFromParent,
                            InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
    XMapRaised(display_, window_);
    pixels_ = synthetic_desktop();
    XImage* image = XCreateImage(display_, DefaultVisual(display_, screen), DefaultDepth(display_, screen), ZPixmap, 0,
                                 reinterpret_cast<char*>(pixels_.data()), kWidth, kHeight, 32, 0);
    XPutImage(display_, window_, DefaultGC(display_, screen), image, 0, 0, 0, 0, kWidth, kHeight);
    image->data = nullptr;
    XDestroyImage(image);
    XSync(display_, False);
  }
  ~DesktopWindow() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }

 private:
  Display* display_ = nullptr;
  Window window_ = 0;
  std::vector<std::uint32_t> pixels_;
};

DesktopWindow& desktop() {
  static DesktopWindow window;
  return window;
}

const velto::platform::Rect kScreen{0, 0, kWidth, kHeight};

void BM_Grab(benchmark::State& state) {
  if (!desktop().ok()) return state.SkipWithError("no X display");
  auto capture = velto::platform::default_capture();
  for (auto _ : state) benchmark::DoNotOptimize(capture->capture_screen(kScreen));
}

void BM_ConvertToOpaqueRgba(benchmark::State& state) {
  if (!desktop().ok()) return state.SkipWithError("no X display");
  auto image = velto::platform::default_capture()->capture_screen(kScreen);
  for (auto _ : state) {
    velto::screen::bgrx_to_opaque_rgba(image->bgra);
    benchmark::DoNotOptimize(image->bgra.data());
  }
}

// Args: zlib level, PNG filter bits, zlib strategy; -1 leaves each to libpng.
velto::screen::PngSettings settings_of(const benchmark::State& state) {
  return {static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), static_cast<int>(state.range(2))};
}

void BM_Encode(benchmark::State& state) {
  if (!desktop().ok()) return state.SkipWithError("no X display");
  auto rgba = velto::platform::default_capture()->capture_screen(kScreen)->bgra;
  velto::screen::bgrx_to_opaque_rgba(rgba);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto file = velto::screen::encode_png(rgba, kWidth, kHeight, settings_of(state));
    bytes = file->size();
    benchmark::DoNotOptimize(file);
  }
  state.counters["png_KiB"] = static_cast<double>(bytes) / 1024.0;
}

void BM_CaptureAndWrite(benchmark::State& state) {
  if (!desktop().ok()) return state.SkipWithError("no X display");
  auto capture = velto::platform::default_capture();
  std::string path = "/tmp/velto_capture_bench_" + std::to_string(getpid()) + ".png";
  for (auto _ : state) {
    auto image = capture->capture_screen(kScreen);
    velto::screen::bgrx_to_opaque_rgba(image->bgra);
    auto file = velto::screen::encode_png(image->bgra, kWidth, kHeight, settings_of(state));
    FILE* out = std::fopen(path.c_str(), "wb");
    std::fwrite(file->data(), 1, file->size(), out);
    std::fclose(out);
  }
  std::remove(path.c_str());
}

void BM_EncodeBusy(benchmark::State& state) {
  cv::Mat rgba;
  cv::cvtColor(velto::bench::busy_screen(), rgba, cv::COLOR_BGR2RGBA);
  const std::span<const std::uint8_t> pixels(rgba.data, rgba.total() * rgba.elemSize());
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto file = velto::screen::encode_png(pixels, static_cast<std::uint32_t>(rgba.cols),
                                          static_cast<std::uint32_t>(rgba.rows), settings_of(state));
    bytes = file->size();
    benchmark::DoNotOptimize(file);
  }
  state.counters["png_KiB"] = static_cast<double>(bytes) / 1024.0;
}

BENCHMARK(BM_Grab)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertToOpaqueRgba)->Unit(benchmark::kMillisecond);
// The default, each level with libpng's filter choice, and single filters and strategies at the
// fast levels.
void encode_cases(benchmark::internal::Benchmark* b) {
  b->ArgNames({"level", "filters", "strategy"});
  b->Args({-1, -1, -1});
  for (int level = 0; level <= 9; ++level) b->Args({level, -1, -1});
  for (int level : {1, 2, 3}) {
    for (int filter : {PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_UP, PNG_FILTER_PAETH}) {
      b->Args({level, filter, -1});
      b->Args({level, filter, Z_RLE});
    }
  }
}

BENCHMARK(BM_Encode)->Apply(encode_cases)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CaptureAndWrite)
    ->ArgNames({"level", "filters", "strategy"})
    ->Args({-1, -1, -1})
    ->Args({1, -1, -1})
    ->Args({1, PNG_FILTER_SUB, -1})
    ->Args({2, PNG_FILTER_SUB, -1})
    ->Args({1, PNG_FILTER_UP, -1})
    ->Args({1, PNG_FILTER_UP, Z_RLE})
    ->Unit(benchmark::kMillisecond);
// The capture's settings (rows "up", strips on several threads) with each strategy.
BENCHMARK(BM_EncodeBusy)
    ->ArgNames({"level", "filters", "strategy"})
    ->Args({1, PNG_FILTER_UP, -1})
    ->Args({1, PNG_FILTER_UP, Z_RLE})
    ->Args({1, PNG_FILTER_UP, Z_HUFFMAN_ONLY})
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
