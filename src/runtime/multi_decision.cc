/*
 * Chooses one candidate from an attempt's matches and logs how the choice was made.
 * decide_among_candidates builds the selection, passes it to multi_decide and, when something was
 * chosen, has write_chosen_report record it. multi_decide first runs the selection rule and then,
 * with voting on, lets the valid candidates vote into the clusters of the caller's VoteState. A
 * candidate from the winning cluster replaces the rule's pick, but without a pick nothing is
 * chosen.
 */
#include "runtime/multi_decision.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velto::runtime {
namespace {

constexpr float kFloatEpsilon = 1.1920929e-07f;

nlohmann::json anchor_json(const AttemptSelection& s) {
  if (!s.ranked && !s.tracking) return nullptr;
  return {{"x", s.anchor_center.x}, {"y", s.anchor_center.y}};
}

// restrict promises that safe_rect is set: the rectangle is dereferenced here, and wherever
// rect_inside is called, with no other test.
nlohmann::json safe_rect_bounds_json(const AttemptSelection& s) {
  if (!s.restrict) return nullptr;
  return {{"max_x", s.safe_rect->right}, {"max_y", s.safe_rect->bottom}, {"min_x", s.safe_rect->left},
          {"min_y", s.safe_rect->top}};
}

nlohmann::json candidate_json(const LocateCandidate& c) {
  return {{"best_score", float_json(c.best_score)}, {"confidence", float_json(c.confidence)},
          {"rect", candidate_rect_json(c)},         {"scale_factor", float_json(c.scale_factor)},
          {"x", c.cx},                              {"y", c.cy}};
}

// The first valid entry with the selected centre and a confidence within one float epsilon.
std::optional<std::size_t> matching_valid_index(const AttemptSelection& s, const LocateCandidate& selected) {
  for (std::size_t i = 0; i < s.valid.size(); ++i) {
    const auto& v = s.valid[i];
    // The selection rule hands back a candidate rather than an index, so its place in valid is
    // recovered by comparison. A NaN confidence never compares below the epsilon and so finds no
    // entry.
    if (v.cx == selected.cx && v.cy == selected.cy && std::fabs(v.confidence - selected.confidence) < kFloatEpsilon) {
      return i;
    }
  }
  return std::nullopt;
}

// The key includes the variant index, so equal boxes found by two variants keep separate
// positions, and a candidate of unknown origin has no rank.
std::optional<std::uint64_t> registry_rank(const LocateStepOutput& output, const LocateCandidate& c,
                                           const std::optional<CandidateOrigin>& origin) {
  if (!origin) return std::nullopt;
  return output.topk_registry.find({c.x, c.y, c.w, c.h, origin->variant_index});
}

}  // namespace

