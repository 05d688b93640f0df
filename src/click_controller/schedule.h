// The click schedule: the delay before each click from the interval strategy, and the conversion of
// the settings' millisecond counts (unsigned 64-bit, whatever the user wrote) into clock durations
// and deadlines that saturate instead of overflowing.
#pragma once

#include <chrono>
#include <cstdint>
#include <random>

#include "config/strategy.h"

namespace velto::click_controller {

using Clock = std::chrono::steady_clock;

// The delay before the next click in ms, never below config::MIN_INTERVAL_MS. A jittered interval
// adds a whole offset drawn uniformly from -jitter..+jitter (both included) to the base; a sum
// below the minimum, a negative one included, gives the minimum. A jitter beyond 2^62 ms is taken
// as 2^62 ms (longer than any clock here can count).
std::uint64_t next_click_delay(const config::ClickStrategy& strategy, std::mt19937_64& random);

// `ms` as a clock duration; counts beyond what the clock can hold give the longest duration that
// can still be added to a present time point.
Clock::duration saturating_ms(std::uint64_t ms);

// `from` + `delay`, or the clock's last time point when the sum would not fit.
Clock::time_point saturating_add(Clock::time_point from, Clock::duration delay);

// Whole milliseconds of a duration (seconds x 1000 + nanoseconds / 1,000,000); 0 for a negative one.
std::uint64_t whole_ms(Clock::duration elapsed);

}  // namespace velto::click_controller
