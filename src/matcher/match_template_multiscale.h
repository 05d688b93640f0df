// The matcher's flat entry point: where in a screen image a template appears best when it may be
// drawn somewhat smaller or larger than captured. Only plain values and the record of match_result.h
// cross it, and no exception ever escapes it. match_multiscale is the same search for C++ callers,
// with the cause of a failure; the binding tools::locate_target::match_template
// (src/tools/builtins/locate_target) calls that one.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "matcher/image_sources.h"
#include "matcher/match_result.h"

namespace velto::matcher {

// Statuses of match_template_multiscale. Only kMatchFound writes the result record.
inline constexpr std::int32_t kMatchFound = 0;
inline constexpr std::int32_t kMatchImageLoadFailed = 1;     // screen image missing or not an image
inline constexpr std::int32_t kMatchTemplateLoadFailed = 2;  // template missing or not an image
// No scale fitted or matched, the best score is below 0, or a scale is not a number. The flat
// function answers it too when the work failed (kMatchFailed).
inline constexpr std::int32_t kMatchNone = 3;
inline constexpr std::int32_t kMatchBadArguments = 4;  // a null pointer, or no scale at all
// The template is one flat colour at every scale that fits: it correlates perfectly everywhere, so no
// position can be told from another.
inline constexpr std::int32_t kMatchTemplateFlat = 5;
// Only from match_multiscale: OpenCV raised an error during the work (an unsupported pixel layout,
// bit depths that differ, memory).
inline constexpr std::int32_t kMatchFailed = 6;

// Why match_multiscale found nothing: the status, and for a file that did not load or for
// kMatchFailed the cause (the file and the reason, or OpenCV's text); empty otherwise.
struct MatchFailure {
  std::int32_t status = kMatchNone;
  std::string cause;
};

// The search of match_template_multiscale on file paths, with the failure's cause; both files are
// read with `sources` (a capture the caller holds, the templates its run keeps decoded). No scales at
// all is kMatchBadArguments. Never throws.
std::expected<MatchResult, MatchFailure> match_multiscale(const std::filesystem::path& image_path,
                                                          const std::filesystem::path& template_path,
                                                          std::span<const float> scales,
                                                          const ImageSources& sources = {}) noexcept;

extern "C" {

// Loads both files as grey images (the screen image first; the template is not read when the screen
// image fails), matches the template at each of the `scale_count` scales by normalised correlation
// coefficient, and fills `*result` with the overall best match (ties keep the earlier scale), the
// matched scales and the three best per-scale candidates. Scales that are not positive, or whose
// scaled template would be empty or larger than the image, are skipped; a scale that is not finite
// ends the call with kMatchNone, and so does an error raised during the work. The scales are matched
// concurrently; the result is the same as matching them one after another. Safe to call from several
// threads at once.
std::int32_t match_template_multiscale(const char* image_path, const char* template_path, const float* scales,
                                       std::int32_t scale_count, MatchResult* result) noexcept;

}  // extern "C"

}  // namespace velto::matcher
