#include "matcher/scale_search.h"

#include <climits>
#include <cmath>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "matcher/flat_template.h"
#include "matcher/spectral_correlation.h"
#include "matcher/workers.h"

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

}  // namespace

ScaleOutcome scale_outcome(const cv::Mat& image, const cv::Mat& templ, float scale) {
  const ScaledTemplate scaled = scale_template(image, templ, scale);
  if (scaled.kind != ScaleOutcome::Kind::matched) return {.kind = scaled.kind};
  return matched(scale, scaled.pixels, best_position(image, scaled.pixels));
}

std::vector<ScaleOutcome> search_scales(const cv::Mat& image, const cv::Mat& templ, std::span<const float> scales,
                                        KeptTemplateTerms* kept) {
  std::vector<ScaleOutcome> outcomes(scales.size());
  // Pictures and templates of other kinds than 8-bit grey are matched scale by scale with
  // cv::matchTemplate, which accepts what it can correlate and refuses the rest with its own error.
  if (image.type() != CV_8UC1 || templ.type() != CV_8UC1) {
    Workers::shared().run(scales.size(), [&](std::size_t i) { outcomes[i] = scale_outcome(image, templ, scales[i]); });
    return outcomes;
  }
  std::vector<ScaledTemplate> scaled(scales.size());
  for (std::size_t i = 0; i < scales.size(); ++i) scaled[i] = scale_template(image, templ, scales[i]);
  std::vector<cv::Mat> templates;
  for (const ScaledTemplate& s : scaled) {
    if (s.kind == ScaleOutcome::Kind::matched) templates.push_back(s.pixels);
  }
  const std::vector<Peak> places = best_places(image, templates, kept);
  for (std::size_t i = 0, next = 0; i < scales.size(); ++i) {
    outcomes[i] = scaled[i].kind == ScaleOutcome::Kind::matched ? matched(scales[i], scaled[i].pixels, places[next++])
                                                                 : ScaleOutcome{.kind = scaled[i].kind};
  }
  return outcomes;
}

}  // namespace velto::matcher
