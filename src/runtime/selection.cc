/*
 * Ranks the candidates of a locate step and selects one, or decides between another try and giving
 * up. The two build functions put the candidates in top-k order, reduce them to a working list and
 * then to the valid ones, settle the rule names and fill a SelectionContext. filter_candidates
 * applies threshold, bounds and order to that context, both for the reported top three and for
 * select_candidate, so the report and the choice agree as long as the context is left unchanged in
 * between.
 */
#include "runtime/selection.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace velto::runtime {
namespace {

constexpr std::int32_t kSafeMargin = 64;

// Callers add in 64 bits and clamp afterwards, so an edge of 2147483647 plus 64 stays at
// 2147483647 instead of wrapping to a negative coordinate.
std::int32_t sat(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

bool valid_confidence(float confidence, float threshold) {
  // A NaN would fail the comparison anyway; the finite check is what keeps out positive infinity.
  // A confidence equal to the threshold counts.
  return std::isfinite(confidence) && confidence >= threshold;
}

}  // namespace

Point32 anchor_centre(const config::CaptureRect& r) {
  // The half is truncated before it is added: x 10 and w 5 give 10 + 2 = 12.
  return {sat(std::int64_t{r.x} + r.w / 2), sat(std::int64_t{r.y} + r.h / 2)};
}

EdgeRect anchor_margin_rect(const config::CaptureRect& r) {
  // With x 100 and w 50 the left edge is 36 and the right edge 214.
  return EdgeRect{sat(std::int64_t{r.x} - kSafeMargin), sat(std::int64_t{r.y} - kSafeMargin),
                  sat(std::int64_t{sat(std::int64_t{r.x} + r.w)} + kSafeMargin),
                  sat(std::int64_t{sat(std::int64_t{r.y} + r.h)} + kSafeMargin)};
}

std::string_view outcome_text(SelectionOutcome::Kind kind) {
  switch (kind) {
    case SelectionOutcome::Kind::Selected: return "Selected";
    case SelectionOutcome::Kind::RetryLocate: return "RetryLocate";
    case SelectionOutcome::Kind::Abort: return "Abort";
  }
  return "Abort";
}

bool rect_inside(const LocateCandidate& c, const EdgeRect& b) {
  // With x 10 and w 20 the far edge is 30, which is still inside a right bound of 30.
  return c.x >= b.left && c.y >= b.top && sat(std::int64_t{c.x} + c.w) <= b.right &&
         sat(std::int64_t{c.y} + c.h) <= b.bottom;
}

std::int64_t distance_sq(std::int32_t cx, std::int32_t cy, Point32 anchor) {
  // The differences saturate in 32 bits: a wrapped one would put points at opposite ends of the
  // range next to each other. Each square fits in 64 bits; their sum may not (2 x 2^62), and saturates.
  const std::int64_t dx = sat(std::int64_t{cx} - anchor.x);
  const std::int64_t dy = sat(std::int64_t{cy} - anchor.y);
  const std::int64_t x2 = dx * dx, y2 = dy * dy;
  // Squares are not negative, so max - y2 cannot overflow and tells beforehand whether the sum
  // would. Two differences of -2^31 add up to 2^63, one past the maximum, and give the maximum.
  return x2 > std::numeric_limits<std::int64_t>::max() - y2 ? std::numeric_limits<std::int64_t>::max() : x2 + y2;
}

// Works on positions in the input list, so that ties can fall back on input order and candidates
// are copied only at the end.
std::vector<LocateCandidate> filter_candidates(const SelectionContext& context) {
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < context.candidates.size(); ++i) {
    if (valid_confidence(context.candidates[i].confidence, context.threshold)) kept.push_back(i);
  }
  // This is the only way to an empty result: the bounds below never remove the last candidate.
  if (kept.empty()) return {};
  auto materialise = [&](const std::vector<std::size_t>& numbers) {
    std::vector<LocateCandidate> out;
    for (std::size_t n : numbers) out.push_back(context.candidates[n]);
    return out;
  };
  if (context.restrict_to_bounds) {
    std::vector<std::size_t> inside;
    for (std::size_t n : kept) {
      if (rect_inside(context.candidates[n], context.bounds)) inside.push_back(n);
    }
    // With nothing inside the bounds, all candidates above the threshold come back in input order,
    // sorted neither by distance nor by confidence. The first one is then selected, which in a
    // ranked list is the one with the best top-k position.
    if (inside.empty()) return materialise(kept);
    kept = std::move(inside);
  }
  auto higher_confidence = [&](std::size_t a, std::size_t b) -> std::optional<bool> {
    const float ca = context.candidates[a].confidence, cb = context.candidates[b].confidence;
    if (ca > cb) return true;
    if (ca < cb) return false;
    return std::nullopt;
  };
  // Nearest first, then higher confidence, then input position. Squared distances 25, 25 and 9
  // with confidences 0.8, 0.9 and 0.76 give the order third, second, first. The last key leaves no
  // ties, so the result does not depend on how std::sort treats equals; the comparison also relies
  // on NaN confidences having been dropped above.
  std::sort(kept.begin(), kept.end(), [&](std::size_t a, std::size_t b) {
    if (context.order_by_anchor) {
      const auto& ca = context.candidates[a];
      const auto& cb = context.candidates[b];
      const std::int64_t da = distance_sq(ca.cx, ca.cy, context.anchor_center);
      const std::int64_t db = distance_sq(cb.cx, cb.cy, context.anchor_center);
      if (da != db) return da < db;
    }
    if (auto higher = higher_confidence(a, b)) return *higher;
    return a < b;
  });
  return materialise(kept);
}

