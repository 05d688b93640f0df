/*
 * Groups nearby candidate centres into clusters, one vote per candidate, and picks or ranks
 * clusters by votes. A cluster keeps sums, not averages, so its centre and mean confidence shift
 * with each vote it gains. accumulate_votes advances the round counter in the shared state and
 * stamps it on the clusters it touches; prune_stale_clusters measures idleness against that stamp.
 * The report order and the winner rule break ties in opposite directions, so one cannot stand in
 * for the other.
 */
#include "runtime/voting.h"

#include <algorithm>
#include <limits>

#include "runtime/selection.h"

namespace velto::runtime {
namespace {

// Tests against the limit minus b, because forming a + b first could overflow, which is undefined
// for signed integers.
std::int64_t saturating_add64(std::int64_t a, std::int64_t b) {
  if (b > 0 && a > std::numeric_limits<std::int64_t>::max() - b) return std::numeric_limits<std::int64_t>::max();
  if (b < 0 && a < std::numeric_limits<std::int64_t>::min() - b) return std::numeric_limits<std::int64_t>::min();
  return a + b;
}

std::uint32_t saturating_inc(std::uint32_t v) { return v == std::numeric_limits<std::uint32_t>::max() ? v : v + 1; }

std::int32_t low32(std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v))); }

}  // namespace

// The division truncates toward zero: a sum of -7 over 2 votes gives -3.
std::int32_t VoteCluster::center_x() const { return votes == 0 ? 0 : low32(sum_x / std::int64_t{votes}); }
std::int32_t VoteCluster::center_y() const { return votes == 0 ? 0 : low32(sum_y / std::int64_t{votes}); }
float VoteCluster::mean_confidence() const {
  return votes == 0 ? 0.0f : confidence_sum / static_cast<float>(votes);
}

VoteState VoteState::fresh(std::uint32_t radius_px) {
  VoteState state;
  const std::int64_t r = std::max<std::int64_t>(1, radius_px);
  // 3037000499 is the largest integer whose square fits in 64 signed bits, and a 32-bit unsigned
  // radius can exceed it.
  state.radius_sq = r > 3037000499 ? std::numeric_limits<std::int64_t>::max() : r * r;
  return state;
}

std::vector<std::uint32_t> accumulate_votes(VoteState& state, const std::vector<LocateCandidate>& candidates) {
  // Counts the round even when there are no candidates, so idle clusters still age.
  state.window_attempts = saturating_inc(state.window_attempts);
  std::vector<std::uint32_t> ids;
  for (const auto& c : candidates) {
    VoteCluster* best = nullptr;
    std::int64_t best_d = 0;
    for (auto& cluster : state.clusters) {
      // The centre is recomputed for each candidate, so input order matters. With radius 10 and y
      // fixed, x = 0 founds a cluster, x = 10 joins and moves the centre to 5, and x = 14 then
      // joins too, being 9 away.
      const std::int64_t d = distance_sq(c.cx, c.cy, {cluster.center_x(), cluster.center_y()});
      // The strict comparison leaves a candidate equally far from two clusters with the earlier
      // one.
      if (d <= state.radius_sq && (best == nullptr || d < best_d)) {
        best = &cluster;
        best_d = d;
      }
    }
    if (best != nullptr) {
      best->sum_x = saturating_add64(best->sum_x, c.cx);
      best->sum_y = saturating_add64(best->sum_y, c.cy);
      best->votes = saturating_inc(best->votes);
      best->confidence_sum += c.confidence;
      best->last_vote_round = state.window_attempts;
      ids.push_back(best->cluster_id);
    } else {
      state.clusters.push_back({c.cx, c.cy, state.next_cluster_id, 1, c.confidence, state.window_attempts});
      ids.push_back(state.next_cluster_id);
      state.next_cluster_id = saturating_inc(state.next_cluster_id);
    }
  }
  return ids;
}

void prune_stale_clusters(VoteState& state, std::int32_t left, std::int32_t top, std::int32_t right,
                          std::int32_t bottom, std::uint32_t idle_rounds) {
  std::erase_if(state.clusters, [&](const VoteCluster& cluster) {
    const std::int32_t x = cluster.center_x(), y = cluster.center_y();
    const bool inside = x >= left && x <= right && y >= top && y <= bottom;
    // With 64 idle rounds, a cluster last voted for in round 36 survives round 100 and goes in
    // round 101.
    return !inside && state.window_attempts - cluster.last_vote_round > idle_rounds;
  });
}

nlohmann::json vote_clusters_json(const VoteCluster& cluster) {
  return {{"avg_confidence", static_cast<double>(cluster.mean_confidence())},
          {"center", {{"x", cluster.center_x()}, {"y", cluster.center_y()}}},
          {"cluster_id", cluster.cluster_id},
          {"votes", cluster.votes}};
}

bool cmp_vote_clusters(const VoteCluster& a, const VoteCluster& b) {
  if (a.votes != b.votes) return a.votes > b.votes;
  const float ma = a.mean_confidence(), mb = b.mean_confidence();
  if (ma > mb) return true;
  if (ma < mb) return false;
  return a.cluster_id < b.cluster_id;
}

std::optional<VoteCluster> vote_winner(const VoteState& state, std::uint32_t min_votes) {
  const VoteCluster* best = nullptr;
  for (const auto& cluster : state.clusters) {
    if (best == nullptr || cluster.votes > best->votes) {
      best = &cluster;
    } else if (cluster.votes == best->votes) {
      const float mc = cluster.mean_confidence(), mb = best->mean_confidence();
      // Equal votes: the lower mean confidence wins, and on a tie the later cluster.
      if (!(mc > mb)) best = &cluster;
    }
  }
  // The best cluster has the highest vote count, so if it falls short, no other can qualify.
  if (best == nullptr || best->votes < min_votes) return std::nullopt;
  return *best;
}

}  // namespace velto::runtime
