// Which located candidates count in an attempt, in which order they rank and which one is selected:
// the anchor (the template's capture rectangle) and its safe rectangle, the working and valid lists,
// and the rule names the trace reports. Plain computation, no records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/locate_step.h"
#include "runtime/steps.h"

namespace velto::runtime {

struct Point32 {
  std::int32_t x = 0, y = 0;
};

struct SelectionContext {
  std::vector<LocateCandidate> candidates;
  bool order_by_anchor = false;
  Point32 anchor_center;
  bool restrict_to_bounds = false;
  EdgeRect bounds;
  std::uint32_t attempt_index = 0;
  std::uint32_t max_retry = 0;
  float threshold = 0.0f;
};

struct SelectionOutcome {
  enum class Kind : std::uint8_t { Selected, RetryLocate, Abort };
  Kind kind = Kind::RetryLocate;
  LocateCandidate selected;  // Selected
  std::string reason;        // Abort: "no_valid_target"
};
std::string_view outcome_text(SelectionOutcome::Kind kind);

struct AttemptSelection {
  // A tracking tick: the centre is always reported and distances always measured.
  bool tracking = false;
  bool anchor_present = false;
  Point32 anchor_center;
  std::optional<EdgeRect> safe_rect;
  bool ranked = false;
  std::uint64_t ranked_count = 0;
  bool restrict = false;
  std::vector<LocateCandidate> working;
  std::vector<CandidateOrigin> working_origins;
  std::vector<LocateCandidate> valid;
  std::vector<CandidateOrigin> valid_origins;
  std::uint64_t inside_count = 0;
  std::uint64_t unsafe_count = 0;
  std::string selection_rule;
  std::string selection_strategy;
  std::string chosen_reason;
  bool safe_rect_fallback = false;
  std::string candidates_source;
  SelectionContext context;
  std::vector<nlohmann::json> top3;
};

// The anchor rectangle's centre (halves truncated) and the rectangle grown by 64 pixels a side.
Point32 anchor_centre(const config::CaptureRect& rect);
EdgeRect anchor_margin_rect(const config::CaptureRect& rect);

// Touching an edge counts as inside.
bool rect_inside(const LocateCandidate& candidate, const EdgeRect& bounds);

// (cx - ax)^2 + (cy - ay)^2, the differences in 32-bit arithmetic, the rest in 64 bits.
std::int64_t distance_sq(std::int32_t cx, std::int32_t cy, Point32 anchor);

std::vector<LocateCandidate> filter_candidates(const SelectionContext& context);
SelectionOutcome select_candidate(const SelectionContext& context);
std::vector<nlohmann::json> score_candidates(const std::vector<LocateCandidate>& candidates, std::size_t n,
                                             const std::optional<Point32>& anchor,
                                             const std::optional<EdgeRect>& bounds);

// Everything an attempt computes before the multi-candidate decision. `output` is empty when the
// locate step found nothing.
AttemptSelection build_attempt_selection(const RuntimeTask& task, const LocateStepOutput& output,
                                         std::uint32_t attempt_index, float threshold);

// The same for a tracking tick: `centre` stands for the anchor, `bounds` (the search rectangle) for
// the safe rectangle, `miss_count` for the attempt index; selection always restricts to the bounds.
AttemptSelection build_tracking_selection(const RuntimeTask& task, const LocateStepOutput& output, Point32 centre,
                                          const EdgeRect& bounds, std::uint32_t miss_count, float threshold);

// {h, w, x, y} of a candidate's rectangle, w and h as unsigned.
nlohmann::json candidate_rect_json(const LocateCandidate& candidate);

}  // namespace velto::runtime
