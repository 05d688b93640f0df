// The replay's time: when a step is due, and the waits until then, made of wait-tool calls of one
// slice at most so that the replay's stop (its registry's stop request) ends them within a slice.
// The pass loop (replay.cc) waits for each event and between passes; the focus retries wait too.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "recording/replay.h"

namespace velto::recording::replay::detail {

using Clock = std::chrono::steady_clock;

// The replay's stop request: the one its registry hands every tool call, so that a call that blocks
// (a wait, a drag, a long text) ends at the same stop as the replay.
bool stop_requested(const ReplayEnvironment& environment);

// The instant `ms` after `start`. Recorded times are whatever the pages sent, so the sum saturates:
// a gap too long for the clock is a wait that only a stop ends, never one that wraps round to now.
Clock::time_point after(Clock::time_point start, std::uint64_t ms);

// Waits until `due` in slices of at most 50 ms, each a call of the wait tool under `step_id`. The
// clock decides how long is left, so time spent elsewhere is not waited again; a slice counts as
// waited even when the clock did not move, so a wait tool that returns at once cannot spin this.
// True when the stop flag is set.
bool wait_until(const ReplayEnvironment& environment, Clock::time_point due, const std::string& step_id);

}  // namespace velto::recording::replay::detail
