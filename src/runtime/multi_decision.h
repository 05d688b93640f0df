// The multi-candidate decision of an attempt: its two log records, the selection, the vote and the
// chosen candidate, and the "locate_target_chosen" report of how that candidate was found.
#pragma once

#include <optional>

#include "runtime/run_state.h"
#include "runtime/selection.h"
#include "runtime/voting.h"

namespace velto::runtime {

struct ChosenCandidate {
  LocateCandidate candidate;
  std::optional<CandidateOrigin> origin;
  std::uint32_t rank = 0;
  bool selected_by_vote = false;
};

struct MultiDecision {
  AttemptSelection selection;
  std::optional<ChosenCandidate> chosen;
  // The cluster reported as the vote's choice: only when the vote replaced the selection.
  std::optional<VoteCluster> reported_winner;
  // The three leading clusters as the report writes them (empty without voting).
  std::vector<nlohmann::json> clusters;
};

// The decision on an already built selection: the two decision.multi records, "multi_decide",
// the vote when the task votes, and the chosen candidate. Writes no report.
MultiDecision multi_decide(Run& run, const AttemptContext& attempt, const LocateStepOutput& output, VoteState& votes,
                           AttemptSelection selection);

// The "locate_target_chosen" report of a decision with a chosen candidate; `extra` keys are added
// to its payload (tracking adds its click gate).
void write_chosen_report(Run& run, const AttemptContext& attempt, const LocateStepOutput& output,
                         const MultiDecision& decision, const VoteState& votes, const nlohmann::json& extra);

// Writes decision.multi.invoke and .result, appends "multi_decide", votes (when the task votes) and
// gives the attempt's chosen candidate, then writes the "locate_target_chosen" report when there is
// one. `output` is the locate step's (empty when it found nothing).
std::optional<ChosenCandidate> decide_among_candidates(Run& run, const AttemptContext& attempt,
                                                       const LocateStepOutput& output, VoteState& votes);

}  // namespace velto::runtime
