// Matching one template at many scales: one scale at a time (scale_outcome) and all scales at once,
// spread over worker threads (search_scales). Internal to the matcher; match_template_multiscale.cc
// merges the outcomes.
#pragma once

#include <span>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "matcher/match_result.h"

namespace velto::matcher {

class KeptTemplateTerms;

struct ScaleOutcome {
  enum class Kind {
    skipped,  // not positive, or the scaled template would be empty or not fit into the image
    flat,     // the scaled template has no variance: nothing to correlate
    matched,  // `candidate` holds the best position at this scale
    invalid,  // the scale is not a finite number: the whole call fails
  };
  Kind kind = Kind::skipped;
  MatchCandidate candidate{};
};

// Resizes the grey template by `scale` (area interpolation below 1.0, linear otherwise) and finds its
// best position in the grey image by TM_CCOEFF_NORMED. Throws what OpenCV throws (unsupported
// depths, memory).
ScaleOutcome scale_outcome(const cv::Mat& image, const cv::Mat& templ, float scale);

// scale_outcome for every scale, in the order of `scales`. An 8-bit grey picture is searched
// through its spectrum (spectral_correlation.h), for all scales at once: the same places, the scores
// up to float rounding; `kept` keeps the templates' terms for the next search. Other kinds go to
// cv::matchTemplate a scale at a time. The jobs run concurrently on up to one worker per core; the
// first exception of any is rethrown after all have finished.
std::vector<ScaleOutcome> search_scales(const cv::Mat& image, const cv::Mat& templ, std::span<const float> scales,
                                        KeptTemplateTerms* kept = nullptr);

}  // namespace velto::matcher