// Requires decision.chosen to hold a value, because it is dereferenced without a test;
// decide_among_candidates checks that before calling.
void write_chosen_report(Run& run, const AttemptContext& attempt, const LocateStepOutput& output,
                         const MultiDecision& decision, const VoteState& votes, const nlohmann::json& extra) {
  const RuntimeTask& task = run.task;
  const AttemptSelection& s = decision.selection;
  const ChosenCandidate& chosen = *decision.chosen;
  const std::optional<VoteCluster>& reported_winner = decision.reported_winner;
  const std::vector<nlohmann::json>& clusters = decision.clusters;
  const LocateCandidate& c = chosen.candidate;
  nlohmann::json chosen_json = {{"confidence", float_json(c.confidence)},
                                {"rank", chosen.rank},
                                {"scale", static_cast<double>(c.scale_factor)},
                                {"x", c.cx},
                                {"y", c.cy}};
  if (s.ranked || s.tracking) chosen_json["distance_sq"] = distance_sq(c.cx, c.cy, s.anchor_center);
  if (s.restrict) chosen_json["safe"] = rect_inside(c, *s.safe_rect);

  nlohmann::json payload = {{"attempt", attempt.attempt},
                            {"candidates_considered", s.valid.size()},
                            {"candidates_in_safe_rect", s.inside_count},
                            {"candidates_source", s.candidates_source},
                            {"chosen_candidate", chosen_json},
                            {"chosen_reason", s.chosen_reason},
                            {"effective_threshold", float_json(attempt.threshold)},
                            {"fallback_stage", attempt.fallback_stage},
                            {"mode", mode_text(task.mode)},
                            {"phase", "LocateTarget"},
                            {"retry_count", attempt.retry_count},
                            {"safe_rect_fallback", s.safe_rect_fallback},
                            {"selected_by_vote", chosen.selected_by_vote},
                            {"selection_rule", s.selection_rule},
                            {"selection_strategy", s.selection_strategy},
                            {"step", "LocateTargetChosen"},
                            {"variants_considered", static_cast<std::uint32_t>(output.variants.size())}};
  if (s.anchor_present) payload["anchor"] = {{"x", s.anchor_center.x}, {"y", s.anchor_center.y}};
  if (!output.variants.empty()) {
    nlohmann::json per_variant = nlohmann::json::array();
    for (const auto& variant : output.variants) {
      nlohmann::json list = nlohmann::json::array();
      for (const auto& candidate : variant.candidates) list.push_back(candidate_json(candidate));
      per_variant.push_back({{"candidates", list},
                             {"candidates_count", static_cast<std::uint32_t>(variant.candidates.size())},
                             {"topk_len", static_cast<std::uint32_t>(variant.topk_len)},
                             {"variant_index", variant.variant_index},
                             {"variant_ref", variant.variant_ref}});
    }
    payload["candidates_per_variant"] = per_variant;
  }
  if (s.ranked) payload["candidates_topk_len"] = s.ranked_count;
  if (chosen.origin) {
    payload["chosen_variant_index"] = static_cast<std::uint32_t>(chosen.origin->variant_index);
    payload["chosen_variant_ref"] = chosen.origin->variant_ref;
  }
  // Written whenever a rectangle exists, even when it does not restrict the choice; the safe flag
  // above depends on restrict.
  if (s.safe_rect) {
    payload["safe_rect"] = rect_json(*s.safe_rect);
  }
  if (task.template_set_id) payload["template_set_id"] = *task.template_set_id;
  // With voting off no vote key is written at all. With voting on, the cluster keys still depend
  // on there being clusters and on a voted candidate having been chosen.
  if (task.vote_enabled) {
    if (!clusters.empty()) payload["vote_clusters"] = clusters;
    payload["vote_enabled"] = true;
    payload["vote_min_votes"] = task.vote_min_votes;
    payload["vote_radius_px"] = task.vote_radius_px;
    if (reported_winner) payload["vote_selected_cluster"] = vote_clusters_json(*reported_winner);
    payload["vote_window_attempts"] = votes.window_attempts;
  }
  // Applied last, so a key in extra replaces the value of the same name set above.
  for (const auto& [key, value] : extra.items()) payload[key] = value;
  run.trace.runtime_step(payload);
  append_step(run.steps, "runtime.step", "locate_target_chosen", std::move(payload));
}

// Returns nothing when the selection rule picked no candidate; no chosen report is written then,
// though multi_decide has logged its two records and counted any votes.
std::optional<ChosenCandidate> decide_among_candidates(Run& run, const AttemptContext& attempt,
                                                       const LocateStepOutput& output, VoteState& votes) {
  MultiDecision decision = multi_decide(
      run, attempt, output, votes, build_attempt_selection(run.task, output, attempt.retry_count, attempt.threshold));
  if (decision.chosen) write_chosen_report(run, attempt, output, decision, votes, nlohmann::json::object());
  return decision.chosen;
}