SelectionOutcome select_candidate(const SelectionContext& context) {
  auto filtered = filter_candidates(context);
  if (!filtered.empty()) return {SelectionOutcome::Kind::Selected, filtered.front(), {}};
  // With max_retry 3, the indices 0, 1 and 2 ask for another locate and index 3 aborts.
  if (context.attempt_index < context.max_retry) return {SelectionOutcome::Kind::RetryLocate, {}, {}};
  return {SelectionOutcome::Kind::Abort, {}, "no_valid_target"};
}

nlohmann::json candidate_rect_json(const LocateCandidate& c) {
  return {{"h", static_cast<std::uint32_t>(c.h)}, {"w", static_cast<std::uint32_t>(c.w)}, {"x", c.x}, {"y", c.y}};
}

std::vector<nlohmann::json> score_candidates(const std::vector<LocateCandidate>& candidates, std::size_t n,
                                             const std::optional<Point32>& anchor,
                                             const std::optional<EdgeRect>& bounds) {
  std::vector<nlohmann::json> out;
  for (std::size_t i = 0; i < candidates.size() && i < n; ++i) {
    const auto& c = candidates[i];
    nlohmann::json entry = {{"confidence", float_json(c.confidence)}, {"rect", candidate_rect_json(c)}, {"x", c.cx}, {"y", c.cy}};
    // The key is added only when an anchor was given, so a missing distance means it was not
    // measured, not that it is zero; "safe" works the same way with the bounds.
    if (anchor) entry["distance_sq"] = distance_sq(c.cx, c.cy, *anchor);
    if (bounds) entry["safe"] = rect_inside(c, *bounds);
    out.push_back(std::move(entry));
  }
  return out;
}

namespace {

// The candidates in top-k order (positions of the registry), those the registry lacks left out.
std::vector<std::size_t> ranked_candidates(const LocateStepOutput& output) {
  std::vector<std::size_t> ranked_indices;
  // Without a usable registry the list stays empty, which the build functions read as unranked.
  if (!output.topk_registry.empty() && output.topk_total != 0) {
    // Candidates and origins are parallel lists; the shorter length keeps both lookups in range.
    const std::size_t n = std::min(output.candidates.size(), output.origins.size());
    std::vector<std::pair<std::uint64_t, std::size_t>> kept;
    for (std::size_t i = 0; i < n; ++i) {
      const auto& c = output.candidates[i];
      // The key includes the variant, so the same rectangle found by two variants can hold two
      // positions.
      if (auto position = output.topk_registry.find({c.x, c.y, c.w, c.h, output.origins[i].variant_index})) {
        kept.emplace_back(*position, i);
      }
    }
    // Candidates that share a registry position keep their locate order.
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [position, i] : kept) ranked_indices.push_back(i);
  }
  return ranked_indices;
}

// Reads s.ranked, so the caller must set it first. Candidates and origins are appended in pairs,
// which keeps the same index valid in both lists.
void fill_working_and_valid(AttemptSelection& s, const LocateStepOutput& output,
                            const std::vector<std::size_t>& ranked_indices, float threshold) {
  if (s.ranked) {
    for (std::size_t i : ranked_indices) {
      s.working.push_back(output.candidates[i]);
      s.working_origins.push_back(output.origins[i]);
    }
  } else if (!output.candidates.empty() && !output.origins.empty()) {
    // Unranked, only the first candidate is considered: if it misses the threshold, the valid list
    // is empty even when a later one would pass.
    s.working.push_back(output.candidates.front());
    s.working_origins.push_back(output.origins.front());
  }
  for (std::size_t i = 0; i < s.working.size(); ++i) {
    if (valid_confidence(s.working[i].confidence, threshold)) {
      s.valid.push_back(s.working[i]);
      s.valid_origins.push_back(s.working_origins[i]);
    }
  }
}

}  // namespace

