// What one multi-scale match costs on a full-HD screen image with a 64x64 template at the five scales
// locate_target uses, against the baseline of one bare cv::matchTemplate at scale 1.0 on images
// already in memory: each scale alone, the five one after another, the five on concurrent workers,
// decoding the screen PNG, the whole flat call (loading both files + the concurrent scales), and the
// whole locate_target tool call (path checks, the flat call, candidates and diagnostics).
// Prints each figure as a ratio to the baseline at the end.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "matcher/image_file.h"
#include "matcher/match_template_multiscale.h"
#include "matcher/scale_search.h"
#include "tools/builtins/locate_target/locate_target_tool.h"

namespace {

namespace fs = std::filesystem;
using namespace velto;

const std::vector<float> kScales = {0.8f, 0.9f, 1.0f, 1.1f, 1.2f};

// Something like a desktop: a gradient, window-sized panels, buttons and rows of glyph-sized marks,
// so that the PNG compresses and decodes like a real screen rather than like noise or a flat fill.
cv::Mat desktop_like_screen() {
  cv::Mat screen(1080, 1920, CV_8UC3);
  for (int y = 0; y < screen.rows; ++y)
    screen.row(y).setTo(cv::Scalar(90 + y / 12, 60 + y / 20, 40));
  cv::RNG rng(42);
  for (int i = 0; i < 12; ++i) {
    const cv::Rect panel(rng.uniform(0, 1500), rng.uniform(0, 700), rng.uniform(300, 900), rng.uniform(200, 600));
    cv::rectangle(screen, panel, cv::Scalar(rng.uniform(180, 250), rng.uniform(180, 250), rng.uniform(180, 250)),
                  cv::FILLED);
    cv::rectangle(screen, panel, cv::Scalar(60, 60, 60), 1);
    for (int line = panel.y + 30; line < panel.y + panel.height - 12; line += 18)
      for (int x = panel.x + 10; x < panel.x + panel.width - 10; x += rng.uniform(6, 10))
        if (rng.uniform(0, 6) != 0)
          cv::rectangle(screen, cv::Rect(x, line, rng.uniform(2, 6), rng.uniform(6, 11)), cv::Scalar(30, 30, 30),
                        cv::FILLED);
    for (int b = 0; b < 3; ++b) {
      const cv::Point at(panel.x + 20 + 80 * b, panel.y + panel.height - 40);
      cv::rectangle(screen, cv::Rect(at, cv::Size(64, 28)), cv::Scalar(rng.uniform(0, 255), 120, 200), cv::FILLED);
      cv::putText(screen, "OK", at + cv::Point(18, 20), cv::FONT_HERSHEY_SIMPLEX, 0.6, cv::Scalar(255, 255, 255), 2);
    }
  }
  return screen;
}

struct Fixture {
  Fixture() {
    std::string pattern = (fs::temp_directory_path() / "velto-matcher-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    dir = pattern;
    const cv::Mat screen = desktop_like_screen();
    const cv::Mat templ = screen(cv::Rect(1200, 600, 64, 64)).clone();
    image_path = (dir / "screen.png").string();
    template_path = (dir / "template.png").string();
    if (!cv::imwrite(image_path, screen) || !cv::imwrite(template_path, templ)) std::abort();
    cv::cvtColor(screen, gray_image, cv::COLOR_BGR2GRAY);
    cv::cvtColor(templ, gray_template, cv::COLOR_BGR2GRAY);
  }
  ~Fixture() { fs::remove_all(dir); }

  fs::path dir;
  std::string image_path, template_path;
  cv::Mat gray_image, gray_template;
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

void BM_BareMatchTemplate(benchmark::State& state) {
  const Fixture& f = fixture();
  cv::Mat scores;
  for (auto _ : state) {
    cv::matchTemplate(f.gray_image, f.gray_template, scores, cv::TM_CCOEFF_NORMED);
    benchmark::DoNotOptimize(scores.data);
  }
}

// One scale as the matcher does it: resize, matchTemplate, minMaxLoc. The argument indexes kScales.
void BM_OneScale(benchmark::State& state) {
  const Fixture& f = fixture();
  const float scale = kScales[state.range(0)];
  for (auto _ : state) benchmark::DoNotOptimize(matcher::scale_outcome(f.gray_image, f.gray_template, scale));
  state.SetLabel("scale " + std::to_string(scale).substr(0, 3));
}

void BM_FiveScalesSequential(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state)
    for (float scale : kScales) benchmark::DoNotOptimize(matcher::scale_outcome(f.gray_image, f.gray_template, scale));
}

void BM_FiveScalesConcurrent(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(matcher::search_scales(f.gray_image, f.gray_template, kScales));
}

void BM_DecodeScreenGray(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    cv::Mat gray;
    cv::cvtColor(matcher::read_image_file(f.image_path).value(), gray, cv::COLOR_BGR2GRAY);
    benchmark::DoNotOptimize(gray.data);
  }
}

void BM_MatchTemplateMultiscale(benchmark::State& state) {
  const Fixture& f = fixture();
  matcher::MatchResult result{};
  for (auto _ : state) {
    const auto status = matcher::match_template_multiscale(f.image_path.c_str(), f.template_path.c_str(),
                                                           kScales.data(), 5, &result);
    if (status != matcher::kMatchFound || result.best_x != 1200 || result.best_y != 600) {
      state.SkipWithError("the template was not found where it was cut out");
      break;
    }
  }
}

void BM_LocateTargetTool(benchmark::State& state) {
  const Fixture& f = fixture();
  const tools::locate_target::LocateTargetTool tool(tools::locate_target::ImageFolders(f.dir, {}), [] { return 0.75f; });
  const nlohmann::json args = {{"image_ref", f.image_path}, {"template_id", f.template_path}};
  for (auto _ : state) {
    const tools::ToolResult result = tool.execute(tools::ToolContext{}, args);
    if (!result.success || result.data["rect"]["x"] != 1200) {
      state.SkipWithError("locate_target did not find the template where it was cut out");
      break;
    }
  }
}

BENCHMARK(BM_BareMatchTemplate)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OneScale)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FiveScalesSequential)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FiveScalesConcurrent)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeScreenGray)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MatchTemplateMultiscale)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LocateTargetTool)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps each benchmark's times per iteration (one per repetition) so that main can print the ratios
// of their medians.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration && !run.error_occurred)
        ms_per_iteration[run.run_name.str()].push_back(run.GetAdjustedRealTime());
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, std::vector<double>> ms_per_iteration;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto& t = reporter.ms_per_iteration;
  const char* baseline = "BM_BareMatchTemplate/real_time";
  if (t.contains(baseline)) {
    const double base = median(t.at(baseline));
    std::printf("\nmedians against the bare matchTemplate (%.1f ms):\n", base);
    for (const auto& [name, ms] : t)
      if (name != baseline)
        std::printf("%-40s %7.1f ms %6.2fx\n", name.c_str(), median(ms), median(ms) / base);
  }
  benchmark::Shutdown();
  return 0;
}
