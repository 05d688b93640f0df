/*
 * Checks how located candidates become one chosen target: filtering and ordering, the retry or
 * abort answer, the selection built for one attempt, and votes gathered over several attempts. The
 * lower steps run on plain values. build_attempt_selection turns a task and a locate output into a
 * context that select_candidate then judges, while decide_among_candidates runs inside a Run with
 * its trace captured. The caller owns the VoteState and passes it again on the next attempt, so
 * the order of calls on one state decides the cluster ids and counts expected here.
 */
#include "runtime/selection.h"

#include <gtest/gtest.h>

#include <limits>

#include "runtime/multi_decision.h"
#include "runtime/voting.h"
#include "runtime_fixture.h"
#include "tools/trace_capture.h"

namespace velto::runtime {
namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// The box is 10 by 10 around the centre, so at(15, 15, ...) starts at 10 on both axes. That is
// what puts it exactly on the edge of the bounds in the filter table.
LocateCandidate at(std::int32_t cx, std::int32_t cy, float confidence) {
  return {cx - 5, cy - 5, 10, 10, cx, cy, confidence, confidence, 1.0f};
}

std::vector<std::int32_t> xs(const std::vector<LocateCandidate>& list) {
  std::vector<std::int32_t> out;
  for (const auto& c : list) out.push_back(c.cx);
  return out;
}

TEST(FilterCandidatesTest, TableOfOrderings) {
  struct Row {
    const char* what;
    // Filled by position: candidates, anchor switch and point, bounds switch and rectangle,
    // attempt index, attempt limit, threshold. The threshold is inclusive, so a confidence of
    // exactly 0.75 passes 0.75.
    SelectionContext context;
    std::vector<std::int32_t> expected;
  } rows[] = {
      {"by confidence, ties keep input order",
       {{at(1, 0, 0.8f), at(2, 0, 0.9f), at(3, 0, 0.8f)}, false, {}, false, {}, 0, 3, 0.75f}, {2, 1, 3}},
      {"NaN, infinity and below-threshold are never valid",
       {{at(1, 0, kNaN), at(2, 0, kInf), at(3, 0, 0.7f), at(4, 0, 0.75f)}, false, {}, false, {}, 0, 3, 0.75f}, {4}},
      {"by distance to the anchor, equal distance by confidence, then input order",
       {{at(110, 0, 0.8f), at(90, 0, 0.9f), at(105, 0, 0.8f), at(110, 0, 0.8f)}, true, {100, 0}, false, {}, 0, 3, 0.5f},
       {105, 90, 110, 110}},
      {"inside the bounds only, touching the edge counts",
       {{at(500, 500, 0.99f), at(15, 15, 0.8f), at(30, 30, 0.7f)}, true, {0, 0}, true, {10, 10, 35, 35}, 0, 3, 0.5f},
       {15, 30}},
      {"none inside: the valid ones in input order, unsorted",
       {{at(900, 0, 0.6f), at(500, 0, 0.9f), at(700, 0, 0.3f)}, true, {0, 0}, true, {0, 0, 10, 10}, 0, 3, 0.5f},
       {900, 500}},
  };
  for (const auto& r : rows) EXPECT_EQ(xs(filter_candidates(r.context)), r.expected) << r.what;
}

TEST(SelectCandidateTest, RetryWhileAttemptsRemainThenAbort) {
  SelectionContext context{{at(1, 1, 0.5f)}, false, {}, false, {}, 0, 3, 0.75f};
  EXPECT_EQ(select_candidate(context).kind, SelectionOutcome::Kind::RetryLocate);
  // An index equal to the limit of 3 means the attempts are used up.
  context.attempt_index = 3;
  auto outcome = select_candidate(context);
  EXPECT_EQ(outcome.kind, SelectionOutcome::Kind::Abort);
  EXPECT_EQ(outcome.reason, "no_valid_target");
  // A valid candidate is selected even with no attempts left; the index matters only when nothing
  // passes the filter.
  context.candidates.push_back(at(2, 2, 0.8f));
  EXPECT_EQ(select_candidate(context).selected.cx, 2);
}

// Builds a locate output whose origins run parallel to its candidates. A candidate with an entry
// in positions is also registered as a top match, keyed by its box; with fewer positions than
// candidates, the rest stay unregistered.
LocateStepOutput output_of(std::vector<LocateCandidate> candidates, std::vector<std::uint64_t> positions = {}) {
  LocateStepOutput out;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    out.origins.push_back({"a.png", 0, false, std::nullopt});
    if (i < positions.size()) {
      const auto& c = candidates[i];
      out.topk_registry.insert({c.x, c.y, c.w, c.h, 0}, positions[i]);
    }
  }
  out.topk_total = positions.size();
  // Moved last, because the loop above still reads the boxes.
  out.candidates = std::move(candidates);
  return out;
}

