#include "matcher/match_template_multiscale.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <mutex>
#include <new>
#include <span>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "matcher/flat_template.h"
#include "matcher/image_file.h"
#include "matcher/reused_files_lookup.h"
#include "matcher/scale_search.h"
#include "matcher/workers.h"

namespace velto::matcher {
namespace {

// The file as a one-channel image, or why it cannot be read or decoded. Colour images are converted
// as BGR (a fourth channel, alpha, takes no part); other layouts make cvtColor throw.
std::expected<cv::Mat, std::string> load_image_gray(const std::filesystem::path& path, const ImageSources& sources) {
  auto image = read_image_file(path, sources);
  if (!image || image->channels() == 1) return image;
  cv::Mat gray;
  cv::cvtColor(*image, gray, cv::COLOR_BGR2GRAY);
  return gray;
}

// Highest score first; equal scores keep their order (the sort is stable). A score that is not a
// number goes last, so that the order stays a strict weak ordering.
bool scores_higher(const MatchCandidate& a, const MatchCandidate& b) {
  if (std::isnan(b.score)) return !std::isnan(a.score);
  return a.score > b.score;
}

// Folds the per-scale outcomes, in the order of the scales, into the record. Returns the status.
std::int32_t merge(std::span<const ScaleOutcome> outcomes, const cv::Mat& image, const cv::Mat& templ,
                   MatchResult& out) {
  MatchResult result{};
  result.best_score = -1.0f;
  result.best_scale = 1.0f;
  std::vector<MatchCandidate> candidates;
  bool any_flat = false;
  for (const ScaleOutcome& outcome : outcomes) {
    switch (outcome.kind) {
      case ScaleOutcome::Kind::invalid:
        return kMatchNone;
      case ScaleOutcome::Kind::skipped:
        continue;
      case ScaleOutcome::Kind::flat:
        any_flat = true;
        continue;
      case ScaleOutcome::Kind::matched:
        break;
    }
    const MatchCandidate& c = outcome.candidate;
    if (result.scales_count < kMaxListedScales) result.scales[result.scales_count++] = c.scale;
    candidates.push_back(c);
    if (c.score > result.best_score) {  // strictly: a tie keeps the earlier scale
      result.best_score = c.score;
      result.best_scale = c.scale;
      result.best_x = c.x;
      result.best_y = c.y;
      result.best_w = c.width;
      result.best_h = c.height;
    }
  }
  if (candidates.empty()) return any_flat ? kMatchTemplateFlat : kMatchNone;
  if (!(result.best_score >= 0.0f)) return kMatchNone;

  result.image_w = image.cols;
  result.image_h = image.rows;
  result.template_w = templ.cols;
  result.template_h = templ.rows;
  std::stable_sort(candidates.begin(), candidates.end(), scores_higher);
  result.candidate_count = static_cast<std::int32_t>(std::min<std::size_t>(candidates.size(), kMaxCandidates));
  std::copy_n(candidates.begin(), result.candidate_count, result.candidates);
  out = result;
  return kMatchFound;
}

}  // namespace

std::expected<MatchResult, MatchFailure> match_multiscale(const std::filesystem::path& image_path,
                                                          const std::filesystem::path& template_path,
                                                          std::span<const float> scales,
                                                          const ImageSources& sources) noexcept {
  if (scales.empty()) return std::unexpected(MatchFailure{kMatchBadArguments, {}});
  try {
    // The search spreads its bands over the cores itself (scale_search.cc). OpenCV's own pool on top
    // of that only adds threads that spin between the small colour conversions and resizes: a
    // tracking tick spent about a quarter more processor time with it.
    static std::once_flag sequential_opencv;
    std::call_once(sequential_opencv, [] { cv::setNumThreads(1); });
    // Sleeping workers take longer to wake than the loads below take.
    Workers::shared().prepare();
    const auto image = load_image_gray(image_path, sources);
    if (!image) return std::unexpected(MatchFailure{kMatchImageLoadFailed, image.error()});
    const auto templ = load_image_gray(template_path, sources);
    if (!templ) return std::unexpected(MatchFailure{kMatchTemplateLoadFailed, templ.error()});
    if (template_is_flat(*templ)) return std::unexpected(MatchFailure{kMatchTemplateFlat, {}});
    const auto outcomes = search_scales(*image, *templ, scales, kept_template_terms(sources.decoded));
    MatchResult result{};
    if (const std::int32_t status = merge(outcomes, *image, *templ, result); status != kMatchFound)
      return std::unexpected(MatchFailure{status, {}});
    return result;
  } catch (const std::exception& error) {  // cv::Exception, std::bad_alloc, std::system_error
    return std::unexpected(MatchFailure{kMatchFailed, error.what()});
  }
}

extern "C" std::int32_t match_template_multiscale(const char* image_path, const char* template_path,
                                                  const float* scales, std::int32_t scale_count,
                                                  MatchResult* result) noexcept {
  if (image_path == nullptr || template_path == nullptr || scales == nullptr || result == nullptr || scale_count <= 0)
    return kMatchBadArguments;
  // The flat boundary carries a status and nothing else: a failure of the work is "no usable match"
  // here, and C++ callers that want its cause call match_multiscale.
  std::expected<MatchResult, MatchFailure> outcome;
  try {
    outcome = match_multiscale(image_path, template_path, std::span(scales, static_cast<std::size_t>(scale_count)));
  } catch (const std::bad_alloc&) {  // the two paths did not fit into memory
    return kMatchNone;
  }
  if (!outcome) return outcome.error().status == kMatchFailed ? kMatchNone : outcome.error().status;
  *result = *outcome;
  return kMatchFound;
}

}  // namespace velto::matcher
