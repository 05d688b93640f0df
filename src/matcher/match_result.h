// The records that cross the matcher's flat boundary (match_template_multiscale.h): plain 4-byte
// fields in a fixed order with no gaps, so that any caller speaking the C ABI sees the same layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace velto::matcher {

// At most this many matched scales are listed in a MatchResult; later ones still take part.
inline constexpr int kMaxListedScales = 16;
// At most this many per-scale candidates are kept, the highest scores.
inline constexpr int kMaxCandidates = 3;

// The best match found at one scale. Positions and sizes are in pixels of the screen image.
struct MatchCandidate {
  float score;  // normalised correlation coefficient, -1 .. 1
  float scale;  // factor applied to the template
  std::int32_t x;
  std::int32_t y;
  std::int32_t width;   // of the scaled template
  std::int32_t height;
};

// Allocated by the caller, filled by match_template_multiscale only when it returns kMatchFound.
struct MatchResult {
  std::int32_t best_x;
  std::int32_t best_y;
  std::int32_t best_w;
  std::int32_t best_h;
  float best_score;
  float best_scale;
  std::int32_t image_w;     // screen image as loaded
  std::int32_t image_h;
  std::int32_t template_w;  // template as loaded, before scaling
  std::int32_t template_h;
  std::int32_t scales_count;  // valid entries of scales
  float scales[kMaxListedScales];  // the scales that were matched, in the order tried
  std::int32_t candidate_count;    // valid entries of candidates
  MatchCandidate candidates[kMaxCandidates];  // highest score first
};

static_assert(sizeof(float) == 4);
static_assert(std::is_standard_layout_v<MatchCandidate> && std::is_trivially_copyable_v<MatchCandidate>);
static_assert(std::is_standard_layout_v<MatchResult> && std::is_trivially_copyable_v<MatchResult>);
static_assert(alignof(MatchCandidate) == 4 && alignof(MatchResult) == 4);

static_assert(offsetof(MatchCandidate, score) == 0);
static_assert(offsetof(MatchCandidate, scale) == 4);
static_assert(offsetof(MatchCandidate, x) == 8);
static_assert(offsetof(MatchCandidate, y) == 12);
static_assert(offsetof(MatchCandidate, width) == 16);
static_assert(offsetof(MatchCandidate, height) == 20);
static_assert(sizeof(MatchCandidate) == 24);

static_assert(offsetof(MatchResult, best_x) == 0);
static_assert(offsetof(MatchResult, best_y) == 4);
static_assert(offsetof(MatchResult, best_w) == 8);
static_assert(offsetof(MatchResult, best_h) == 12);
static_assert(offsetof(MatchResult, best_score) == 16);
static_assert(offsetof(MatchResult, best_scale) == 20);
static_assert(offsetof(MatchResult, image_w) == 24);
static_assert(offsetof(MatchResult, image_h) == 28);
static_assert(offsetof(MatchResult, template_w) == 32);
static_assert(offsetof(MatchResult, template_h) == 36);
static_assert(offsetof(MatchResult, scales_count) == 40);
static_assert(offsetof(MatchResult, scales) == 44);
static_assert(offsetof(MatchResult, candidate_count) == 108);
static_assert(offsetof(MatchResult, candidates) == 112);
static_assert(sizeof(MatchResult) == 184);

}  // namespace velto::matcher
