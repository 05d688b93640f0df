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

// Writes decision.multi.invoke and .result, appends "multi_decide", votes (when the task votes) and
// gives the attempt's chosen candidate, then writes the "locate_target_chosen" report when there is
// one. `output` is the locate step's (empty when it found nothing).
std::optional<ChosenCandidate> decide_among_candidates(Run& run, const AttemptContext& attempt,
                                                       const LocateStepOutput& output, VoteState& votes);

}  // namespace velto::runtime