TEST(AttemptSelectionTest, WithoutAnAnchorOnlyTheFirstCandidateCounts) {
  RuntimeTask task;
  // The second candidate would pass at 0.99, but only the first is considered, and its 0.5 is
  // below 0.75. The attempt therefore ends in a retry instead of a click on the second match.
  auto s = build_attempt_selection(task, output_of({at(1, 1, 0.5f), at(2, 2, 0.99f)}, {0, 1}), 0, 0.75f);
  EXPECT_EQ(s.selection_rule, "confidence_desc");
  EXPECT_EQ(s.selection_strategy, "best_only_no_anchor");
  EXPECT_EQ(s.candidates_source, "best_only");
  EXPECT_TRUE(s.valid.empty());
  EXPECT_EQ(select_candidate(s.context).kind, SelectionOutcome::Kind::RetryLocate);
}

TEST(AttemptSelectionTest, AnAnchorRanksTopMatchesInsideItsSafeRectangle) {
  RuntimeTask task;
  task.anchor_rect = config::CaptureRect{100, 100, 40, 40};  // centre (120, 120), safe 36..204
  // Squared distances to the centre (120, 120) are 1800 for (150, 150) and 2 for (121, 119), so
  // the less confident match wins. (600, 600) has the best confidence but lies outside the safe
  // rectangle and is counted as unsafe.
  auto output = output_of({at(150, 150, 0.9f), at(121, 119, 0.8f), at(600, 600, 0.95f)}, {0, 1, 2});
  auto s = build_attempt_selection(task, output, 0, 0.75f);
  EXPECT_TRUE(s.ranked);
  EXPECT_TRUE(s.restrict);
  EXPECT_EQ(s.inside_count, 2u);
  EXPECT_EQ(s.unsafe_count, 1u);
  EXPECT_EQ(s.selection_rule, "distance_to_anchor_safe_rect");
  EXPECT_EQ(s.chosen_reason, "min_distance");
  EXPECT_EQ(select_candidate(s.context).selected.cx, 121);
  ASSERT_EQ(s.top3.size(), 2u);
  // Comparing the dumped text pins the key order and the number format too: 0.8f widened to double
  // prints as 0.800000011920929. The box starts at 116, 114, five pixels before the centre.
  EXPECT_EQ(s.top3[0].dump(), R"({"confidence":0.800000011920929,"distance_sq":2,"rect":{"h":10,"w":10,"x":116,"y":114},"safe":true,"x":121,"y":119})");
}

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kMax64 = std::numeric_limits<std::int64_t>::max();

// A candidate centred on a point anywhere in the 32-bit range (its rectangle starts there).
LocateCandidate centred(std::int32_t cx, std::int32_t cy, float confidence = 0.9f) {
  // The centre doubles as the box origin because the cx - 5 of at() would overflow at the bottom
  // of the range.
  return {cx, cy, 1, 1, cx, cy, confidence, confidence, 1.0f};
}

