// Votes across the attempts of a stage: candidate centres of successive attempts gather into
// clusters, and a cluster with enough votes may override an attempt's selection.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/locate_step.h"

namespace velto::runtime {

struct VoteCluster {
  std::int64_t sum_x = 0;
  std::int64_t sum_y = 0;
  std::uint32_t cluster_id = 0;
  std::uint32_t votes = 0;
  float confidence_sum = 0.0f;
  // The state's window_attempts when the cluster last gained a vote.
  std::uint32_t last_vote_round = 0;

  // (sum / votes) per axis, low 32 bits; (0, 0) without votes.
  std::int32_t center_x() const;
  std::int32_t center_y() const;
  // confidence_sum / votes in 32-bit floats, 0 without votes.
  float mean_confidence() const;
};

struct VoteState {
  std::vector<VoteCluster> clusters;
  std::int64_t radius_sq = 1;
  std::uint32_t next_cluster_id = 1;
  std::uint32_t window_attempts = 0;

  // No clusters, ids from 1, radius from max(1, radius_px).
  static VoteState fresh(std::uint32_t radius_px);
};

// One vote per candidate; the cluster id each joined (or made), in input order.
std::vector<std::uint32_t> accumulate_votes(VoteState& state, const std::vector<LocateCandidate>& candidates);

// Drops the clusters whose centre lies outside `area` and that gained no vote in the last
// `idle_rounds` accumulations, so that a run which follows a moving target for hours keeps only
// the clusters that can still matter. Ids are not reused.
void prune_stale_clusters(VoteState& state, std::int32_t left, std::int32_t top, std::int32_t right,
                          std::int32_t bottom, std::uint32_t idle_rounds);

// {avg_confidence, center {x, y}, cluster_id, votes}
nlohmann::json vote_clusters_json(const VoteCluster& cluster);

// The report's order: more votes, then higher mean confidence, then lower id first.
bool cmp_vote_clusters(const VoteCluster& a, const VoteCluster& b);

// The best cluster by the winner rule (more votes; lower mean confidence; later cluster), when it
// has at least `min_votes` votes.
std::optional<VoteCluster> vote_winner(const VoteState& state, std::uint32_t min_votes);

}  // namespace velto::runtime
