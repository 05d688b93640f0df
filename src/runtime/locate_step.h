// The LocateTarget step: for every template variant of the task, the template file is resolved and
// the locate_target tool searches the attempt's capture for it; the step gathers each accepted
// match (the tool's best and its further top matches) as a candidate in screen pixels, with where
// it came from, per-variant summaries and the positions of the matches in the tool's top list.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/run_state.h"

namespace velto::runtime {

struct LocateCandidate {
  std::int32_t x = 0, y = 0, w = 1, h = 1;
  std::int32_t cx = 0, cy = 0;
  float confidence = 0.0f;
  float best_score = 0.0f;
  float scale_factor = 1.0f;
  bool operator==(const LocateCandidate&) const = default;
};

struct CandidateOrigin {
  std::string variant_ref;
  std::uint64_t variant_index = 0;
  bool color_gate_fallback = false;
  std::optional<bool> color_gate_passed;
};

struct VariantCandidates {
  std::string variant_ref;
  std::vector<LocateCandidate> candidates;
  std::uint64_t variant_index = 0;
  std::uint64_t topk_len = 0;
};

// (x, y, w, h, variant_index) of a top-k match.
using TopkKey = std::tuple<std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::uint64_t>;

struct TopkRegistry {
  std::vector<std::pair<TopkKey, std::uint64_t>> entries;  // first position of each key
  std::optional<std::uint64_t> find(const TopkKey& key) const;
  void insert(const TopkKey& key, std::uint64_t position);  // kept when the key is already there
  bool empty() const { return entries.empty(); }
};

struct LocateStepOutput {
  std::vector<LocateCandidate> candidates;
  std::vector<CandidateOrigin> origins;
  std::vector<VariantCandidates> variants;
  TopkRegistry topk_registry;
  std::uint64_t topk_total = 0;
};

struct RoundedRect {
  std::int32_t x = 0, y = 0;
  std::uint32_t w = 1, h = 1;
  bool operator==(const RoundedRect&) const = default;
};

// {x, y, w, h} numbers rounded half away from zero; w and h of 0 or less become 1. Nothing when a
// member is missing or not a number.
std::optional<RoundedRect> round_rect(const nlohmann::json& value);

// Searches the capture `image_ref`, whose top-left pixel lies at (origin_x, origin_y) on the screen.
// Errors: InvalidInput "TARGET_SPEC_MISSING" (no variant and no template id), StoppedByUser,
// LocateFailed with a "MISSING_..." code (a successful result lacking a value), LocateFailed with
// the last failed variant's code when no variant gave a candidate.
std::expected<LocateStepOutput, RuntimeTaskError> locate_step(Run& run, const AttemptContext& attempt,
                                                              const std::string& image_ref, std::int32_t origin_x,
                                                              std::int32_t origin_y, float threshold);

}  // namespace velto::runtime
