/*
 * Splits a wait into short tool calls and looks for a stop request before each one and once more
 * at the end.
 */
#include "recording/replay_wait.h"

#include <algorithm>

#include "click_controller/schedule.h"

namespace velto::recording::replay::detail {
namespace {

// The milliseconds left until `due`, rounded up, never negative.
std::uint64_t ms_until(const ReplayEnvironment& environment, Clock::time_point due) {
  const auto left = due - environment.now();
  // Returning here keeps a negative duration from becoming a huge unsigned count.
  if (left <= Clock::duration::zero()) return 0;
  return static_cast<std::uint64_t>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

}  // namespace

bool stop_requested(const ReplayEnvironment& environment) { return environment.registry.stop_token().stop_requested(); }

Clock::time_point after(Clock::time_point start, std::uint64_t ms) {
  return click_controller::saturating_add(start, click_controller::saturating_ms(ms));
}

bool wait_until(const ReplayEnvironment& environment, Clock::time_point due, const std::string& step_id) {
  std::uint64_t remaining = ms_until(environment, due);
  while (remaining > 0) {
    if (stop_requested(environment)) return true;
    const std::uint64_t slice = std::min(remaining, kWaitSliceMs);
    tools::invoke(environment.registry, "wait", step_id, {{"ms", slice}});
    // The smaller count wins: with 120 ms left, a 50 ms slice leaves 70, but only 40 if the clock
    // says so.
    remaining = std::min(remaining - slice, ms_until(environment, due));
  }
  // A due time already past makes no tool call but still reports a stop.
  return stop_requested(environment);
}

}  // namespace velto::recording::replay::detail
