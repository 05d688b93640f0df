// The matcher's one flat entry point: where in a screen image a template appears best when it may be
// drawn somewhat smaller or larger than captured. Only plain values and the record of match_result.h
// cross it, and no exception ever escapes it. The back end calls it through the binding
// locate_target::match_template (src/tools/builtins/locate_target).
#pragma once

#include <cstdint>

#include "matcher/match_result.h"

namespace velto::matcher {

// Statuses of match_template_multiscale. Only kMatchFound writes the result record.
inline constexpr std::int32_t kMatchFound = 0;
inline constexpr std::int32_t kMatchImageLoadFailed = 1;     // screen image missing or not an image
inline constexpr std::int32_t kMatchTemplateLoadFailed = 2;  // template missing or not an image
// No scale fitted or matched, the best score is below 0, a scale is not a number, or anything failed
// during the work (an unsupported pixel layout, bit depths that differ, memory).
inline constexpr std::int32_t kMatchNone = 3;
inline constexpr std::int32_t kMatchBadArguments = 4;  // a null pointer, or no scale at all
// The template is one flat colour at every scale that fits: it correlates perfectly everywhere, so no
// position can be told from another.
inline constexpr std::int32_t kMatchTemplateFlat = 5;

extern "C" {

// Loads both files as grey images (the screen image first; the template is not read when the screen
// image fails), matches the template at each of the `scale_count` scales by normalised correlation
// coefficient, and fills `*result` with the overall best match (ties keep the earlier scale), the
// matched scales and the three best per-scale candidates. Scales that are not positive, or whose
// scaled template would be empty or larger than the image, are skipped; a scale that is not finite
// ends the call with kMatchNone. The scales are matched concurrently; the result is the same as
// matching them one after another. Safe to call from several threads at once.
std::int32_t match_template_multiscale(const char* image_path, const char* template_path, const float* scales,
                                       std::int32_t scale_count, MatchResult* result) noexcept;

}  // extern "C"

}  // namespace velto::matcher