MultiDecision multi_decide(Run& run, const AttemptContext& attempt, const LocateStepOutput& output, VoteState& votes,
                           AttemptSelection selection) {
  const RuntimeTask& task = run.task;
  MultiDecision decision;
  decision.selection = std::move(selection);
  // s refers to the selection now held inside decision; the parameter has been moved from and must
  // not be read after this point.
  const AttemptSelection& s = decision.selection;

  run.trace.log_decision_multi(false, {{"anchor_center", anchor_json(s)},
                                       {"candidates_considered", s.valid.size()},
                                       {"candidates_count", output.candidates.size()},
                                       {"candidates_filtered_color_gate", 0},
                                       {"candidates_filtered_fallback_far", 0},
                                       {"candidates_safe", s.restrict ? s.inside_count : s.valid.size()},
                                       {"candidates_source", s.candidates_source},
                                       {"candidates_top3", s.top3},
                                       {"candidates_topk", s.anchor_present ? s.ranked_count : 0},
                                       {"candidates_unsafe", s.unsafe_count},
                                       {"candidates_valid", s.valid.size()},
                                       {"safe_rect", safe_rect_bounds_json(s)},
                                       {"safe_rect_fallback", s.safe_rect_fallback},
                                       {"selection_rule", s.selection_rule},
                                       {"threshold", float_json(attempt.threshold)}});

  SelectionOutcome outcome = select_candidate(s.context);
  const bool selected = outcome.kind == SelectionOutcome::Kind::Selected;
  nlohmann::json result = {{"anchor_center", anchor_json(s)},
                           {"candidates_source", s.candidates_source},
                           {"result", outcome_text(outcome.kind)},
                           {"safe_rect", safe_rect_bounds_json(s)},
                           {"safe_rect_fallback", s.safe_rect_fallback},
                           {"selected_candidate", nullptr},
                           {"selected_distance_sq", nullptr},
                           {"selected_index", nullptr},
                           {"selected_rank", nullptr},
                           {"selected_safe", nullptr},
                           {"selection_rule", s.selection_rule}};
  std::size_t selected_index = 0;
  if (selected) {
    const LocateCandidate& c = outcome.selected;
    selected_index = matching_valid_index(s, c).value_or(0);
    result["selected_candidate"] = candidate_json(c);
    if (s.ranked || s.tracking) result["selected_distance_sq"] = distance_sq(c.cx, c.cy, s.anchor_center);
    result["selected_index"] = selected_index;
    // For a ranked selection the rank stays null when the box is not in the registry, while an
    // unranked one reports 0.
    if (s.ranked) {
      std::optional<CandidateOrigin> origin;
      if (selected_index < s.valid_origins.size()) origin = s.valid_origins[selected_index];
      if (auto rank = registry_rank(output, c, origin)) result["selected_rank"] = *rank;
    } else {
      result["selected_rank"] = 0;
    }
    if (s.restrict) result["selected_safe"] = rect_inside(c, *s.safe_rect);
  }
  // This record names the pick of the rule. The vote below can still replace it, so the chosen
  // report may show another candidate.
  run.trace.log_decision_multi(true, result);
  append_step(run.steps, "decision.multi.result", "multi_decide", {{"result", outcome_text(outcome.kind)}});

  // Candidates outside the safe rectangle never vote, even when valid.
  std::vector<LocateCandidate> vote_input;
  // Filled in step with vote_input so that one index leads from a voted candidate to its origin.
  // valid_origins must be at least as long as valid.
  std::vector<CandidateOrigin> vote_origins;
  for (std::size_t i = 0; i < s.valid.size(); ++i) {
    if (s.restrict && !rect_inside(s.valid[i], *s.safe_rect)) continue;
    vote_input.push_back(s.valid[i]);
    vote_origins.push_back(s.valid_origins[i]);
  }
  std::optional<VoteCluster> winner;
  std::optional<std::size_t> winner_candidate;
  std::vector<nlohmann::json> cluster_report;
  if (task.vote_enabled) {
    // ids[i] is the cluster of vote_input[i]. Votes are counted before the test of selected below,
    // so an attempt without a pick still takes part in the voting.
    auto ids = accumulate_votes(votes, vote_input);
    if (!votes.clusters.empty()) {
      winner = vote_winner(votes, task.vote_min_votes);
      if (winner) {
        const Point32 center{winner->center_x(), winner->center_y()};
        std::int64_t best_d = 0;
        // Among this attempt's candidates in the winning cluster, the nearest to its centre is
        // taken, and a tie goes to the higher confidence. Squared distances 4, 1, 1 with
        // confidences 0.90, 0.80, 0.85 lead from the first to the second and end at the third.
        for (std::size_t i = 0; i < vote_input.size(); ++i) {
          if (ids[i] != winner->cluster_id) continue;
          const std::int64_t d = distance_sq(vote_input[i].cx, vote_input[i].cy, center);
          if (!winner_candidate || d < best_d ||
              (d == best_d && vote_input[i].confidence > vote_input[*winner_candidate].confidence)) {
            winner_candidate = i;
            best_d = d;
          }
        }
      }
      // Sorted as a copy, so the order of the clusters in votes stays as it was. The stable sort
      // keeps equal clusters in that order, and at most the first three go into the report.
      std::vector<VoteCluster> sorted = votes.clusters;
      std::stable_sort(sorted.begin(), sorted.end(), cmp_vote_clusters);
      for (std::size_t i = 0; i < sorted.size() && i < 3; ++i) cluster_report.push_back(vote_clusters_json(sorted[i]));
    }
  }

  decision.clusters = std::move(cluster_report);
  // The clusters are kept for the caller, but a vote alone cannot produce a choice: without a pick
  // from the rule, decision.chosen stays empty even if a cluster won.
  if (!selected) return decision;
  ChosenCandidate chosen;
  // When the winning cluster contains none of this attempt's candidates, winner_candidate is empty
  // and the rule's pick stands, with no reported winner.
  if (winner_candidate) {
    chosen.candidate = vote_input[*winner_candidate];
    chosen.origin = vote_origins[*winner_candidate];
    chosen.selected_by_vote = true;
    decision.reported_winner = winner;
  } else {
    chosen.candidate = outcome.selected;
    if (auto index = matching_valid_index(s, outcome.selected); index && *index < s.valid_origins.size()) {
      chosen.origin = s.valid_origins[*index];
    }
  }
  // Looked up afresh, since the vote may have changed the candidate. A chosen rank of 0 means
  // either the first position in the tool's list or a box that is not registered.
  const auto rank = registry_rank(output, chosen.candidate, chosen.origin);
  chosen.rank = rank ? static_cast<std::uint32_t>(*rank) : 0;
  decision.chosen = std::move(chosen);
  return decision;
}

}  // namespace velto::runtime
