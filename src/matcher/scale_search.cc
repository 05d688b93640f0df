#include "matcher/scale_search.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "matcher/flat_template.h"

namespace velto::matcher {
namespace {

// The size cv::resize gives a side of `length` pixels at factor `scale` (it rounds with cvRound), or
// nothing when the product does not fit an int. Computing it first lets a scale whose template would
// be empty or too large be dropped before cv::resize, which throws on an empty destination.
std::optional<int> scaled_length(int length, float scale) {
  const double product = static_cast<double>(length) * static_cast<double>(scale);
  if (!(product < static_cast<double>(INT_MAX))) return std::nullopt;
  return cvRound(product);
}

// The template at one scale, or why the scale takes no part (`kind` other than matched).
struct ScaledTemplate {
  ScaleOutcome::Kind kind = ScaleOutcome::Kind::skipped;
  cv::Mat pixels;
};

ScaledTemplate scale_template(const cv::Mat& image, const cv::Mat& templ, float scale) {
  if (std::isnan(scale)) return {.kind = ScaleOutcome::Kind::invalid};
  if (scale <= 0.0f) return {};
  if (std::isinf(scale)) return {.kind = ScaleOutcome::Kind::invalid};

  const auto width = scaled_length(templ.cols, scale);
  const auto height = scaled_length(templ.rows, scale);
  if (!width || !height || *width <= 0 || *height <= 0 || *width > image.cols || *height > image.rows) return {};

  ScaledTemplate scaled{.kind = ScaleOutcome::Kind::matched};
  const int interpolation = scale < 1.0f ? cv::INTER_AREA : cv::INTER_LINEAR;
  cv::resize(templ, scaled.pixels, cv::Size(), scale, scale, interpolation);
  if (scaled.pixels.empty() || scaled.pixels.cols > image.cols || scaled.pixels.rows > image.rows) return {};
  if (template_is_flat(scaled.pixels)) return {.kind = ScaleOutcome::Kind::flat};
  return scaled;
}

struct Peak {
  double score = 0.0;
  cv::Point at;
};

// The first highest score of the map, rows top to bottom.
Peak best_position(const cv::Mat& image, const cv::Mat& scaled) {
  cv::Mat scores;
  cv::matchTemplate(image, scaled, scores, cv::TM_CCOEFF_NORMED);
  Peak peak;
  cv::minMaxLoc(scores, nullptr, &peak.score, nullptr, &peak.at);
  return peak;
}

ScaleOutcome matched(float scale, const cv::Mat& scaled, const Peak& peak) {
  return {.kind = ScaleOutcome::Kind::matched,
          .candidate = {.score = static_cast<float>(peak.score),
                        .scale = scale,
                        .x = peak.at.x,
                        .y = peak.at.y,
                        .width = scaled.cols,
                        .height = scaled.rows}};
}

// A run of score-map rows [first, first + count).
struct Band {
  int first = 0;
  int count = 0;
};

// cv::matchTemplate correlates in tiles whose size it derives from the template and the map (OpenCV
// 4.6, crossCorr: 4.5 template sides, at least 256 pixels with the template, grown to a fast DFT
// length). A band that starts on a tile boundary and is no shorter than one tile is cut into the
// very same tiles, with the same DFT length, as the whole map: its scores are bit for bit the whole
// map's rows. Cutting anywhere else would change the last bits of some scores.
std::vector<Band> tile_bands(int score_rows, int templ_rows) {
  int tile = std::max(cvRound(templ_rows * 4.5), 256 - templ_rows + 1);
  tile = std::min(tile, score_rows);
  tile = std::min(cv::getOptimalDFTSize(tile + templ_rows - 1) - templ_rows + 1, score_rows);
  std::vector<Band> bands;
  for (int first = 0; first < score_rows; first += tile) {
    // The rest goes into the last band whole: a band shorter than a tile would get a shorter DFT.
    if (score_rows - first < 2 * tile) {
      bands.push_back({first, score_rows - first});
      break;
    }
    bands.push_back({first, tile});
  }
  return bands;
}

// The best position of the template within the band's rows of the map.
Peak best_in_band(const cv::Mat& image, const cv::Mat& scaled, Band band) {
  Peak peak = best_position(image.rowRange(band.first, band.first + band.count + scaled.rows - 1), scaled);
  peak.at.y += band.first;
  return peak;
}

// Runs `job(i)` for i in [0, count) on up to one worker per core, the calling thread one of them; the
// first exception of any job is rethrown after all have finished.
template <typename Job>
void run_all(std::size_t count, Job&& job) {
  const std::size_t workers = std::min<std::size_t>(count, std::max(1u, std::thread::hardware_concurrency()));
  std::atomic<std::size_t> next{0};
  std::mutex failure_lock;
  std::exception_ptr failure;
  auto work = [&] {
    for (std::size_t i = next++; i < count; i = next++) {
      try {
        job(i);
      } catch (...) {
        std::lock_guard lock(failure_lock);
        if (!failure) failure = std::current_exception();
      }
    }
  };
  {
    std::vector<std::jthread> threads;
    if (workers > 1) threads.reserve(workers - 1);
    for (std::size_t i = 1; i < workers; ++i) {
      try {
        threads.emplace_back(work);
      } catch (const std::system_error&) {
        break;  // fewer workers: the calling thread still takes every job nobody else took
      }
    }
    work();
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

ScaleOutcome scale_outcome(const cv::Mat& image, const cv::Mat& templ, float scale) {
  const ScaledTemplate scaled = scale_template(image, templ, scale);
  if (scaled.kind != ScaleOutcome::Kind::matched) return {.kind = scaled.kind};
  return matched(scale, scaled.pixels, best_position(image, scaled.pixels));
}

std::vector<ScaleOutcome> search_scales(const cv::Mat& image, const cv::Mat& templ, std::span<const float> scales) {
  std::vector<ScaleOutcome> outcomes(scales.size());
  std::vector<ScaledTemplate> scaled(scales.size());
  for (std::size_t i = 0; i < scales.size(); ++i) scaled[i] = scale_template(image, templ, scales[i]);

  // OpenCV 4.6 without IPP runs one matchTemplate on one thread. Five scales on five threads still
  // wait for the slowest; bands of rows of every scale spread the work over all cores, and the
  // largest templates (the longest jobs) go first so that none is left alone at the end.
  struct Job {
    std::size_t scale;
    Band band;
    Peak peak;
  };
  std::vector<Job> jobs;
  for (std::size_t i = 0; i < scales.size(); ++i) {
    if (scaled[i].kind != ScaleOutcome::Kind::matched) continue;
    const cv::Mat& t = scaled[i].pixels;
    for (Band band : tile_bands(image.rows - t.rows + 1, t.rows)) jobs.push_back({i, band, {}});
  }
  std::ranges::stable_sort(jobs, [&](const Job& a, const Job& b) {
    const auto cost = [&](const Job& job) {
      return scaled[job.scale].pixels.total() * static_cast<std::size_t>(job.band.count);
    };
    return cost(a) > cost(b);
  });
  run_all(jobs.size(), [&](std::size_t j) {
    jobs[j].peak = best_in_band(image, scaled[jobs[j].scale].pixels, jobs[j].band);
  });

  // Per scale, the bands top to bottom, a later one only when strictly higher: the first highest
  // position in row order, as one search of the whole map finds it.
  std::ranges::stable_sort(jobs, [](const Job& a, const Job& b) {
    return a.scale != b.scale ? a.scale < b.scale : a.band.first < b.band.first;
  });
  std::vector<std::optional<Peak>> best(scales.size());
  for (const Job& job : jobs) {
    if (!best[job.scale] || job.peak.score > best[job.scale]->score) best[job.scale] = job.peak;
  }
  for (std::size_t i = 0; i < scales.size(); ++i) {
    outcomes[i] = best[i] ? matched(scales[i], scaled[i].pixels, *best[i]) : ScaleOutcome{.kind = scaled[i].kind};
  }
  return outcomes;
}

}  // namespace velto::matcher