AttemptSelection build_tracking_selection(const RuntimeTask& task, const LocateStepOutput& output, Point32 centre,
                                          const EdgeRect& bounds, std::uint32_t miss_count, float threshold) {
  AttemptSelection s;
  s.tracking = true;
  s.anchor_present = true;
  s.anchor_center = centre;
  s.safe_rect = bounds;
  const auto ranked_indices = ranked_candidates(output);
  s.ranked_count = ranked_indices.size();
  // A tracking tick has a centre by definition, so a non-empty ranking is enough here, while an
  // ordinary attempt also needs an anchor.
  s.ranked = s.ranked_count > 0;
  s.restrict = true;
  fill_working_and_valid(s, output, ranked_indices, threshold);
  s.inside_count = static_cast<std::uint64_t>(
      std::count_if(s.valid.begin(), s.valid.end(), [&](const LocateCandidate& c) { return rect_inside(c, bounds); }));
  s.unsafe_count = s.valid.size() - s.inside_count;
  s.selection_rule = s.ranked ? "distance_to_anchor_safe_rect" : "confidence_desc";
  s.selection_strategy = "nearest_to_anchor";
  // Mirrors the case in filter_candidates where nothing lies inside the bounds. An empty valid
  // list is no fallback, since there is nothing to fall back to.
  s.safe_rect_fallback = !s.valid.empty() && s.inside_count == 0;
  s.chosen_reason = s.safe_rect_fallback ? "fallback_best" : "min_distance";
  s.candidates_source = s.ranked ? "diagnostics.topk" : "best_only";

  s.context.candidates = s.valid;
  // Set even when unranked: the list then holds at most one candidate, so the order makes no
  // difference.
  s.context.order_by_anchor = true;
  s.context.anchor_center = centre;
  s.context.restrict_to_bounds = true;
  s.context.bounds = bounds;
  s.context.attempt_index = miss_count;
  s.context.max_retry = task.max_retry;
  s.context.threshold = threshold;
  s.top3 = score_candidates(filter_candidates(s.context), 3, centre, bounds);
  return s;
}

AttemptSelection build_attempt_selection(const RuntimeTask& task, const LocateStepOutput& output,
                                         std::uint32_t attempt_index, float threshold) {
  AttemptSelection s;
  if (task.anchor_rect) {
    const auto& r = *task.anchor_rect;
    s.anchor_present = true;
    s.anchor_center = anchor_centre(r);
    // A rectangle without area still provides a centre to measure from but no safe rectangle, so
    // candidates are ordered by distance and not restricted.
    if (r.w >= 1 && r.h >= 1) s.safe_rect = anchor_margin_rect(r);
  }

  const auto ranked_indices = ranked_candidates(output);
  s.ranked_count = ranked_indices.size();
  // Without an anchor the attempt is unranked even if the registry matched candidates;
  // ranked_count still reports those matches.
  s.ranked = s.ranked_count > 0 && s.anchor_present;
  s.restrict = s.ranked && s.safe_rect.has_value();
  fill_working_and_valid(s, output, ranked_indices, threshold);
  // Otherwise both counts stay zero, which then means not checked.
  if (s.restrict) {
    s.inside_count = static_cast<std::uint64_t>(
        std::count_if(s.valid.begin(), s.valid.end(), [&](const LocateCandidate& c) { return rect_inside(c, *s.safe_rect); }));
    s.unsafe_count = s.valid.size() - s.inside_count;
  }

  if (s.restrict) {
    s.selection_rule = "distance_to_anchor_safe_rect";
    s.selection_strategy = "nearest_to_anchor";
    s.safe_rect_fallback = !s.valid.empty() && s.inside_count == 0;
    s.chosen_reason = s.safe_rect_fallback ? "fallback_best" : "min_distance";
  } else if (s.ranked) {
    s.selection_rule = "distance_to_anchor";
    s.selection_strategy = "nearest_to_anchor";
    s.chosen_reason = "min_distance";
  } else {
    s.selection_rule = "confidence_desc";
    s.selection_strategy = "best_only_no_anchor";
    s.chosen_reason = "fallback_best";
  }
  s.candidates_source = s.ranked ? "diagnostics.topk" : "best_only";

  s.context.candidates = s.valid;
  s.context.order_by_anchor = s.ranked;
  s.context.anchor_center = s.anchor_center;
  s.context.restrict_to_bounds = s.restrict;
  // Without a safe rectangle the bounds keep their defaults, which are not read because restrict
  // is false.
  if (s.safe_rect) s.context.bounds = *s.safe_rect;
  s.context.attempt_index = attempt_index;
  s.context.max_retry = task.max_retry;
  s.context.threshold = threshold;

  // Distances and the safe mark are reported only when they took part in the selection.
  s.top3 = score_candidates(filter_candidates(s.context), 3,
                            s.ranked ? std::optional<Point32>(s.anchor_center) : std::nullopt,
                            s.restrict ? s.safe_rect : std::nullopt);
  return s;
}

}  // namespace velto::runtime