// Distances saturate: a difference beyond the 32-bit range counts as the largest one, and a sum of
// squares beyond 64 bits as the largest 64-bit value, never as a small wrapped number.
TEST(DistanceTest, ExtremeCoordinatesSaturate) {
  struct Row {
    const char* what;
    std::int32_t cx, cy;
    Point32 anchor;
    // The products are widened to 64 bits before multiplying. With both axes at their extremes
    // each square is 2^62, and their sum of 2^63 is one more than a signed 64-bit value holds,
    // hence kMax64.
    std::int64_t distance_sq;
  } rows[] = {
      {"near", 3, 4, {0, 0}, 25},
      {"the largest difference that fits", kMax, 0, {0, 0}, std::int64_t{kMax} * kMax},
      {"from the top of the range to the bottom", kMax, 0, {kMin, 0}, std::int64_t{kMax} * kMax},
      {"from the bottom to the top", kMin, 0, {kMax, 0}, std::int64_t{kMin} * kMin},
      {"both axes at their extremes", kMin, kMin, {kMax, kMax}, kMax64},
      {"one axis at the extremes, the other near", kMax, 5, {kMin, 1}, std::int64_t{kMax} * kMax + 16},
  };
  for (const auto& r : rows) EXPECT_EQ(distance_sq(r.cx, r.cy, r.anchor), r.distance_sq) << r.what;

  // Ordering by distance and voting rest on the same distances: the far end of the range is far.
  SelectionContext context{{centred(kMax, 0), centred(kMin + 100, 0)}, true, {kMin, 0}, false, {}, 0, 3, 0.5f};
  // A wrapped 32-bit difference between kMax and kMin would be -1 and make the far candidate the
  // nearest; saturated, it sorts behind the one 100 pixels away.
  EXPECT_EQ(xs(filter_candidates(context)), (std::vector<std::int32_t>{kMin + 100, kMax}));
  auto state = VoteState::fresh(8);
  // Wrapping would likewise put these corners within the radius of 8 and merge them; each must
  // open its own cluster.
  EXPECT_EQ(accumulate_votes(state, {centred(kMax, kMax), centred(kMin, kMin), centred(kMin, kMax)}),
            (std::vector<std::uint32_t>{1, 2, 3}));
}

TEST(VotingTest, ClustersGatherWithinTheRadiusAndTheWinnerRuleBreaksTies) {
  auto state = VoteState::fresh(8);
  EXPECT_EQ(accumulate_votes(state, {at(100, 100, 0.9f), at(300, 300, 0.8f)}), (std::vector<std::uint32_t>{1, 2}));
  // 8 px away joins; 9 px away makes a new cluster.
  EXPECT_EQ(accumulate_votes(state, {at(108, 100, 0.7f), at(309, 300, 0.95f)}), (std::vector<std::uint32_t>{1, 3}));
  // The returned ids cover only the candidates of this call, in input order. Each call counts as
  // one attempt, however many candidates it brings.
  EXPECT_EQ(accumulate_votes(state, {at(300, 301, 0.6f)}), (std::vector<std::uint32_t>{2}));
  EXPECT_EQ(state.window_attempts, 3u);
  // Clusters 1 and 2 have two votes each: the lower mean confidence (cluster 2, 0.7) wins...
  auto winner = vote_winner(state, 2);
  ASSERT_TRUE(winner);
  EXPECT_EQ(winner->cluster_id, 2u);
  // ...while the report lists the higher mean first.
  std::vector<VoteCluster> sorted = state.clusters;
  // Sorts a copy, so the state keeps its order. Cluster 3 has the highest mean, 0.95, but a single
  // vote, so votes rank before confidence here.
  std::stable_sort(sorted.begin(), sorted.end(), cmp_vote_clusters);
  EXPECT_EQ(sorted[0].cluster_id, 1u);
  auto report = vote_clusters_json(sorted[0]);
  EXPECT_NEAR(report["avg_confidence"].get<double>(), 0.8, 1e-6);
  // The centre is the mean of the members: (100 + 108) / 2 = 104.
  EXPECT_EQ(report["center"], (nlohmann::json{{"x", 104}, {"y", 100}}));
  EXPECT_EQ(report["votes"], 2);
  // No cluster has three votes, so there is no winner.
  EXPECT_FALSE(vote_winner(state, 3));
  // Equal votes and means: the later cluster wins.
  auto even = VoteState::fresh(1);
  accumulate_votes(even, {at(0, 0, 0.5f), at(50, 50, 0.5f)});
  EXPECT_EQ(vote_winner(even, 1)->cluster_id, 2u);
}

