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

}  // namespace

ScaleOutcome scale_outcome(const cv::Mat& image, const cv::Mat& templ, float scale) {
  if (std::isnan(scale)) return {.kind = ScaleOutcome::Kind::invalid};
  if (scale <= 0.0f) return {};
  if (std::isinf(scale)) return {.kind = ScaleOutcome::Kind::invalid};

  const auto width = scaled_length(templ.cols, scale);
  const auto height = scaled_length(templ.rows, scale);
  if (!width || !height || *width <= 0 || *height <= 0 || *width > image.cols || *height > image.rows) return {};

  cv::Mat scaled;
  const int interpolation = scale < 1.0f ? cv::INTER_AREA : cv::INTER_LINEAR;
  cv::resize(templ, scaled, cv::Size(), scale, scale, interpolation);
  if (scaled.empty() || scaled.cols > image.cols || scaled.rows > image.rows) return {};
  if (template_is_flat(scaled)) return {.kind = ScaleOutcome::Kind::flat};

  cv::Mat scores;
  cv::matchTemplate(image, scaled, scores, cv::TM_CCOEFF_NORMED);
  double max_score = 0.0;
  cv::Point max_at;
  cv::minMaxLoc(scores, nullptr, &max_score, nullptr, &max_at);
  return {.kind = ScaleOutcome::Kind::matched,
          .candidate = {.score = static_cast<float>(max_score),
                        .scale = scale,
                        .x = max_at.x,
                        .y = max_at.y,
                        .width = scaled.cols,
                        .height = scaled.rows}};
}

std::vector<ScaleOutcome> search_scales(const cv::Mat& image, const cv::Mat& templ, std::span<const float> scales) {
  std::vector<ScaleOutcome> outcomes(scales.size());
  const std::size_t workers =
      std::min<std::size_t>(scales.size(), std::max(1u, std::thread::hardware_concurrency()));
  if (workers <= 1) {
    for (std::size_t i = 0; i < scales.size(); ++i) outcomes[i] = scale_outcome(image, templ, scales[i]);
    return outcomes;
  }

  // OpenCV 4.6 without IPP gains nothing from its own threads inside one matchTemplate; separate
  // scales on separate threads cut a five-scale search to about the time of one scale. Each worker
  // writes only its own slots, so the merge afterwards sees the scales in their given order.
  std::atomic<std::size_t> next{0};
  std::mutex failure_lock;
  std::exception_ptr failure;
  auto work = [&] {
    for (std::size_t i = next++; i < scales.size(); i = next++) {
      try {
        outcomes[i] = scale_outcome(image, templ, scales[i]);
      } catch (...) {
        std::lock_guard lock(failure_lock);
        if (!failure) failure = std::current_exception();
      }
    }
  };
  {
    std::vector<std::jthread> threads;
    threads.reserve(workers - 1);
    for (std::size_t i = 1; i < workers; ++i) {
      try {
        threads.emplace_back(work);
      } catch (const std::system_error&) {
        break;  // fewer workers: the calling thread still takes every scale nobody else took
      }
    }
    work();
  }
  if (failure) std::rethrow_exception(failure);
  return outcomes;
}

}  // namespace velto::matcher
