// The decision at the end of every attempt of the attempt loop: click the chosen point, wait a
// little and look again, retry after a back-off, or give up, with its log records.
#pragma once

#include <cstdint>

#include "runtime/run_state.h"

namespace velto::runtime {

inline constexpr std::uint32_t kLowConfidenceWaitMs = 300;

struct DecisionInput {
  std::uint32_t retry_count = 0;
  std::uint32_t max_retry = 0;
  bool has_locate = false;
  float threshold = 0.0f;
  float confidence = 0.0f;  // with has_locate
  std::int32_t x = 0, y = 0;  // with has_locate
};

// The rule alone: Wait 300 ms below the threshold while attempts remain, Click at or above it,
// RetryLocate while attempts remain, else Abort "locate_failed". A NaN compares false.
NextAction next_action(const DecisionInput& input);

// The rule with its records: decision.invoke, decision.result and the "decide_next_action" entry.
NextAction decide_next_action(Run& run, const DecisionInput& input);

// retry_backoff_ms * (attempt_index + 1), saturating; 0 when the unit is 0.
std::uint64_t backoff_ms(std::uint64_t unit, std::uint32_t attempt_index);

enum class WaitEnd : std::uint8_t { Finished, Cancelled };

// The decision's Wait: 300 ms in 50 ms slices with its wait-tool records; the "execute_action" entry
// when it ran to its end.
WaitEnd run_decision_wait(Run& run, const AttemptContext& attempt);

}  // namespace velto::runtime