TEST(VotingTest, VotesAcrossAttemptsChooseTheClustersCandidate) {
  testing::ScriptedWorld world;
  auto env = world.environment();
  auto task = world.task();
  task.vote_min_votes = 2;
  runtime::Run run(task, env, nullptr);
  auto votes = VoteState::fresh(task.vote_radius_px);
  std::optional<ChosenCandidate> first, second;
  auto trace = testing::capture_trace([&] {
    // One vote is below the minimum of two, so the ordinary selection still supplies a candidate.
    first = decide_among_candidates(run, {1, 0, 0, 0.75f}, output_of({at(100, 100, 0.9f)}), votes);
    second = decide_among_candidates(run, {2, 1, 0, 0.75f}, output_of({at(104, 100, 0.8f)}), votes);
  });
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(first->selected_by_vote);
  EXPECT_TRUE(second->selected_by_vote);
  // The winning cluster holds 100 and 104, but the result is the candidate of the current attempt,
  // neither the earlier one nor the cluster centre.
  EXPECT_EQ(second->candidate.cx, 104);
  std::vector<std::string> events;
  for (const auto& record : trace.records) events.push_back(record["event"]);
  EXPECT_EQ(events, (std::vector<std::string>{"decision.multi.invoke", "decision.multi.result", "runtime.step",
                                              "decision.multi.invoke", "decision.multi.result", "runtime.step"}));
  // Each decision leaves three records, so index 5 is the runtime.step report of the second one.
  auto report = nlohmann::json::parse(trace.records[5]["payload"].dump());
  EXPECT_EQ(report["vote_window_attempts"], 2);
  EXPECT_EQ(report["vote_selected_cluster"]["votes"], 2);
  EXPECT_EQ(report["selected_by_vote"], true);
  // The task has no anchor, so the report leaves the anchor and distance keys out.
  EXPECT_FALSE(report.contains("anchor"));
  EXPECT_FALSE(report["chosen_candidate"].contains("distance_sq"));
}

TEST(VotingTest, VotingOffLeavesNoClustersAndNoVoteKeys) {
  testing::ScriptedWorld world;
  auto env = world.environment();
  auto task = world.task();
  task.vote_enabled = false;
  runtime::Run run(task, env, nullptr);
  auto votes = VoteState::fresh(task.vote_radius_px);
  std::optional<ChosenCandidate> chosen;
  auto trace = testing::capture_trace(
      [&] { chosen = decide_among_candidates(run, {1, 0, 0, 0.75f}, output_of({at(100, 100, 0.9f)}), votes); });
  // With voting off the state passed in stays untouched, and the report omits the vote keys
  // entirely, vote_enabled included.
  EXPECT_TRUE(votes.clusters.empty());
  EXPECT_EQ(votes.window_attempts, 0u);
  auto report = nlohmann::json::parse(trace.records.back()["payload"].dump());
  for (const char* key : {"vote_clusters", "vote_enabled", "vote_min_votes", "vote_radius_px", "vote_selected_cluster",
                          "vote_window_attempts"}) {
    EXPECT_FALSE(report.contains(key)) << key;
  }
}

}  // namespace
}  // namespace velto::runtime
